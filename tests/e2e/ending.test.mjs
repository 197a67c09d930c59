// How the program ends: no X error ends it, and every end leaves a line in the log that says why.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { binary, launch, makeHome, startDisplay, startPlain, track, waitFor } from './harness.mjs';
import { copyAndPin, seedStoreFile, storedState } from './support.mjs';

const HISTORY = 'session-clipboard-store';

const started = (program) => program.log().includes('[SHORTCUT] ✅ Successfully registered alt+v');

// The program on a display and in a home of its own, both gone after the test; `start` is launch
// (driven through WebDriver) or startPlain (its own process, for signals).
async function programFor(t, start) {
  const display = await startDisplay({ windowManager: false });
  const home = makeHome();
  const program = await start({ display, home });
  t.after(async () => {
    await program.stop();
    await display.stop();
    home.remove();
  });
  program.display = display;
  program.home = home;
  return program;
}

async function plainProgram(t) {
  const program = await programFor(t, startPlain);
  await waitFor(() => started(program), { what: 'the program to start', timeoutMs: 30000, explain: program.log });
  return program;
}

describe('an X error', () => {
  it('on GTK\'s connection is logged and the program goes on, also when read inside a trap for another request', async (t) => {
    const program = await programFor(t, launch);
    assert.deepEqual(await program.session.invoke('automation_x_errors'), { ok: true, value: null });
    // The program still serves the page and the X server.
    assert.deepEqual(await program.session.invoke('check_accessibility_permissions'), { ok: true, value: null });
    const lines = program.log().split('\n').filter((l) => l.includes("[X11] X error on GTK's connection, ignored: BadWindow (code 3) of request 8.0"));
    assert.equal(lines.length, 2, program.log());
    assert.match(program.log(), /\[X11\] Made requests on a window that no longer exists/);
    assert.doesNotMatch(program.log(), /\[APP\] Ending/);
  });
});

describe('every end says why in the log', () => {
  const cases = [
    { signal: 'SIGTERM', code: 0, killedBy: null, line: /\[INFO\].*\[APP\] SIGTERM received[^]*\[INFO\].*\[APP\] Ending: the event loop ended, exit code 0\n$/ },
    { signal: 'SIGSEGV', code: null, killedBy: 'SIGSEGV', line: /\[APP\] Ending: signal SIGSEGV \(invalid memory access\)\n$/ },
    { signal: 'SIGABRT', code: null, killedBy: 'SIGABRT', line: /\[APP\] Ending: signal SIGABRT \(aborted\)\n$/ },
  ];
  for (const c of cases) {
    it(`${c.signal}: ${c.killedBy ? 'the default action follows the line' : 'the normal end'}`, async (t) => {
      const program = await plainProgram(t);
      program.child.kill(c.signal);
      const { code, signal } = await program.exited;
      assert.equal(signal, c.killedBy);
      assert.equal(code, c.code);
      assert.match(program.log(), c.line);
    });
  }
});

describe('a reload of the page', () => {
  it('brings the old page\'s clean-up lines to the log', async (t) => {
    const program = await programFor(t, launch);
    const initialized = () => program.log().split('[APP_INIT] Application initialization complete').length - 1;
    await waitFor(() => initialized() === 1, { what: 'the page start-up', timeoutMs: 30000 });
    await program.session.execute('location.reload();');
    await waitFor(() => initialized() === 2, { what: 'the start-up of the new page', timeoutMs: 30000 });
    const log = program.log();
    const cleaning = log.indexOf('[MAIN] Cleaning up resources before unload...');
    const complete = log.indexOf('[MAIN] Cleanup complete');
    assert.ok(cleaning >= 0 && complete > cleaning, log.slice(-4000));
  });
});

describe("the clipboard reader's connection to the X server", () => {
  it('lost while the display lives, ends the program as a lost connection, saying whose', async (t) => {
    const program = await plainProgram(t);
    // An owner of the clipboard (host/tests/selection_owner.cpp) that has the server end the
    // connection of whoever asks for the clipboard: the program's reader, at its next read.
    const file = join(program.home.root, 'owned.txt');
    writeFileSync(file, 'a copy');
    const owner = track(spawn(join(dirname(binary), 'quillbox_selection_owner'), ['--file', file, '--mode', 'kill-requestor'], {
      env: { ...process.env, DISPLAY: program.display.display },
      stdio: ['ignore', 'ignore', 'inherit'],
    }));
    t.after(() => owner.kill('SIGKILL'));
    const ended = () => program.child.exitCode !== null || program.child.signalCode !== null;
    await waitFor(ended, { what: 'the end of the program', timeoutMs: 30000, explain: program.log });
    const { code, signal } = await program.exited;
    assert.equal(signal, null);
    assert.equal(code, 1);
    const log = program.log();
    assert.match(log, /\[CLIPBOARD\] The clipboard reader's connection to the X server broke/);
    assert.match(log, /\[APP\] Ending: the connection to the X server was lost \(the clipboard reader's\)\n$/);
  });
});

describe('the display ending under the program', () => {
  it('finishes the store write the host holds before the program ends: a pin beside a large pinned text is kept', async (t) => {
    const display = await startDisplay({ windowManager: false });
    const home = makeHome();
    const large = `large ${'0123456789abcdef'.repeat(40 * 65536)}`;
    seedStoreFile(home, {
      [HISTORY]: { state: { entries: [{ id: 'large-1', timestamp: 1_000, content: large, contentType: 'text', pinned: true, obscured: false, metadata: {} }] }, version: 0 },
    });
    const program = await launch({ display, home });
    t.after(async () => {
      await program.stop();
      await display.stop();
      home.remove();
    });
    await waitFor(() => program.log().includes('[APP_INIT] Application initialization complete'), { what: 'the page start-up', timeoutMs: 60000 });
    await program.session.invoke('set_polling_interval', { intervalMs: 100 });
    const writing = () => readdirSync(home.dataDir).some((name) => name.startsWith('.app-store.json.'));
    await waitFor(() => !writing(), { what: 'no store write under way' });
    const text = 'pinned as the display ended';
    await copyAndPin(display, program.session, text, { timeoutMs: 30000 });
    // The host holds the write once it writes the file; the display ends then.
    await waitFor(writing, { what: 'the store write under way', intervalMs: 5, timeoutMs: 60000 });
    await display.stop();
    await waitFor(() => program.log().includes('[APP] Ending: the connection to the X server was lost'), { what: 'the end', timeoutMs: 30000 });
    await waitFor(() => /\[STORE\] (The store writes the program held are written|Ending with)/.test(program.log()), { what: 'the held writes' });
    assert.match(program.log(), /\[STORE\] The store writes the program held are written/);
    const entries = storedState(home, HISTORY).entries;
    assert.ok(entries.some((entry) => entry.content === text && entry.pinned), 'the pin is in the store file');
    assert.ok(entries.some((entry) => entry.content === large), 'the large pin is still stored');
  });
});
