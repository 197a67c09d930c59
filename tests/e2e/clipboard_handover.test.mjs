// The clipboard's content outlives the program: as it ends it offers the content to a clipboard
// manager (SAVE_TARGETS to the owner of CLIPBOARD_MANAGER), stays until the manager has answered and
// fetched what it asked for, waits for a slow one while it makes progress, gives up on one that shows
// nothing for a while, and ends at once when none runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { binary, launch, makeHome, startDisplay, track, waitFor } from './harness.mjs';
import { programProcesses, readClipboard } from './support.mjs';

const TEXT = 'kept after the end\n\twith a tab and 😀';

function startManager(display, args) {
  const child = track(spawn(join(dirname(binary), 'quillbox_clipboard_manager'), args, {
    env: { ...process.env, DISPLAY: display.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'pipe', 'ignore'],
  }));
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  return { output: () => output, stop: () => child.kill('SIGTERM') };
}

// The manager read and kept the content, and serves it after the program's end.
async function managerKeptIt(program, manager, display) {
  assert.match(program.log(), /\[CLIPBOARD\] Handed the clipboard's content to the clipboard manager in \d+ms/);
  // Its output may reach us a moment after the program's end.
  await waitFor(() => manager.output().includes(`saved ${Buffer.byteLength(TEXT)} bytes`), {
    what: 'the manager to have read the content',
    explain: () => `${manager.output()}\n${program.log().split('\n').filter((l) => l.includes('[CLIPBOARD]')).join('\n')}`,
  });
  await waitFor(() => manager.output().includes('serving') && readClipboard(display).text === TEXT, {
    what: 'the manager to serve the content',
  });
}

const cases = [
  { name: 'a clipboard manager that answers keeps the content', manager: [], check: managerKeptIt },
  // The program stays until the manager has fetched what it asked for after its answer.
  { name: 'a clipboard manager that answers before it reads keeps the content', manager: ['--answer-first'], check: managerKeptIt },
  // Slower than a second to begin, as a manager on a busy desktop: waited for while it makes progress.
  { name: 'a clipboard manager that starts late keeps the content', manager: ['--late'], check: managerKeptIt },
  {
    name: 'a clipboard manager that does not answer holds the end up only for the bounded wait',
    manager: ['--stall'],
    check(program, manager) {
      // The manager stalls for five seconds: the program ended well before it gave up.
      assert.ok(manager.output().includes('save request'), manager.output());
      assert.ok(!manager.output().includes('refused'), manager.output());
      assert.match(
        program.log(),
        /\[CLIPBOARD\] The clipboard manager did not take the clipboard's content: nothing came from it for 3000ms \(\d+ms after the request/,
      );
    },
  },
  {
    name: 'without a clipboard manager the program ends at once and the clipboard empties',
    manager: null,
    check(program, _manager, display) {
      assert.ok(program.log().includes('[CLIPBOARD] No clipboard manager runs: the clipboard empties as the program ends'));
      assert.notEqual(readClipboard(display).status, 0);
    },
  },
];

for (const c of cases) {
  test(`quitting with our content on the clipboard: ${c.name}`, async (t) => {
    const display = await startDisplay();
    const home = makeHome();
    let program;
    let manager;
    t.after(async () => {
      manager?.stop();
      await program?.stop();
      await display.stop();
      home.remove();
    });
    if (c.manager) {
      manager = startManager(display, c.manager);
      await waitFor(() => manager.output().includes('ready'), { what: 'the clipboard manager' });
    }
    program = await launch({ display, home });
    assert.deepEqual(await program.session.invoke('plugin:clipboard-manager|write_text', { text: TEXT }), { ok: true, value: null });
    await waitFor(() => readClipboard(display).text === TEXT, { what: 'the written text' });

    // The page's answer may be lost as the program ends.
    program.session.invoke('exit_app').catch(() => {});
    await waitFor(() => !programProcesses(home).some(({ comm }) => comm === 'quillbox'), {
      what: 'the program to end',
      timeoutMs: 15000,
      explain: program.log,
    });
    await c.check(program, manager, display);
  });
}
