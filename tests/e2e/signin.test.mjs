// Sign-in through the deep-link callback in the running program, against the backend stand-in: the
// pending state an earlier sign-in start left in auth.json, the link through a second start, the
// session kept across a restart, the same link refused again; no token or state in any output. And
// links that are no sign-in: a scheme in capitals, a raw newline, hundreds of links at once. And a
// sign-in whose browser does not start.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startBackend } from '../standins/backend.mjs';
import { countLines, launch, makeHome, startDisplay, startPlain, visibleQuillbox, waitFor } from './harness.mjs';
import { callbackLink, floodLinks } from './link_flood.mjs';
import { click, copyToClipboard, pressHotKey, windowIs } from './support.mjs';

const STATE = '5e7c1a2b-9d40-4f6e-8a31-0c2d4e6f8a10';
const REFUSED_DIALOG =
  '[DIALOG] Scripted message dialog: {"kind":"error","message":"Login verification failed. Please try signing in again.","title":"Authentication Failed"}';

const occurrences = (text, part) => text.split(part).length - 1;

describe('sign-in through the callback link', () => {
  let backend;
  let display;
  let home;
  let program;
  let session;
  let link;
  const outputs = [];

  const env = () => ({
    QUILLBOX_SUPABASE_URL: backend.url,
    QUILLBOX_SUPABASE_ANON_KEY: backend.anonKey,
    QUILLBOX_DIALOG_SCRIPT: join(home.root, 'dialogs.json'),
  });
  const log = () => (existsSync(home.logFile) ? readFileSync(home.logFile, 'utf8') : '');
  const authFile = () => JSON.parse(readFileSync(join(home.dataDir, 'auth.json'), 'utf8'));

  async function secondStart(args) {
    const second = startPlain({ display, home, env: env(), args });
    const { code } = await second.exited;
    outputs.push(second.stdout(), second.stderr());
    return { code, stderr: second.stderr() };
  }

  async function stopProgram() {
    outputs.push(program.driverOutput());
    await program.stop();
  }

  before(async () => {
    backend = await startBackend();
    display = await startDisplay({ windowManager: false });
    home = makeHome();
    mkdirSync(home.dataDir, { recursive: true });
    // As an earlier run's sign-in start leaves it.
    writeFileSync(join(home.dataDir, 'auth.json'), `${JSON.stringify({ auth_state: STATE }, null, 2)}\n`);
    writeFileSync(join(home.root, 'dialogs.json'), '{}');
    program = await launch({ display, home, env: env() });
    session = backend.issueSession('ada@example.com');
    link = callbackLink(session, STATE);
  });

  after(async () => {
    await program?.stop();
    await display?.stop();
    home?.remove();
    await backend?.close();
  });

  it('signs the page in from a link handed over by a second start, and consumes the state', async () => {
    // No wait for the page: the host holds a link until the page listens.
    const { code, stderr } = await secondStart([link]);

    assert.equal(code, 0, stderr);
    await waitFor(() => log().includes('[DEEP_LINK] Auth callback successful, user signed in'), {
      what: 'the sign-in',
      explain: () => log(),
    });
    const fromPage = backend.requests().filter((request) => request.authorization === `Bearer ${session.access_token}`);
    assert.ok(fromPage.some((request) => request.method === 'GET' && request.path === '/auth/v1/user'), 'the page checked the token');
    assert.ok(fromPage.every((request) => request.apikey === backend.anonKey));
    assert.deepEqual(authFile(), {});
    assert.match(log(), /\[AUTH\] Auth state changed: SIGNED_IN/);
  });

  it('finds the session again after a restart', async () => {
    await stopProgram();
    const found = occurrences(log(), '[AUTH] Found existing session');
    backend.clearRequests();

    program = await launch({ display, home, env: env() });

    await waitFor(() => occurrences(log(), '[AUTH] Found existing session') === found + 1, {
      what: 'the restored session',
      explain: () => log(),
    });
    const signedIn = await program.session.execute(
      'return Object.keys(localStorage).some((key) => /^sb-.*-auth-token$/.test(key));',
    );
    assert.equal(signedIn, true);
  });

  it('refuses the same link again with the verification dialog', async () => {
    const { code, stderr } = await secondStart([link]);

    assert.equal(code, 0, stderr);
    await waitFor(() => log().includes(REFUSED_DIALOG), { what: 'the refusal dialog', explain: () => log() });
    assert.match(log(), /\[AUTH\] Invalid state parameter in callback/);
  });

  it('wrote no token and no state into the log or the output', async () => {
    await stopProgram();
    program = null;
    const secrets = { 'access token': session.access_token, 'refresh token': session.refresh_token, state: STATE };
    for (const [where, text] of [['Quillbox.log', log()], ['the output', outputs.join('\n')]]) {
      assert.match(text, /\[AUTH\] Handling OAuth callback/, `${where} holds the page's lines`);
      for (const [name, secret] of Object.entries(secrets)) {
        assert.ok(!text.includes(secret), `${where} holds the ${name}`);
      }
    }
  });
});

