// Pastes where the user meant them, under openbox: into programs whose keyboard focus sits on a child
// window with a class of its own (a Swing text area, whose focus is AWT's "FocusProxy"; st inside
// tabbed), into the window the user went to last while Quillbox's window stayed open or before a
// second start showed it, and with the user's own PRIMARY selection kept where the receiving window
// pastes CLIPBOARD.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { displayAndHome, launch, startPlain, track, visibleQuillbox, waitFor, x } from './harness.mjs';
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
      // Tk names no _NET_WM_PID: its process comes from the X server, and it pastes CLIPBOARD.
      name: 'a Tk entry',
      async start() {
        const script = join(dir, 'tk-target.tcl');
        writeFileSync(script, [
          'wm title . "Tk target"',
          'entry .e -width 40 -textvariable text',
          'pack .e',
          'focus .e',
          'trace add variable text write {apply {args {puts "text: $::text"; flush stdout}}}',
        ].join('\n'));
        const child = track(spawn('wish', [script], { env: { ...process.env, DISPLAY: display.display }, stdio: ['ignore', 'pipe', 'ignore'] }));
        let output = '';
        child.stdout.setEncoding('utf8');
        child.stdout.on('data', (d) => (output += d));
        stops.push(() => child.kill('SIGTERM'));
        return { window: await windowNamed(display, 'Tk target'), received: () => entryText({ output: () => output }), primary: false };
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

// Two GTK paste targets, "Window A" and "Window B", stopped after the test.
async function windowsAAndB(t, display) {
  const a = startPasteTarget(display, 'Window A');
  const b = startPasteTarget(display, 'Window B');
  t.after(() => {
    a.stop();
    b.stop();
  });
  return { a, b, windows: [await windowNamed(display, 'Window A'), await windowNamed(display, 'Window B')] };
}

test('a pick goes to the window the user made active last, whatever showed Quillbox', { timeout: 300000 }, async (t) => {
  let program;
  const { display, home } = await displayAndHome(t, { stopFirst: () => program?.stop() });
  const { a, b, windows: [windowA, windowB] } = await windowsAAndB(t, display);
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

// The program started and its window hidden, so that alt+v or show_app shows it.
async function launchHidden(display, home) {
  const program = await launch({ display, home });
  await waitFor(() => program.log().includes('[APP_INIT] Application initialization complete'), {
    what: 'the page start-up', timeoutMs: 60000,
  });
  assert.deepEqual(await program.session.invoke('hide_app'), { ok: true, value: null });
  await waitFor(() => !visibleQuillbox(display), { what: 'Quillbox hidden' });
  return program;
}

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
  program = await launchHidden(display, home);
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

// Where nobody gives the focus: twm names no active window and gives the focus to the window under the
// pointer; without a window manager the focus stays where a program set it.
for (const [name, windowManager] of [['twm', 'twm'], ['no window manager', false]]) {
  test(`with ${name} the window takes the keyboard and the pick lands in the terminal that had it`, { timeout: 300000 }, async (t) => {
    let program;
    const { display, home } = await displayAndHome(t, { windowManager, stopFirst: () => program?.stop() });
    const dir = mkdtempSync(join(tmpdir(), 'quillbox-paste-nowm-'));
    let xterm;
    t.after(() => {
      xterm?.stop();
      rmSync(dir, { recursive: true, force: true });
    });
    program = await launchHidden(display, home);
    xterm = await startTerminalReader(display, dir, 'xterm', (reader, file) => ['xterm', '-u8', '-T', 'xterm reader', '-geometry', '40x5-0-0', '-e', 'node', reader, file]);
    const window = await windowNamed(display, 'xterm reader');
    // Under twm the pointer over the terminal gives it the focus; without a window manager the focus is
    // set on it and the pointer rests elsewhere, on the root.
    if (windowManager) x(display, 'xdotool', ['mousemove', '--window', window, '20', '20']);
    else {
      x(display, 'xdotool', ['mousemove', '5', '795']);
      x(display, 'xdotool', ['windowfocus', window]);
    }
    // twm leaves the focus on PointerRoot, which xdotool cannot name: the keys go under the pointer.
    const focused = () => {
      const focus = spawnSync('xdotool', ['getwindowfocus'], { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8' });
      if (focus.status === 0) return focus.stdout.trim();
      if (!/focused window of 1\b/.test(focus.stderr)) return '';
      return x(display, 'xdotool', ['getmouselocation', '--shell']).match(/^WINDOW=(\d+)$/m)?.[1] ?? '';
    };
    const focusIn = async (what) => waitFor(() => {
      const focus = focused();
      return focus && x(display, 'xdotool', ['getwindowname', focus]).trim() === 'xterm reader';
    }, { what });
    await focusIn('the focus in the terminal');
    for (let round = 1; round <= 2; round++) {
      const text = `pick ${round};`;
      const log = await pickByKeys(display, program, text);
      await waitFor(() => xterm.received().endsWith(text), {
        what: `"${text}" pasted in the terminal`, timeoutMs: 30000, explain: () => `${JSON.stringify(xterm.raw())}\n${log()}`,
      });
      assert.doesNotMatch(log(), /The focus did not reach/);
      await focusIn('the focus back in the terminal');
    }
    // Enter reached the list, not the terminal's line.
    assert.doesNotMatch(xterm.raw().replace(/\x1b\[200~[^]*?\x1b\[201~/g, ''), /\r/);
  });
}

test('with every window minimized a pick restores none of them: the entry stays on the clipboard', { timeout: 300000 }, async (t) => {
  let program;
  const { display, home } = await displayAndHome(t, { stopFirst: () => program?.stop() });
  const { a, b, windows } = await windowsAAndB(t, display);
  program = await launchHidden(display, home);
  const shown = (window) => x(display, 'xwininfo', ['-id', window]).includes('IsViewable');
  // Each used in turn, then each minimized: the window manager makes none active.
  for (const window of windows) {
    x(display, 'xdotool', ['windowactivate', window]);
    await waitFor(() => active(display) === Number(window), { what: `window ${window} active`, timeoutMs: 20000 });
  }
  for (const window of windows) x(display, 'xdotool', ['windowminimize', window]);
  await waitFor(() => !windows.some(shown) && x(display, 'xprop', ['-root', '_NET_ACTIVE_WINDOW']).includes('0x0'), {
    what: 'both windows minimized and none active',
  });
  assert.deepEqual(await program.session.invoke('show_app'), { ok: true, value: null });
  await waitFor(() => visibleQuillbox(display), { what: 'Quillbox shown' });
  const log = await pick(program, 'with nothing active');
  await waitFor(() => /\[HIDE_AND_PASTE\] Paste (triggered successfully|failed)/.test(log()), { what: 'the paste', timeoutMs: 30000, explain: log });
  assert.doesNotMatch(log(), /asking the window manager/);
  assert.deepEqual(windows.map(shown), [false, false], 'both stay minimized');
  assert.deepEqual([entryText(a), entryText(b)], ['', '']);
  assert.equal(x(display, 'xclip', ['-selection', 'clipboard', '-o']), 'with nothing active');
});
