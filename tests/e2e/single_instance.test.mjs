// One instance of the program per store, always: a start right after a quit becomes the instance, a
// home too long for a socket path still hands its starts over, and a start the instance cannot take is
// refused once and plainly.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { countLines, displayAndHome, identifier, plainProgram, startPlain, waitFor } from './harness.mjs';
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
    assert.doesNotMatch(readLog(logFile), /single-instance guard/);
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
