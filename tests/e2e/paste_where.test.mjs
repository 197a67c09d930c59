// Pastes where the user meant them, under openbox: into programs whose keyboard focus sits on a child
// window with a class of its own (a Swing text area, whose focus is AWT's "FocusProxy"; st inside
// tabbed), into the window the user went to last while Quillbox's window stayed open or before a
// second start showed it, and with the user's own PRIMARY selection kept where the receiving window
// pastes CLIPBOARD.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { displayAndHome, launch, startPlain, visibleQuillbox, waitFor, x } from './harness.mjs';
import { copyToClipboard, entryText, pressHotKey, readPrimary, selectElsewhere, startPasteTarget, startSwingTarget, startTerminalReader, windowIs } from './support.mjs';

const active = (display) => Number(x(display, 'xdotool', ['getactivewindow']).trim());
const windowNamed = (display, name) =>
  waitFor(() => x(display, 'xdotool', ['search', '--onlyvisible', '--name', `^${name}$`]).trim().split('\n')[0], {
    what: `the window "${name}"`, timeoutMs: 60000,
  });

async function pick(program, text) {
  assert.deepEqual(await program.session.invoke('plugin:clipboard-manager|write_text', { text }), { ok: true, value: null });
  const from = program.log().length;
  assert.deepEqual(await program.session.invoke('hide_and_paste'), { ok: true, value: null });
  return () => program.log().slice(from);
}

test('the focus on a child window with a class of its own: the paste goes at once, to the program in front', { timeout: 600000 }, async (t) => {
  let program;
  const { display, home } = await displayAndHome(t, { stopFirst: () => program?.stop() });
  const dir = mkdtempSync(join(tmpdir(), 'quillbox-paste-where-'));
  const stops = [];
  t.after(() => {
    for (const stop of stops) stop();
    rmSync(dir, { recursive: true, force: true });
  });
  program = await launch({ display, home });
  await waitFor(() => program.log().includes('[APP_INIT] Application initialization complete'), {
    what: 'the page start-up', timeoutMs: 60000,
  });

  const targets = [
    {
      name: 'a Swing text area',
      async start() {
        const swing = startSwingTarget(display, dir, 'Swing target');
        stops.push(swing.stop);
        return { window: await windowNamed(display, 'Swing target'), received: swing.text, primary: false };
      },
    },
    {
      name: 'st inside tabbed',
      async start() {
        const st = await startTerminalReader(display, dir, 'tabbed-st', (reader, file) =>
          ['tabbed', '-c', '-n', 'tabbed-st', '-r', '2', 'st', '-w', '', '-e', 'node', reader, file]);
        stops.push(st.stop);
        const window = await waitFor(() => x(display, 'xdotool', ['search', '--classname', '^tabbed-st$']).trim().split('\n')[0], {
          what: 'the tabbed window', timeoutMs: 60000,
        });
        return { window, received: st.received, primary: true };
      },
    },
  ];
  for (const target of targets) {
    await t.test(target.name, async () => {
      const it = await target.start();
      x(display, 'xdotool', ['windowactivate', it.window]);
      await waitFor(() => active(display) === Number(it.window), { what: `${target.name} active`, timeoutMs: 30000 });
      await selectElsewhere(display, 'selected elsewhere');
      assert.deepEqual(await program.session.invoke('show_app'), { ok: true, value: null });
      await waitFor(() => visibleQuillbox(display), { what: 'Quillbox shown' });
      const text = `into ${target.name}`;
      const log = await pick(program, text);
      await waitFor(() => it.received() === text, {
        what: `the paste in ${target.name}`, timeoutMs: 30000, explain: () => `${JSON.stringify(it.received())}\n${log()}`,
      });
      // Reached when the focus came back, not pasted blindly after the whole wait.
      assert.match(log(), /\[NATIVE_PASTE\] The focus is on a window of class "[^"]+" after \d+ms/);
      assert.doesNotMatch(log(), /The focus did not reach/);
      assert.doesNotMatch(log(), /asking the window manager/);
      assert.equal(readPrimary(display), it.primary ? text : 'selected elsewhere', `PRIMARY after the paste into ${target.name}`);
    });
  }
});

