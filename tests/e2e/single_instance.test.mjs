// One instance of the program per store, always: a start right after a quit becomes the instance, a
// home too long for a socket path still hands its starts over, a start the instance cannot take is
// refused once and plainly, another user can neither reach nor block the hand-over, a lock file that
// cannot be taken leaves the store guarded, and a start in another network namespace hands over.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { binary, countLines, displayAndHome, identifier, plainProgram, startPlain, track, waitFor } from './harness.mjs';
import { quitThenStartRounds } from './restarts.mjs';
import { startSessionBus } from './support.mjs';

const READY = '[APP_INIT] Application initialization complete';
const STARTED = 'Starting application';
const ROUNDS = 20;

const readLog = (file) => (existsSync(file) ? readFileSync(file, 'utf8') : '');
const tail = (text, lines = 40) => text.split('\n').slice(-lines).join('\n');

async function quitThenStartAtOnce(t, way) {
  let current;
  const { display, home } = await displayAndHome(t, { windowManager: false, stopFirst: () => current?.stop() });
  const bus = await startSessionBus(home);
  t.after(() => bus.stop());
  await quitThenStartRounds({
    display,
    home,
    bus,
    way,
    rounds: ROUNDS,
    started: (program) => (current = program),
    each: ({ round, oldEnd, newEnd, running, newPid, output }) => {
      assert.deepEqual(oldEnd, { code: 0, signal: null }, `round ${round}: the quit ended the program by itself`);
      // The start that came right after the quit is the instance now, and the only one.
      assert.equal(newEnd, null, `round ${round}: the start after the quit ended with ${newEnd} and nothing runs:\n${output}`);
      assert.deepEqual(running, [newPid], `round ${round}: exactly the new start runs`);
      return true;
    },
  });
}

describe('a start right after a quit', () => {
  for (const way of ['tray', 'SIGTERM']) {
    it(`becomes the instance, ${ROUNDS} rounds of a quit by ${way} and a start at once`, async (t) => {
      await quitThenStartAtOnce(t, way);
    });
  }
});

describe('a home whose socket path would be too long, without XDG_RUNTIME_DIR', () => {
  it('keeps one instance: a second start hands over', async (t) => {
    let first;
    let second;
    const { display, home } = await displayAndHome(t, {
      windowManager: false,
      stopFirst: async () => {
        await second?.stop();
        await first?.stop();
      },
    });
    // The XDG folders fall back to the home's, as after `su -` or a startx without a login manager.
    const longHome = join(home.root, 'a-home-folder-with-a-long-name');
    mkdirSync(longHome);
    const env = {
      HOME: longHome,
      XDG_RUNTIME_DIR: undefined,
      XDG_DATA_HOME: undefined,
      XDG_CONFIG_HOME: undefined,
      XDG_STATE_HOME: undefined,
      XDG_CACHE_HOME: undefined,
    };
    const logFile = join(longHome, '.local', 'state', identifier, 'logs', 'Quillbox.log');
    const socketPath = join(longHome, '.local', 'share', identifier, 'run', identifier, 'instance.sock');
    assert.ok(socketPath.length >= 108, `a socket path of ${socketPath.length} bytes fits`);

    first = startPlain({ display, home, env });
    await waitFor(() => readLog(logFile).includes(READY), { timeoutMs: 90000, what: 'the first start', explain: () => tail(readLog(logFile)) });
    assert.doesNotMatch(readLog(logFile), /\[SINGLE_INSTANCE\]/);
    second = startPlain({ display, home, env, args: ['quillbox://auth/confirm?token_hash=T&type=signup'] });
    const { code } = await second.closed;
    assert.equal(code, 0, `the second start: ${second.stderr()}\n${tail(readLog(logFile))}`);
    await waitFor(() => readLog(logFile).includes('App already running. Bringing main window to front.'), {
      what: 'the first to take the second start',
      explain: () => tail(readLog(logFile)),
    });
    assert.equal(first.child.exitCode, null, 'the first runs on');
    assert.equal(countLines(readLog(logFile), STARTED), 1, 'one instance started');
  });
});