describe('links that are no sign-in', () => {
  let display;
  let home;
  let program;
  const log = () => (existsSync(home.logFile) ? readFileSync(home.logFile, 'utf8') : '');
  const dialogLines = () => log().split('\n').filter((line) => line.includes('[DIALOG] Scripted message dialog:'));
  const pendingState = () => JSON.parse(readFileSync(join(home.dataDir, 'auth.json'), 'utf8')).auth_state;

  async function secondStart(args) {
    const second = startPlain({ display, home, env: { QUILLBOX_DIALOG_SCRIPT: join(home.root, 'dialogs.json') }, args });
    const { code } = await second.exited;
    assert.equal(code, 0, second.stderr());
  }

  before(async () => {
    display = await startDisplay({ windowManager: false });
    home = makeHome();
    mkdirSync(home.dataDir, { recursive: true });
    writeFileSync(join(home.dataDir, 'auth.json'), `${JSON.stringify({ auth_state: STATE }, null, 2)}\n`);
    writeFileSync(join(home.root, 'dialogs.json'), '{}');
    program = await launch({ display, home, env: { QUILLBOX_DIALOG_SCRIPT: join(home.root, 'dialogs.json') } });
  });

  after(async () => {
    await program?.stop();
    await display?.stop();
    home?.remove();
  });

  it('a callback link with its scheme in capitals reaches the page as written and is refused without a dialog', async () => {
    await secondStart([`QUILLBOX://auth/callback#access_token=a.b.c&refresh_token=r&state=${STATE}`]);
    await waitFor(() => log().includes('[DEEP_LINK] Invalid deep link scheme: QUILLBOX://auth/callback'), {
      what: 'the refusal',
      explain: log,
    });
    assert.deepEqual(dialogLines(), []);
    assert.equal(pendingState(), STATE);
    assert.ok(!log().includes(STATE));
  });

  it('a link holding a raw newline writes no line of its own, from the host or the page', async () => {
    await secondStart(['quillbox://auth/callback\n[FAKE] injected line']);
    const escaped = 'quillbox://auth/callback\\n[FAKE] injected line';
    await waitFor(() => log().includes(`[DEEP_LINK] Handling deep link: ${escaped}`), { what: "the page's line", explain: log });
    const lines = log().split('\n');
    assert.ok(lines.some((line) => line.includes('[quillbox_lib] [DEEP_LINK] Received deep link URLs') && line.includes(escaped)));
    assert.deepEqual(lines.filter((line) => line.startsWith('[FAKE]')), []);
    await waitFor(() => dialogLines().length === 1, { what: 'the dialog', explain: log });
    assert.equal(pendingState(), STATE);
  });

  it('300 failing links of one start show one dialog', async () => {
    const before = dialogLines().length;
    const unknown = () => log().split('\n').filter((line) => line.includes('[DEEP_LINK] Unknown deep link path:')).length;
    const links = Array.from({ length: 300 }, (_, i) => (i % 2 ? `quillbox://settings/${i}` : `quillbox://auth${i}`));
    await secondStart(links);
    await waitFor(() => unknown() === 300 && dialogLines().length > before, {
      what: 'every link handled and the dialog',
      timeoutMs: 30000,
      explain: () => log().slice(-3000),
    });
    // Past the page's grouping time nothing more opens.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const shown = dialogLines().slice(before);
    assert.equal(shown.length, 1, shown.join('\n'));
    assert.ok(
      shown[0].endsWith('[DIALOG] Scripted message dialog: {"kind":"error","message":"Invalid login link received","title":"Authentication Failed"}'),
      shown[0],
    );
    assert.equal(pendingState(), STATE);
  });
});

