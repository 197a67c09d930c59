import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { plainProgram, screenshot, track, visibleQuillbox, waitFor, x } from './harness.mjs';
import { selectionOwner } from './support.mjs';

const setupLines = [
  'Starting application',
  '[STARTUP] === APP SETUP STARTED ===',
  '[STARTUP] Main window found - checking visibility...',
  /^\[STARTUP\] Window visibility status: (true|false)$/,
  '[STARTUP] Performing full window activation before shortcuts...',
  '[WINDOW] Window focused during startup.',
  '[WINDOW] Window always_on_top set during startup.',
  '[STARTUP] Window activation complete - ready for shortcuts',
  '[STARTUP] Setting up desktop-only features (tray + shortcuts)...',
  '[TRAY] Creating tray menu items...',
  '[TRAY] Tray menu items created successfully',
  '[TRAY] Building tray menu...',
  '[TRAY] Tray menu built successfully',
  '[TRAY] Creating tray icon...',
  '[TRAY] Tray icon created successfully',
  '[SHORTCUT] === STARTING GLOBAL SHORTCUTS REGISTRATION ===',
  '[SHORTCUT] Got shortcut manager successfully',
  '[SHORTCUT] Attempting to register alt+v...',
  '[SHORTCUT] ✅ Successfully registered alt+v (show/hide toggle)',
  '[SHORTCUT] === GLOBAL SHORTCUTS REGISTRATION COMPLETED ===',
  '[STARTUP] Desktop features setup completed',
  '[STARTUP] === APP SETUP COMPLETED SUCCESSFULLY ===',
  '[STARTUP] App is now ready - global shortcuts should be active',
  '[DEEP_LINK] Deep link handler initialized',
];

// What a start may not print: toolkit assertions and X errors read as faults.
const faultLines = (text) => text.split('\n').filter((line) => /CRITICAL \*\*|X error|extension error/.test(line));

test('start-up writes the setup lines in order and the window shows the page, and no fault', async (t) => {
  // A plain tray (XEmbed) on the display: embedding the tray icon is where a start printed an assertion.
  const { display, home, program } = await plainProgram(t, {
    async prepare(_home, display) {
      const tray = track(spawn('trayer', [], { env: { ...process.env, DISPLAY: display.display }, stdio: 'ignore' }));
      t.after(() => tray.kill('SIGTERM'));
      await waitFor(() => selectionOwner(display, '_NET_SYSTEM_TRAY_S0') > 0, { what: 'the plain tray' });
    },
  });

  // The watcher writes its first line from its own thread, so only its presence is fixed.
  await waitFor(
    () => program.log().includes('[DEEP_LINK] Deep link handler initialized') &&
      program.log().includes('[CLIPBOARD_POLLER] Polling started'),
    { timeoutMs: 20000, what: 'the end of setup in Quillbox.log', explain: () => program.log() },
  );
  const messages = program
    .log()
    .split('\n')
    .filter(Boolean)
    .map((line) => line.replace(/^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[[A-Z]+\]\[[a-z_:]+\] /, ''));
  let at = -1;
  for (const line of setupLines) {
    const found = messages.findIndex((m, i) => i > at && (line instanceof RegExp ? line.test(m) : m === line));
    assert.ok(found > at, `"${line}" after line ${at} of the log:\n${messages.join('\n')}`);
    at = found;
  }

  // The page starts: it sends the stored (here the initial) polling interval and removes its overlay.
  await waitFor(() => program.log().includes('[MAIN] Application startup complete'), {
    timeoutMs: 20000,
    what: 'the page start-up',
    explain: () => program.log(),
  });
  const log = program.log();
  assert.ok(log.includes('[APP_INIT] Initialized polling interval to 2000ms'), log);
  assert.ok(log.includes('[APP_INIT] Loading overlay hidden'), log);
  assert.ok(log.indexOf('[APP_INIT] Loading overlay hidden') < log.indexOf('[MAIN] Application startup complete'));

  // The window is mapped with the page drawn: its pixels are not all one colour.
  const id = await waitFor(() => visibleQuillbox(display), {
    what: 'the Quillbox window',
  });
  const geometry = x(display, 'xdotool', ['getwindowgeometry', id]);
  assert.match(geometry, /Geometry: 800x600/);
  await waitFor(
    () => {
      const file = screenshot(display, `${home.root}/shot.png`);
      const colours = x(display, 'convert', [file, '-crop', '800x600+0+0', '-format', '%k', 'info:']);
      return Number(colours) > 2;
    },
    { timeoutMs: 15000, what: 'the page to be drawn' },
  );
  assert.deepEqual(faultLines(program.stderr()), [], program.stderr());
  assert.deepEqual(faultLines(program.log()), []);
});