describe('a start the running instance cannot take whole', () => {
  const start = async (t) => {
    const { display, home, program } = await plainProgram(t, {});
    await waitFor(() => program.log().includes(READY), { timeoutMs: 90000, what: 'the program', explain: () => tail(program.log()) });
    return { display, home, program };
  };

  it('is refused once: one line in the log, a message and exit status 1 where it was started', async (t) => {
    const { display, home, program } = await start(t);
    const before = program.log().length;
    // A command line of more than 1 MiB: more than the instance reads of a start.
    const args = Array.from({ length: 9 }, (_, i) => `--option-${i}=${'x'.repeat(120000)}`);
    const second = startPlain({ display, home, args });
    const { code } = await second.closed;
    assert.equal(code, 1, second.stderr());
    assert.match(second.stderr(), /^Quillbox is running and refused this start: its command line is larger than 1 MiB$/m);
    await waitFor(() => program.log().slice(before).includes('[SINGLE_INSTANCE]'), { what: 'the refusal in the log' });
    const lines = program.log().slice(before).split('\n').filter((line) => line.includes('[SINGLE_INSTANCE]'));
    assert.equal(lines.length, 1, lines.join('\n'));
    assert.match(lines[0], /Refused a later start whose command line is larger than 1 MiB/);
    assert.equal(program.child.exitCode, null, 'the instance runs on');
  });

  it('with more links than are taken at once: the first 400 are taken, and both sides say so', async (t) => {
    const { display, home, program } = await start(t);
    const links = Array.from({ length: 1000 }, (_, i) => `quillbox://open/item-${i}`);
    const second = startPlain({ display, home, args: links });
    const { code } = await second.closed;
    assert.equal(code, 0, second.stderr());
    assert.match(second.stderr(), /^Quillbox took the first 400 of the 1000 links of this start$/m);
    await waitFor(() => program.log().includes('[DEEP_LINK] Received deep link URLs: 400 link(s)'), {
      what: 'the first 400 links at the page',
      explain: () => tail(program.log()),
    });
    assert.match(program.log(), /\[SINGLE_INSTANCE\] A later start brought 1000 links: the first 400 are taken/);
    assert.doesNotMatch(program.log(), /More starts came than are taken at once/);
  });
});

const otherUser = join(dirname(new URL(import.meta.url).pathname), 'other_user.py');
const NOBODY = ['--reuid=65534', '--regid=65534', '--clear-groups'];
// The system's, which another user can run.
const PYTHON = '/usr/bin/python3';
const TAKEN = 'App already running. Bringing main window to front.';

// Starts in one home, all stopped at the test's end.
async function homeForStarts(t, { stopAlso } = {}) {
  const programs = [];
  const { display, home } = await displayAndHome(t, {
    windowManager: false,
    stopFirst: async () => {
      stopAlso?.();
      for (const program of programs.reverse()) await program.stop();
    },
  });
  const start = (options = {}) => {
    const program = startPlain({ display, home, ...options });
    programs.push(program);
    return program;
  };
  const ready = (program) =>
    // Its own lines, on its standard output: all starts write one log file.
    waitFor(() => program.stdout().includes(READY), { timeoutMs: 90000, what: 'the program to be up', explain: () => `${program.stderr()}\n${tail(program.stdout())}` });
  return { display, home, start, ready };
}

// A second start's end, or null while it still runs after `ms`: as a second instance it would run on.
const endOf = (program, ms = 60000) => Promise.race([program.closed, new Promise((resolve) => setTimeout(() => resolve(null), ms))]);

describe('another user of the machine', () => {
  it('cannot reach the hand-over, flood the log or squat the address: the owner\'s next start hands over', async (t) => {
    let squatter;
    const { home, start, ready } = await homeForStarts(t, { stopAlso: () => squatter?.kill('SIGKILL') });
    // A home others may look into, as Debian makes them; the store's folder left open by an earlier umask.
    for (const dir of [home.root, home.XDG_DATA_HOME, home.XDG_RUNTIME_DIR, home.XDG_STATE_HOME]) chmodSync(dir, 0o755);
    mkdirSync(home.dataDir);
    chmodSync(home.dataDir, 0o755);
    const first = start();
    await ready(first);
    const socket = join(home.dataDir, 'instance.sock');

    // The abstract name an earlier build derived from the lock file, readable in /proc/net/unix.
    const lock = statSync(join(home.dataDir, 'instance.lock'), { bigint: true });
    const abstract = `@quillbox-instance/0/${lock.dev.toString(16)}-${lock.ino.toString(16)}`;
    const before = first.log().length;
    const flood = spawn('setpriv', [...NOBODY, PYTHON, otherUser, 'flood', '3', '4', socket, abstract], { stdio: ['ignore', 'pipe', 'pipe'] });
    track(flood);
    let report = '';
    flood.stdout.on('data', (d) => (report += d));
    flood.stderr.on('data', (d) => (report += d));
    await new Promise((resolve) => flood.on('close', resolve));
    const { attempts, connected } = JSON.parse(report);
    t.diagnostic(`${attempts} connection attempts of another user, ${connected} connected`);
    assert.ok(attempts > 100, `the flood ran: ${report}`);
    assert.equal(connected, 0, 'another user reached the program');
    const grown = first.log().slice(before);
    assert.ok(grown.length < 2000, `the log grew by ${grown.length} bytes:\n${tail(grown, 5)}`);
    await first.stop();

    // Squats what it can guess of the next run's address: that name, and the socket file.
    squatter = track(spawn('setpriv', [...NOBODY, PYTHON, otherUser, 'squat', abstract, socket], { stdio: ['pipe', 'pipe', 'pipe'] }));
    let squatted = '';
    squatter.stdout.on('data', (d) => (squatted += d));
    await waitFor(() => squatted.includes('\n'), { what: 'the squatter to bind' });
    t.diagnostic(`the squatter: ${squatted.trim()}`);
    assert.ok(!JSON.parse(squatted).held.includes(socket), 'another user made the socket file');

    const next = start();
    await ready(next);
    assert.doesNotMatch(next.stdout(), /\[SINGLE_INSTANCE\]/);
    const later = start({ args: ['quillbox://auth/confirm?token_hash=T&type=signup'] });
    const { code } = await later.closed;
    assert.equal(code, 0, `the later start: ${later.stderr()}`);
    await waitFor(() => next.stdout().includes(TAKEN), { what: 'the owner\'s instance to take the later start', explain: () => tail(next.stdout()) });
    squatter.stdin.end();
  });
});