// System data folders as the desktop has them, less their desktop entries: GIO starts any browser a
// desktop database of the system lists (a Chromium, say), even one no default names, so the test's
// desktop must list none. What else the program reads there (the MIME database, schemas,
// icons) stays.
function systemDataWithoutApplications(home) {
  const folder = join(home.root, 'system-data');
  mkdirSync(folder, { recursive: true });
  for (const name of readdirSync('/usr/share')) {
    if (name !== 'applications') symlinkSync(join('/usr/share', name), join(folder, name));
  }
  return folder;
}

// What GIO finds for the scheme's links in an environment, as `gio mime` tells it.
const schemeHandlers = (env, scheme) =>
  spawnSync('gio', ['mime', `x-scheme-handler/${scheme}`], { env: { ...env, LC_ALL: 'C' }, encoding: 'utf8' }).stdout ?? '';

describe('a sign-in whose browser does not start', () => {
  let display;
  let home;
  let program;
  const log = () => (existsSync(home.logFile) ? readFileSync(home.logFile, 'utf8') : '');

  before(async () => {
    display = await startDisplay({ windowManager: false });
    home = makeHome();
    writeFileSync(join(home.root, 'dialogs.json'), '{}');
    // The desktop finds no browser to start: none of the system's, none in the home, and no BROWSER.
    const desktop = { XDG_DATA_DIRS: systemDataWithoutApplications(home), BROWSER: undefined };
    for (const scheme of ['http', 'https']) {
      const found = schemeHandlers({ ...process.env, ...home.env(), ...desktop }, scheme);
      assert.match(found, /^No default applications for/, found);
      assert.ok(!found.includes('.desktop'), found);
    }
    program = await launch({
      display,
      home,
      env: { QUILLBOX_WEBSITE_URL: 'http://127.0.0.1:9', QUILLBOX_DIALOG_SCRIPT: join(home.root, 'dialogs.json'), ...desktop },
    });
  });

  after(async () => {
    await program?.stop();
    await display?.stop();
    home?.remove();
  });

  it("shows the opener's error in the error dialog and keeps the window shown", async () => {
    const page = program.session;
    await waitFor(() => page.execute('return !document.getElementById("loading-overlay");'), { what: 'the page' });
    await page.execute('document.getElementById("titlebar-settings").click();');
    await waitFor(() => page.execute('return document.getElementById("settings-modal").open;'), { what: 'the settings dialog' });
    await click(page, '#account-signed-out button');

    const dialog = () => log().split('\n').find((line) => line.includes('[DIALOG] Scripted message dialog:'));
    await waitFor(dialog, { what: 'the error dialog', explain: log });
    const shown = JSON.parse(dialog().slice(dialog().indexOf('{')));
    assert.equal(shown.kind, 'error');
    assert.equal(shown.title, 'Sign In Failed');
    // The address without its state, then the desktop's reason.
    assert.match(shown.message, /^Failed to open http:\/\/127\.0\.0\.1:9\/en\/pro: \S/);
    assert.ok(!shown.message.includes('state='), shown.message);
    assert.ok(visibleQuillbox(display), 'the window is still shown');
    assert.equal(await page.execute('return document.getElementById("settings-modal").open;'), true);
  });
});

