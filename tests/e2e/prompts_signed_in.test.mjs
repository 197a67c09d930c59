// A prompt run for a signed-in user through the window, against the website and backend stand-ins:
// signed in by the callback link, a click on a prompt with text on the clipboard, the request with
// the session's bearer token and the clipboard text in place, the answer on the clipboard and pasted
// into the window that had the focus, and the prompt marked as what the clipboard holds. No token in
// the log, the output or any process argument; the web view's storage that holds it is this user's alone.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startBackend } from '../standins/backend.mjs';
import { startWebsite } from '../standins/website.mjs';
import { launch, makeHome, repoRoot, startDisplay, startPlain, waitFor } from './harness.mjs';
import { click, copyToClipboard, programProcesses, readClipboard, startPasteTarget } from './support.mjs';

// The web view's storage must be closed to others whatever the umask the program was started with.
process.umask(0o022);

const STATE = '0b7d2e4f-6a18-4c39-9e50-71f2a3b4c5d6';
const [prompt] = JSON.parse(readFileSync(join(repoRoot, 'src/assets/initial-prompts.json'), 'utf8'));

describe('a prompt run by a signed-in user', () => {
  let backend;
  let website;
  let display;
  let home;
  let target;
  let program;
  let session;
  const outputs = [];
  const log = () => program.log();

  before(async () => {
    backend = await startBackend();
    website = await startWebsite({ token: 'set-once-signed-in' });
    display = await startDisplay();
    home = makeHome();
    mkdirSync(home.dataDir, { recursive: true });
    // As the sign-in start leaves it.
    writeFileSync(join(home.dataDir, 'auth.json'), `${JSON.stringify({ auth_state: STATE }, null, 2)}\n`);
    writeFileSync(join(home.root, 'dialogs.json'), '{}');
    target = startPasteTarget(display, 'Paste target');
    await waitFor(() => target.output().includes('focused'), { what: 'the target window to take the focus' });
    program = await launch({
      display,
      home,
      env: {
        QUILLBOX_WEBSITE_URL: website.url,
        QUILLBOX_SUPABASE_URL: backend.url,
        QUILLBOX_SUPABASE_ANON_KEY: backend.anonKey,
        QUILLBOX_DIALOG_SCRIPT: join(home.root, 'dialogs.json'),
      },
    });
    await waitFor(() => program.session.execute('return !document.getElementById("loading-overlay");'), {
      what: 'start-up',
      timeoutMs: 20000,
      explain: log,
    });
  });

  after(async () => {
    await program?.stop();
    target?.stop();
    await display?.stop();
    home?.remove();
    await website?.close();
    await backend?.close();
  });

  it('signs in by the callback link, runs the prompt on the clipboard text and pastes the answer', async () => {
    const page = program.session;
    session = backend.issueSession('ada@example.com');
    website.setToken(session.access_token);
    const link = `quillbox://auth/callback#${new URLSearchParams({
      access_token: session.access_token,
      refresh_token: session.refresh_token,
      token_type: 'bearer',
      state: STATE,
    })}`;
    const second = startPlain({ display, home, args: [link] });
    const { code } = await second.exited;
    outputs.push(second.stdout(), second.stderr());
    assert.equal(code, 0, second.stderr());
    await waitFor(() => log().includes('[DEEP_LINK] Auth callback successful, user signed in'), { what: 'the sign-in', explain: log });

    await page.invoke('set_polling_interval', { intervalMs: 100 });
    const copied = `Quarterly figures ${process.pid}: revenue up 4%, costs flat`;
    const captures = () => log().split('\n').filter((line) => line.includes('[CLIPBOARD_EVENTS] Added clipboard entry:')).length;
    const captured = captures();
    copyToClipboard(display, copied);
    await waitFor(() => captures() > captured, { what: 'the capture of the copied text', explain: () => log().slice(-2000) });

    await click(page, '#titlebar-prompts');
    await waitFor(() => page.execute(`return !!document.getElementById(${JSON.stringify(`prompt-${prompt.id}`)});`), {
      what: 'the prompts view',
    });
    const answer = `Revenue rose 4% on flat costs ${process.pid}`;
    website.script({ json: { data: answer } });
    await click(page, `#prompt-${prompt.id} .prompt-description`);

    await waitFor(() => target.output().includes(`text: ${answer}\n`), {
      what: 'the answer pasted into the target window',
      timeoutMs: 20000,
      explain: () => `${target.output()}\n${log().slice(-3000)}`,
    });
    const [request, ...more] = website.completions();
    assert.equal(more.length, 0);
    assert.equal(request.headers.authorization, `Bearer ${session.access_token}`);
    assert.deepEqual(request.json, { prompt: prompt.content.replaceAll('{clipboard}', copied) });
    assert.deepEqual(readClipboard(display), { status: 0, text: answer });
    await waitFor(
      () => page.execute(`return !!document.querySelector(${JSON.stringify(`#prompt-${prompt.id} .current-clipboard-indicator`)});`),
      { what: 'the prompt marked as on the clipboard' },
    );
    // The page's line comes after the paste it reports, in the page's next log batch.
    const completed = new RegExp(`\\[PROMPT_EXECUTOR\\] Prompt ${prompt.id} completed \\(answer length ${answer.length}, pasted: true, on clipboard: true\\)`);
    await waitFor(() => completed.test(log()), { what: 'the prompt logged as completed', explain: () => log().slice(-2000) });
    assert.ok(!log().includes(copied), 'the clipboard text stays out of the log');
  });

  it('leaves no token in the log, the output or a process argument, and its storage closed to others', async () => {
    const secrets = { 'access token': session.access_token, 'refresh token': session.refresh_token, state: STATE };
    const args = programProcesses(home).map(({ pid }) => readFileSync(`/proc/${pid}/cmdline`, 'latin1')).join('\n');
    const storage = join(home.dataDir, 'webview', 'localstorage');
    const stored = () => readdirSync(storage).map((name) => join(storage, name));
    // The web view keeps its values as UTF-16.
    const holds = (file, text) => {
      const bytes = readFileSync(file);
      return bytes.includes(Buffer.from(text, 'utf16le')) || bytes.includes(Buffer.from(text));
    };
    // The web view writes its storage to disk a while after the page has set it.
    await waitFor(() => stored().some((file) => statSync(file).isFile() && holds(file, session.refresh_token)), {
      what: 'the session in the storage', timeoutMs: 30000,
    });
    for (const file of [storage, ...stored()]) {
      assert.equal(statSync(file).mode & 0o777, statSync(file).isDirectory() ? 0o700 : 0o600, file);
    }
    await program.stop();
    outputs.push(program.driverOutput());
    program = null;
    for (const [where, text] of [['Quillbox.log', readFileSync(home.logFile, 'utf8')], ['the output', outputs.join('\n')], ['the arguments', args]]) {
      for (const [name, secret] of Object.entries(secrets)) assert.ok(!text.includes(secret), `${where} holds the ${name}`);
    }
  });
});
