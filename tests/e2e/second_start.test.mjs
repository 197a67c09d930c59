import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { binary, repoRoot, runningProgram, signalOwnProcess, startPlain, visibleQuillbox, waitFor, x } from './harness.mjs';
import { programProcesses, startCmdlineReader } from './support.mjs';

const callback = 'quillbox://auth/callback#access_token=SECRET&refresh_token=SECRET';
const confirm = 'quillbox://auth/confirm?token_hash=SECRET&type=signup';

// Keeps every `deep-link` payload the page receives in window.__links.
function listenForLinks(page) {
  return page.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__links = [];
    window.__QUILLBOX_HOST__.listen('deep-link', (event) => window.__links.push(event.payload))
      .then(() => done(true), (error) => done(String(error)));`);
}

const links = (page) => page.execute('return window.__links;');
const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function assertNoSecret(text, where) {
  assert.ok(!text.includes('SECRET'), `${where} holds a token:\n${text}`);
}

describe('a second start', () => {
  const run = runningProgram();
  before(async () => {
    assert.equal(await listenForLinks(run.page), true);
  });

  it('hands its link to the running page, brings the window back and exits 0', async () => {
    const id = await waitFor(() => visibleQuillbox(run.display), { what: 'the Quillbox window' });
    x(run.display, 'xdotool', ['windowminimize', id]);
    await waitFor(() => !visibleQuillbox(run.display), { what: 'the window to be minimized' });

    const second = startPlain({ display: run.display, home: run.home, args: ['quillbox://auth/callback#access_token=SECRET'] });
    const { code } = await second.exited;
    assert.equal(code, 0, second.stderr());
    await waitFor(async () => (await links(run.page)).length === 1, { what: 'the deep-link event' });
    assert.deepEqual(await links(run.page), ['quillbox://auth/callback#access_token=SECRET']);
    await waitFor(() => visibleQuillbox(run.display), { what: 'the window to come back' });

    await settle(300);
    assert.equal((await links(run.page)).length, 1, 'delivered exactly once');
    const log = run.program.log();
    assert.match(log, /App already running\. Bringing main window to front\./);
    assert.match(log, /\[DEEP_LINK\] Received deep link URLs: 1 link\(s\): \["quillbox:\/\/auth\/callback"\]/);
    assertNoSecret(log, 'Quillbox.log');
    assertNoSecret(second.stdout() + second.stderr(), 'the second start’s output');
  });

  it('leaves the running instance’s log alone, however long it has grown', async () => {
    // A start begins a log over the size limit anew; a second start must not do that to the running one.
    appendFileSync(run.home.logFile, `${'x'.repeat(99)}\n`.repeat(500));
    const before = run.program.log().length;
    assert.ok(before > 40000);
    const second = startPlain({ display: run.display, home: run.home, args: ['--again'] });
    assert.equal((await second.exited).code, 0, second.stderr());
    await waitFor(() => run.program.log().slice(before).includes('App already running. Bringing main window to front.'), {
      what: 'the running instance to go on writing its log',
    });
    assert.ok(run.program.log().length > before);
    assert.doesNotMatch(run.program.log().slice(before), /Starting application/, 'the second start wrote nothing');
  });

  it('hands over before it opens the display: a start without one still delivers its link', async () => {
    const before = (await links(run.page)).length;
    const second = startPlain({ display: run.display, home: run.home, env: { DISPLAY: ':4242' }, args: [confirm] });
    assert.equal((await second.exited).code, 0, second.stderr());
    await waitFor(async () => (await links(run.page)).length === before + 1, { what: 'the link of the start without a display' });
    assert.equal((await links(run.page)).at(-1), confirm);
    assert.doesNotMatch(second.stderr(), /cannot open display/);
  });

  it('forwards every link of the second start in order, and nothing for a start without one', async () => {
    const plain = startPlain({ display: run.display, home: run.home, args: ['--some-flag'] });
    assert.equal((await plain.exited).code, 0);
    const second = startPlain({ display: run.display, home: run.home, args: [callback, 'not-a-link', confirm] });
    assert.equal((await second.exited).code, 0, second.stderr());
    await waitFor(async () => (await links(run.page)).length === 4, { what: 'two more deep-link events' });
    await settle(300);
    assert.deepEqual((await links(run.page)).slice(2), [callback, confirm]);
    assertNoSecret(run.program.log(), 'Quillbox.log');
  });
});

const launcher = join(dirname(binary), 'quillbox-link');

for (const [how, executable] of [
  ['', binary],
  [', through the link launcher', launcher],
]) {
  describe(`links the program was started with${how}`, () => {
    const run = runningProgram({ windowManager: false, args: [callback, confirm], executable });

    it('wait until the page listens, then arrive once each, in order', async () => {
      // The page's own deep-link handler listens during start-up: the links were held until then.
      const received = () =>
        run.program.log().split('\n').filter((line) => line.includes('[DEEP_LINK] Received deep link event: ')).map((line) => line.split('event: ')[1]);
      await waitFor(() => received().length === 2, { what: 'the start links' });
      await settle(300);
      assert.deepEqual(received(), ['quillbox://auth/callback', 'quillbox://auth/confirm']);
      const log = run.program.log();
      assert.match(log, /\[DEEP_LINK\] App started via deep link: 2 link\(s\): \["quillbox:\/\/auth\/callback", "quillbox:\/\/auth\/confirm"\]/);
      assertNoSecret(log, 'Quillbox.log');
      // The launcher's variable is cleared in the program's environment and reaches none of the
      // processes it starts.
      const processes = programProcesses(run.home);
      assert.ok(processes.some(({ comm }) => comm === 'quillbox') && processes.some(({ comm }) => comm.startsWith('WebKit')));
      for (const { pid, comm } of processes) {
        const environment = readFileSync(`/proc/${pid}/environ`, 'latin1');
        assertNoSecret(environment, `the environment of ${comm}`);
        if (comm !== 'quillbox') assert.doesNotMatch(environment, /QUILLBOX_LINK_ARGS/, comm);
      }
    });
  });
}

describe('the desktop entry', () => {
  const run = runningProgram({ windowManager: false });
  before(async () => {
    assert.equal(await listenForLinks(run.page), true);
  });

  const env = () => {
    const vars = { ...process.env, ...run.home.env(), DISPLAY: run.display.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' };
    delete vars.XDG_CURRENT_DESKTOP;
    delete vars.DESKTOP_SESSION;
    return vars;
  };

  it('is installed for quillbox: links and opens them in the running program', async () => {
    const install = spawnSync(join(repoRoot, 'tools', 'install-desktop-entry.sh'), [binary], { env: env(), encoding: 'utf8' });
    assert.equal(install.status, 0, install.stderr);
    const entry = readFileSync(join(run.home.XDG_DATA_HOME, 'applications', 'com.quillbox.clipboardapp.desktop'), 'utf8');
    assert.match(entry, /^MimeType=x-scheme-handler\/quillbox;$/m);
    assert.match(entry, new RegExp(`^Exec=${launcher} %u$`, 'm'));
    const handler = spawnSync('xdg-mime', ['query', 'default', 'x-scheme-handler/quillbox'], { env: env(), encoding: 'utf8' });
    assert.equal(handler.stdout.trim(), 'com.quillbox.clipboardapp.desktop');

    // The system's way of opening a link: the entry starts the program with it, a second start.
    const opened = spawnSync('xdg-open', [callback], { env: env(), encoding: 'utf8', timeout: 30000 });
    assert.equal(opened.status, 0, opened.stderr);
    await waitFor(async () => (await links(run.page)).length === 1, { what: 'the opened link' });
    assert.deepEqual(await links(run.page), [callback]);
    assertNoSecret(run.program.log(), 'Quillbox.log');
  });
});

describe('the command line of a second start', () => {
  const run = runningProgram({ windowManager: false });
  // Built beside the program (host/tests/stop_before_main.cpp): the start stops before its libraries initialise.
  const stopBeforeMain = join(dirname(binary), 'libquillbox_stop_before_main.so');
  const heldStart = join(dirname(new URL(import.meta.url).pathname), 'held_start.py');

  const stateOf = (pid) => readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '')[0];
  // What another user of the machine reads of the process's command line.
  const readAsNobody = (pid) => {
    const read = spawnSync('setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups', 'cat', `/proc/${pid}/cmdline`], {
      encoding: 'latin1',
    });
    assert.equal(read.status, 0, read.stderr);
    return read.stdout;
  };

  before(async () => {
    assert.equal(await listenForLinks(run.page), true);
  });

  it('shows another user no token of the sign-in link, from before the libraries start, in 20 starts', async () => {
    const before = (await links(run.page)).length;
    const secret = `TOKEN${process.pid}X`;
    const sent = [];
    for (let i = 0; i < 20; i += 1) {
      const link = `quillbox://auth/callback#access_token=${secret}${i}&refresh_token=${secret}r${i}&state=s`;
      const second = startPlain({ display: run.display, home: run.home, args: [link], env: { LD_PRELOAD: stopBeforeMain } });
      const { pid } = second.child;
      await waitFor(() => stateOf(pid) === 'T', { what: `start ${i} to stop before its libraries initialise` });
      const shown = readAsNobody(pid);
      assert.ok(shown.includes('quillbox://auth/callback'), `the reader saw the start's command line: ${JSON.stringify(shown)}`);
      assert.ok(!shown.includes(secret), `another user read a token of start ${i}: ${JSON.stringify(shown)}`);
      process.kill(pid, 'SIGCONT');
      assert.equal((await second.exited).code, 0, second.stderr());
      sent.push(link);
    }
    // The start kept its own copy of the link: the running page received it whole.
    await waitFor(async () => (await links(run.page)).length === before + sent.length, { what: 'the 20 links' });
    assert.deepEqual((await links(run.page)).slice(before), sent);
  });

  it('through the link launcher, never shows the token in the program’s command line to a reader scanning /proc', async (t) => {
    const before = (await links(run.page)).length;
    const secret = `FREE${process.pid}X`;
    const reader = await startCmdlineReader('quillbox://auth/callback', secret, binary);
    const linkOf = (tag, i) => `quillbox://auth/callback#access_token=${secret}${tag}${i}&refresh_token=${secret}r${tag}${i}&state=s`;
    const starts = async (executable, count, tag) => {
      const pids = [];
      for (let i = 0; i < count; i += 1) {
        const second = startPlain({ display: run.display, home: run.home, executable, args: [linkOf(tag, i)] });
        pids.push(second.child.pid);
        assert.equal((await second.exited).code, 0, second.stderr());
      }
      return pids;
    };
    // The reader's control: a direct start of the program held at its exec, where its command line
    // still holds the token, and let run only once the reader has made a whole pass over it.
    const held = startPlain({ display: run.display, home: run.home, executable: 'python3', args: [heldStart, binary, linkOf('h', 0)] });
    const [, heldPid] = await waitFor(() => /^held (\d+)\n/.exec(held.stdout()), { what: 'the held start', timeoutMs: 30000, explain: held.stderr });
    await reader.pass();
    assert.ok(signalOwnProcess(held.child.pid, 'SIGUSR1'));
    assert.equal((await held.exited).code, 0, held.stderr());
    const launched = await starts(launcher, 20, 'l');
    const seen = await reader.finish();
    const of = (pids, list) => pids.filter((pid) => list.includes(pid));
    t.diagnostic(
      `reader: ${seen.passes} passes; launched: ${of(launched, seen.withMarker).length} of 20 seen as the program, ` +
        `${of(launched, seen.withLink).length} as the launcher, ${of(launched, seen.withSecret).length} with the token before the launcher's first instruction`,
    );
    assert.ok(seen.markerWithSecret.includes(Number(heldPid)), `the reader did not catch the token of the held start ${heldPid}: ${JSON.stringify(seen)}`);
    assert.equal(of(launched, seen.withMarker).length, 20, `the reader saw every launched program: ${JSON.stringify(seen)}`);
    assert.deepEqual(of(launched, seen.markerWithSecret), [], 'a launched program had the token in its command line');
    assert.deepEqual(of(launched, seen.withoutThenWith), [], 'a token came back after the launcher cleared it');
    // The program took its links from the launcher: the running page received them whole.
    let received = [];
    await waitFor(async () => (received = (await links(run.page)).slice(before)).length === 21, {
      what: 'the 21 links',
      explain: () => `received ${JSON.stringify(received)}`,
    });
    assert.deepEqual(received, [linkOf('h', 0), ...launched.map((_, i) => linkOf('l', i))]);
  });
});