describe('a flood of forged sign-in links', () => {
  // Kept small for the test run; tests/bench/link-flood.mjs sends 10,000.
  const FLOOD = Number(process.env.QUILLBOX_FLOOD_LINKS ?? 2000);
  let backend;
  let display;
  let home;
  let program;

  const env = () => ({
    QUILLBOX_SUPABASE_URL: backend.url,
    QUILLBOX_SUPABASE_ANON_KEY: backend.anonKey,
    QUILLBOX_DIALOG_SCRIPT: join(home.root, 'dialogs.json'),
  });
  const log = () => (existsSync(home.logFile) ? readFileSync(home.logFile, 'utf8') : '');
  const authFile = () => JSON.parse(readFileSync(join(home.dataDir, 'auth.json'), 'utf8'));
  const tail = () => log().slice(-3000);

  before(async () => {
    backend = await startBackend();
    display = await startDisplay();
    home = makeHome();
    mkdirSync(home.dataDir, { recursive: true });
    writeFileSync(join(home.dataDir, 'auth.json'), `${JSON.stringify({ auth_state: STATE }, null, 2)}\n`);
    writeFileSync(join(home.root, 'dialogs.json'), '{}');
    program = await launch({ display, home, env: env() });
    await waitFor(() => log().includes('[SHORTCUT] ✅ Successfully registered alt+v'), { what: 'the hot key', explain: tail });
    await waitFor(() => log().includes('[DEEP_LINK] Deep link handler initialized'), { what: "the page's deep-link handler", explain: tail });
  });

  after(async () => {
    await program?.stop();
    await display?.stop();
    home?.remove();
    await backend?.close();
  });

  it('leaves alt+v and the copies answered, the log bounded and the sign-in the user started in place', async () => {
    const logBefore = log().length;
    const floodStart = Date.now();
    const flood = floodLinks({ display, home, env: env(), count: FLOOD });
    // Past the links the program takes at once, the window and the clipboard must still answer.
    await waitFor(() => flood.started() > 500, { what: 'the flood to be on', timeoutMs: 120000, intervalMs: 20, explain: tail });
    const wasShown = visibleQuillbox(display) !== '';
    await pressHotKey(display, program, windowIs(display, !wasShown), { what: 'alt+v to toggle the window during the flood', explain: tail });
    if (!wasShown) {
      await pressHotKey(display, program, windowIs(display, false), { what: 'alt+v to hide the window during the flood', explain: tail });
    }
    const copied = `copied during the flood ${process.pid}`;
    copyToClipboard(display, copied);
    await waitFor(
      () => program.session.execute('return [...document.querySelectorAll(".clipboard-entry p")].some((p) => p.textContent === arguments[0]);', [copied]),
      { what: 'the copy made during the flood in the history', explain: tail },
    );
    assert.ok(flood.started() < FLOOD, 'the flood was still going on');

    const failures = await flood.done;
    assert.deepEqual(failures, [], 'every second start handed its link over or was told it was refused');
    assert.ok(flood.refused() > 0, 'the starts past the burst were told they were refused');
    const grown = log().length - logBefore;
    const handled = countLines(log(), '[DEEP_LINK] Handling auth callback');
    // The page handled the burst the program takes at once and one a second since, not the flood;
    // the refused links cost the log nothing each.
    const seconds = Math.ceil((Date.now() - floodStart) / 1000);
    assert.ok(handled >= 1 && handled <= 400 + seconds + 10, `the page handled ${handled} of ${FLOOD} links in ${seconds} s`);
    assert.ok(grown < (handled + 50) * 4000, `the log grew by ${grown} bytes for ${handled} links handled of ${FLOOD}`);
    assert.equal(authFile().auth_state, STATE, 'the pending sign-in is in place');
    await waitFor(() => log().includes('[SINGLE_INSTANCE] Refused '), { what: "the refused starts' count", timeoutMs: 15000, explain: tail });

    // The user's own link signs in afterwards.
    const session = backend.issueSession('ada@example.com');
    const link = callbackLink(session, STATE);
    // Afterwards: the program has found the flood over.
    await waitFor(() => log().includes('[SINGLE_INSTANCE] The starts have calmed: their links are taken again'), {
      what: 'the flood to be over',
      timeoutMs: 30000,
      explain: tail,
    });
    const second = startPlain({ display, home, env: env(), args: [link] });
    assert.equal((await second.exited).code, 0, second.stderr());
    await waitFor(() => log().includes('[DEEP_LINK] Auth callback successful, user signed in'), {
      what: 'the sign-in after the flood',
      timeoutMs: 30000,
      explain: tail,
    });
    assert.deepEqual(authFile(), {});
    for (const secret of [session.access_token, session.refresh_token, STATE, 'forged-access-', 'forged-refresh-']) {
      assert.ok(!log().includes(secret), `the log holds ${secret}`);
    }
  });
});
