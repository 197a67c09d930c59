// The toggle, the window-state file and the paste automation in the running program, under a window
// manager (focus, minimize and keep-above need one).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { displayAndHome, launch, makeHome, startDisplay, track, visibleQuillbox, waitFor, x } from './harness.mjs';
import { activeWindowName, copyToClipboard, startPasteTarget } from './support.mjs';

// Puts the text on the CLIPBOARD selection and waits until another program reads it back.
async function setClipboard(display, text) {
  copyToClipboard(display, text);
  await waitFor(() => x(display, 'xclip', ['-selection', 'clipboard', '-o']) === text, { what: 'the clipboard' });
}

function wmState(display, id) {
  return x(display, 'xprop', ['-id', id, 'WM_STATE']);
}

test('hide_and_paste hides Quillbox and pastes the clipboard into the window that had the focus', async (t) => {
  const display = await startDisplay();
  const home = makeHome();
  const target = startPasteTarget(display, 'Paste target');
  let program;
  t.after(async () => {
    await program?.stop();
    target.stop();
    await display.stop();
    home.remove();
  });

  await waitFor(() => target.output().includes('focused'), { what: 'the target window to take the focus' });
  program = await launch({ display, home });
  // Quillbox comes up focused and kept on top; the target had the focus before it.
  await waitFor(() => activeWindowName(display) === 'Quillbox', { what: 'Quillbox to be the active window' });

  const text = `pasted by quillbox ${process.pid}`;
  await setClipboard(display, text);
  assert.deepEqual(await program.session.invoke('hide_and_paste'), { ok: true, value: null });

  await waitFor(() => target.output().includes(`text: ${text}\n`), { what: 'the paste in the target window' });
  assert.equal(visibleQuillbox(display), '');
  assert.equal(activeWindowName(display), 'Paste target');
  const log = program.log();
  assert.match(log, /\[HIDE_AND_PASTE\] Window confirmed hidden after \d+ms/);
  assert.ok(log.includes('[NATIVE_PASTE] Linux paste triggered successfully via XTest'), log);
  assert.ok(log.includes('[HIDE_AND_PASTE] Paste triggered successfully - sequence complete'), log);
  // The page's call answered before the wait ended: the command line comes before the confirmation.
  assert.ok(log.indexOf('spawning verification thread') < log.indexOf('Window confirmed hidden'));
});

test('the toggle brings back a minimized window, saves the state before it hides, and a restart restores it', async (t) => {
  let program;
  const { display, home } = await displayAndHome(t, { stopFirst: () => program?.stop() });

  program = await launch({ display, home });
  const id = await waitFor(() => visibleQuillbox(display), { what: 'the Quillbox window' });

  x(display, 'xdotool', ['windowminimize', id]);
  await waitFor(() => wmState(display, id).includes('Iconic'), { what: 'the window to be minimized' });
  assert.deepEqual(await program.session.invoke('handle_tray_toggle_window'), { ok: true, value: null });
  await waitFor(() => wmState(display, id).includes('Normal') && visibleQuillbox(display) === id, {
    what: 'the minimized window to come back',
  });
  assert.match(program.log(), /\[WINDOW\] Showing window \(minimized=true, hidden=(true|false), recently_activated=false\)/);

  x(display, 'xdotool', ['windowsize', id, '640', '480']);
  x(display, 'xdotool', ['windowmove', id, '150', '120']);
  await waitFor(() => /Geometry: 640x480/.test(x(display, 'xdotool', ['getwindowgeometry', id])), {
    what: 'the new size',
  });
  await sleep(300);  // past the toggle's 150 ms rule
  assert.deepEqual(await program.session.invoke('handle_tray_toggle_window'), { ok: true, value: null });
  await waitFor(() => visibleQuillbox(display) === '', { what: 'the window to hide' });
  assert.ok(program.log().includes('[APP] Application hidden successfully via window.hide().'));

  const file = join(home.configDir, '.window-state.json');
  assert.ok(existsSync(file), 'the window-state file');
  const saved = JSON.parse(readFileSync(file, 'utf8')).main;
  assert.equal(saved.width, 640);
  assert.equal(saved.height, 480);
  assert.equal(saved.visible, true);  // saved while still shown
  assert.equal(saved.decorated, false);
  assert.equal(saved.maximized, false);
  assert.equal(saved.fullscreen, false);
  const position = x(display, 'xdotool', ['getwindowgeometry', id]).match(/Position: (\d+),(\d+)/);

  await program.stop();
  program = await launch({ display, home });
  const again = await waitFor(() => visibleQuillbox(display), { what: 'the restarted window' });
  await waitFor(() => /Geometry: 640x480/.test(x(display, 'xdotool', ['getwindowgeometry', again])), {
    what: 'the restored size',
  });
  const restored = x(display, 'xdotool', ['getwindowgeometry', again]).match(/Position: (\d+),(\d+)/);
  assert.deepEqual(restored.slice(1), position.slice(1));
  assert.ok(program.log().includes('[WINDOW_STATE] Window state restored during startup.'));
});