test('a pick goes to the window the user made active last, whatever showed Quillbox', { timeout: 300000 }, async (t) => {
  let program;
  const { display, home } = await displayAndHome(t, { stopFirst: () => program?.stop() });
  const a = startPasteTarget(display, 'Window A');
  const b = startPasteTarget(display, 'Window B');
  t.after(() => {
    a.stop();
    b.stop();
  });
  const windowA = await windowNamed(display, 'Window A');
  const windowB = await windowNamed(display, 'Window B');
  program = await launch({ display, home });
  await waitFor(() => program.log().includes('[APP_INIT] Application initialization complete'), {
    what: 'the page start-up', timeoutMs: 60000,
  });
  // The window opens at start: hidden first, so that alt+v shows it.
  assert.deepEqual(await program.session.invoke('hide_app'), { ok: true, value: null });
  await waitFor(() => !visibleQuillbox(display), { what: 'Quillbox hidden' });
  const activate = async (window, what) => {
    x(display, 'xdotool', ['windowactivate', window]);
    await waitFor(() => active(display) === Number(window), { what: `${what} active`, timeoutMs: 20000 });
  };
  const quillboxInFront = async () => {
    const quillbox = await waitFor(() => visibleQuillbox(display), { what: 'Quillbox shown' });
    await waitFor(() => active(display) === Number(quillbox), { what: 'Quillbox active' });
    return quillbox;
  };
  const landsInB = async (text, log) => {
    await waitFor(() => entryText(b).endsWith(text), {
      what: `"${text}" in window B`, timeoutMs: 30000, explain: () => `A: ${entryText(a)}\nB: ${entryText(b)}\n${log()}`,
    });
    assert.equal(entryText(a), '', 'nothing lands in window A');
  };

  await t.test('shown by alt+v in A, left open, the user goes to B and back: the pick lands in B', async () => {
    await activate(windowA, 'window A');
    await pressHotKey(display, program, windowIs(display, true), { what: 'Quillbox shown by alt+v' });
    const quillbox = await quillboxInFront();
    await activate(windowB, 'window B');
    await activate(quillbox, 'Quillbox again');
    await landsInB('left open', await pick(program, 'left open'));
  });

  await t.test('shown by a second start while B is active, after an earlier alt+v in A: the pick lands in B', async () => {
    await activate(windowA, 'window A');
    await pressHotKey(display, program, windowIs(display, true), { what: 'Quillbox shown by alt+v' });
    await quillboxInFront();
    await pressHotKey(display, program, windowIs(display, false), { what: 'Quillbox hidden by alt+v' });
    await activate(windowB, 'window B');
    const second = startPlain({ display, home });
    assert.equal((await second.exited).code, 0, second.stderr());
    await quillboxInFront();
    await landsInB(' second start', await pick(program, ' second start'));
  });
});

// A pick as the person makes it: a copy, alt+v, Enter. Answers the log lines from the show on.
async function pickByKeys(display, program, text) {
  const added = () => program.log().split('[CLIPBOARD_EVENTS] Added clipboard entry:').length;
  const before = added();
  copyToClipboard(display, text);
  await waitFor(() => added() > before, { what: `the capture of "${text}"` });
  const from = program.log().length;
  const log = () => program.log().slice(from);
  await pressHotKey(display, program, windowIs(display, true), { what: 'Quillbox shown by alt+v' });
  // The keyboard is the window's once the page hears of it; Enter before that goes to the window below.
  await waitFor(() => log().includes('[WINDOW_EVENT] Window focused: true'), { what: 'Quillbox focused', explain: log });
  x(display, 'xdotool', ['key', 'Return']);
  return log;
}

test('under xfwm4 the window takes the keyboard after a paste into a terminal, and the pick lands in Swing', { timeout: 600000 }, async (t) => {
  let program;
  const { display, home } = await displayAndHome(t, { windowManager: 'xfwm4', stopFirst: () => program?.stop() });
  const dir = mkdtempSync(join(tmpdir(), 'quillbox-paste-xfwm4-'));
  const stops = [];
  t.after(() => {
    for (const stop of stops) stop();
    rmSync(dir, { recursive: true, force: true });
  });
  program = await launch({ display, home });
  await waitFor(() => program.log().includes('[APP_INIT] Application initialization complete'), {
    what: 'the page start-up', timeoutMs: 60000,
  });
  assert.deepEqual(await program.session.invoke('hide_app'), { ok: true, value: null });
  await waitFor(() => !visibleQuillbox(display), { what: 'Quillbox hidden' });
  const swing = startSwingTarget(display, dir, 'Swing target');
  stops.push(swing.stop);
  const swingWindow = await windowNamed(display, 'Swing target');
  const xterm = await startTerminalReader(display, dir, 'xterm', (reader, file) => ['xterm', '-u8', '-T', 'xterm reader', '-e', 'node', reader, file]);
  stops.push(xterm.stop);
  const xtermWindow = await windowNamed(display, 'xterm reader');
  const into = async (window, received, text) => {
    // Asked again while another window stays active: xfwm4 drops some of xdotool's requests to leave
    // a Java window (seen without Quillbox running too).
    await waitFor(() => active(display) === Number(window) || (x(display, 'xdotool', ['windowactivate', window]), false), {
      what: `window ${window} active`, timeoutMs: 30000, intervalMs: 1000,
    });
    const log = await pickByKeys(display, program, text);
    await waitFor(() => received().endsWith(text), { what: `"${text}" pasted`, timeoutMs: 30000, explain: () => `${JSON.stringify(received())}\n${log()}` });
    await waitFor(() => !visibleQuillbox(display), { what: 'Quillbox hidden by the pick' });
  };
  for (let round = 1; round <= 2; round++) {
    await into(xtermWindow, xterm.received, `terminal ${round};`);
    await into(swingWindow, swing.text, `swing ${round};`);
  }
  assert.doesNotMatch(swing.text(), /\n/, 'no Enter typed into the Swing text area');
});