describe('a lock file of the store that cannot be taken', () => {
  // A start as root without the rights that pass over a file's permissions meets the files as a user does.
  const asUser = { executable: 'setpriv', prefix: ['--inh-caps=-all', '--bounding-set=-dac_override,-dac_read_search,-fowner', binary] };
  const cases = [
    ['a folder named instance.lock', {}, (home) => mkdirSync(join(home.dataDir, 'instance.lock'), { recursive: true })],
    ['instance.lock of another user, as after a start with sudo', asUser, (home) => {
      mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
      writeFileSync(join(home.dataDir, 'instance.lock'), '', { mode: 0o600 });
      chownSync(join(home.dataDir, 'instance.lock'), 65534, 65534);
    }],
    ['a read-only store folder', asUser, (home) => {
      mkdirSync(home.dataDir, { recursive: true });
      chmodSync(home.dataDir, 0o500);
    }],
  ];
  for (const [what, how, prepare] of cases) {
    it(`${what}: the store keeps one instance, a later start hands over`, async (t) => {
      const { home, start, ready } = await homeForStarts(t);
      prepare(home);
      const run = (args = []) => start({ executable: how.executable, args: [...(how.prefix ?? []), ...args] });
      const first = run();
      await ready(first);
      assert.doesNotMatch(first.stdout(), /\[SINGLE_INSTANCE\]/);
      const later = run(['quillbox://auth/confirm?token_hash=T&type=signup']);
      const end = await endOf(later);
      assert.notEqual(end, null, `the later start runs as a second instance:\n${tail(first.log(), 10)}`);
      assert.equal(end.code, 0, later.stderr());
      await waitFor(() => first.log().includes(TAKEN), { what: 'the instance to take the later start', explain: () => tail(first.log()) });
      assert.equal(countLines(first.log(), STARTED), 1, 'one instance started');
    });
  }

  it('and no lock in the runtime folder either: the start is refused, saying which file and why, and writes nothing', async (t) => {
    const { home, start } = await homeForStarts(t);
    mkdirSync(home.dataDir, { recursive: true });
    chmodSync(home.dataDir, 0o500);
    // Without XDG_RUNTIME_DIR the runtime folder is in the read-only store folder.
    const program = start({ executable: 'setpriv', args: asUser.prefix, env: { XDG_RUNTIME_DIR: undefined } });
    const end = await endOf(program);
    assert.notEqual(end, null, `the start runs unguarded:\n${tail(program.log(), 10)}`);
    assert.equal(end.code, 1, program.stderr());
    assert.match(
      program.stderr(),
      new RegExp(`does not start: cannot lock ${home.dataDir}/instance\\.lock \\(Permission denied\\), ` +
        `nor ${home.dataDir}/run/${identifier}/store-\\w+-\\w+\\.lock \\(cannot create ${home.dataDir}/run: Permission denied\\)$`, 'm'),
    );
    assert.deepEqual(readdirSync(home.dataDir), []);
    assert.equal(existsSync(home.logFile), false, 'the start wrote a log');
  });
});

describe('a start in another network namespace', () => {
  it('hands its link over to the running instance', async (t) => {
    const { start, ready } = await homeForStarts(t);
    const first = start();
    await ready(first);
    const later = start({ executable: 'unshare', args: ['-n', binary, 'quillbox://auth/confirm?token_hash=T&type=signup'] });
    const { code } = await later.closed;
    assert.equal(code, 0, later.stderr());
    await waitFor(() => first.log().includes('[DEEP_LINK] Received deep link URLs: 1 link(s)'), {
      what: 'the link at the running instance',
      explain: () => tail(first.log()),
    });
  });
});