test('without the XTEST extension the paste fails with its text in the log, and the command still answers null', async (t) => {
  let number = 300 + Math.floor(Math.random() * 300);
  while (existsSync(`/tmp/.X${number}-lock`) || existsSync(`/tmp/.X11-unix/X${number}`)) number++;
  const xvfb = track(spawn('Xvfb', [`:${number}`, '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-extension', 'XTEST'], {
    stdio: 'ignore',
  }));
  const home = makeHome();
  let program;
  t.after(async () => {
    await program?.stop();
    xvfb.kill('SIGTERM');
    home.remove();
  });
  await waitFor(() => existsSync(`/tmp/.X11-unix/X${number}`), { what: 'Xvfb' });

  program = await launch({ display: { display: `:${number}` }, home });
  assert.deepEqual(await program.session.invoke('native_paste'), { ok: true, value: null });
  const failure =
    '[NATIVE_PASTE] Failed to send paste shortcut: XTest is not available: the X server has no XTEST extension';
  await waitFor(() => program.log().includes(failure), { what: 'the failure line' });
  assert.ok(!program.log().includes('[NATIVE_PASTE] Linux paste triggered successfully via XTest'));
});

test('an unreadable window-state file is a logged failure at start and before a hide, and stays as it is', async (t) => {
  let program;
  const { display, home } = await displayAndHome(t, { stopFirst: () => program?.stop() });
  const file = join(home.configDir, '.window-state.json');
  mkdirSync(home.configDir, { recursive: true });
  writeFileSync(file, '{"main": {"width": 64');

  program = await launch({ display, home });
  await waitFor(() => visibleQuillbox(display), { what: 'the Quillbox window' });
  assert.match(
    program.log(),
    /\[ERROR\]\[quillbox_lib\] \[WINDOW_STATE\] Failed to restore window state during startup: cannot read the window state in .*\.window-state\.json: /,
  );
  // The start-up activation stores no activation time: the first toggle hides.
  assert.deepEqual(await program.session.invoke('handle_tray_toggle_window'), { ok: true, value: null });
  await waitFor(() => visibleQuillbox(display) === '', { what: 'the window to hide all the same' });
  assert.match(program.log(), /\[WINDOW_STATE\] Failed to save window state before hiding: .*\(left as it is\)/);
  assert.equal(readFileSync(file, 'utf8'), '{"main": {"width": 64');
});

test('a hide and show, and a restart, put the window back exactly where the user left it', async (t) => {
  let program;
  const { display, home } = await displayAndHome(t, { stopFirst: () => program?.stop() });
  // Where the X server has the window's own area (inside any frame), as another program sees it.
  const where = (id) => {
    const info = x(display, 'xwininfo', ['-id', id]);
    return [Number(info.match(/Absolute upper-left X:\s+(-?\d+)/)[1]), Number(info.match(/Absolute upper-left Y:\s+(-?\d+)/)[1])];
  };
  const toggle = async (shown) => {
    await sleep(300);  // past the toggle's 150 ms rule
    assert.deepEqual(await program.session.invoke('handle_tray_toggle_window'), { ok: true, value: null });
    await waitFor(() => (visibleQuillbox(display) !== '') === shown, {
      what: shown ? 'the window to show' : 'the window to hide',
    });
  };

  program = await launch({ display, home });
  const id = await waitFor(() => visibleQuillbox(display), { what: 'the Quillbox window' });
  x(display, 'xdotool', ['windowmove', id, '200', '100']);
  await waitFor(() => where(id).join() === '200,100', { what: 'the window at 200,100', explain: () => where(id).join() });
  for (let round = 1; round <= 2; round++) {
    await toggle(false);
    await toggle(true);
    await sleep(300);  // a window manager's late move would show by now
    assert.deepEqual(where(id), [200, 100], `after hide and show ${round}`);
  }

  await toggle(false);
  await program.stop();
  program = await launch({ display, home });
  const again = await waitFor(() => visibleQuillbox(display), { what: 'the restarted window' });
  await sleep(300);
  assert.deepEqual(where(again), [200, 100], 'after a restart');
  await toggle(false);
  await toggle(true);
  await sleep(300);
  assert.deepEqual(where(again), [200, 100], 'after a hide and show of the restarted window');
});

test('alt+v brings the window left open on another desktop to the desktop the person is on', async (t) => {
  let program;
  const { display, home } = await displayAndHome(t, { stopFirst: () => program?.stop() });
  const desktop = () => x(display, 'xdotool', ['get_desktop']).trim();
  x(display, 'xdotool', ['set_num_desktops', '2']);
  await waitFor(() => x(display, 'xdotool', ['get_num_desktops']).trim() === '2', { what: 'two desktops' });

  program = await launch({ display, home });
  await waitFor(() => program.log().includes('[SHORTCUT] ✅ Successfully registered alt+v'), { what: 'the hot key' });
  const id = await waitFor(() => visibleQuillbox(display), { what: 'the Quillbox window' });
  await waitFor(() => x(display, 'xdotool', ['get_desktop_for_window', id]).trim() === '0', { what: 'the window on desktop 1' });
  x(display, 'xdotool', ['set_desktop', '1']);
  await waitFor(() => desktop() === '1' && visibleQuillbox(display) === '', { what: 'desktop 2 without the window' });

  // A synthetic key the X server drops on a loaded machine is pressed again.
  for (let attempt = 0; !visibleQuillbox(display); attempt++) {
    assert.ok(attempt < 3, `the window did not come to desktop 2:\n${program.log().slice(-3000)}`);
    x(display, 'xdotool', ['key', 'alt+v']);
    await waitFor(() => visibleQuillbox(display), { what: 'the window on desktop 2', timeoutMs: 5000 }).catch(() => {});
  }
  assert.equal(desktop(), '1', 'the person stays on desktop 2');
  assert.equal(x(display, 'xdotool', ['get_desktop_for_window', id]).trim(), '1');
  await waitFor(() => activeWindowName(display) === 'Quillbox', { what: 'the window active on desktop 2' });
  assert.doesNotMatch(x(display, 'xprop', ['-id', id, '_NET_WM_STATE']), /DEMANDS_ATTENTION/);
});
