// The helpers that send a key through the X server send it once: again only when the server gave it
// to nobody or to another client, never when the program got it and is slow to act on it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { countLines, plainProgram, signalOwnProcess, track, waitFor } from './harness.mjs';
import { deliveredToProgram } from './deliveries.mjs';
import { isHotKeyPress, pressHotKey, windowIs } from './support.mjs';

const REGISTERED = '[SHORTCUT] ✅ Successfully registered alt+v';

async function readyProgram(t) {
  const run = await plainProgram(t);
  await waitFor(() => run.program.log().includes(REGISTERED), { what: 'the hot key', timeoutMs: 60000, explain: run.program.log });
  await waitFor(windowIs(run.display, true), { what: 'the window at start', timeoutMs: 60000 });
  // Recorded from here on.
  assert.deepEqual(await deliveredToProgram(run.display, isHotKeyPress), []);
  return run;
}

// Holds the keyboard until it has taken one press of v, then lets go: that press reaches nobody else.
const GRAB_ONE_V = `
import ctypes, sys
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
for name in ('XNextEvent', 'XUngrabKeyboard', 'XSync'):
    getattr(x, name).argtypes = [ctypes.c_void_p, ctypes.c_void_p if name == 'XNextEvent' else ctypes.c_ulong]
d = x.XOpenDisplay(None)
v = x.XKeysymToKeycode(d, x.XStringToKeysym(b'v'))
if x.XGrabKeyboard(d, x.XDefaultRootWindow(d), 0, 1, 1, 0) != 0:
    sys.exit('no grab')
x.XSync(d, 0)
print('grabbed', flush=True)
event = (ctypes.c_ubyte * 192)()
while True:
    x.XNextEvent(d, event)
    # XKeyEvent: type (int) first, its keycode at offset 84 on 64-bit.
    if int.from_bytes(bytes(event[0:4]), 'little') == 2 and int.from_bytes(bytes(event[84:88]), 'little') == v:
        break
x.XUngrabKeyboard(d, 0)
x.XSync(d, 0)
print('let go', flush=True)
`;

test('alt+v is pressed once when the program is slow to act on it', async (t) => {
  const { display, program } = await readyProgram(t);
  // Stopped, the program takes no event for a while: the press reaches it and waits in its queue.
  assert.ok(signalOwnProcess(program.child.pid, 'SIGSTOP'));
  const resume = setTimeout(() => signalOwnProcess(program.child.pid, 'SIGCONT'), 5000);
  t.after(() => {
    clearTimeout(resume);
    signalOwnProcess(program.child.pid, 'SIGCONT');
  });
  await pressHotKey(display, program, windowIs(display, false), { what: 'the window to hide' });
  assert.equal((await deliveredToProgram(display, isHotKeyPress)).length, 1, 'the program was sent one press');
  await waitFor(() => countLines(program.log(), '[SHORTCUT] ⚡ Global shortcut triggered: alt+v') === 1, { what: 'the press heard' });
});

test('alt+v is pressed again when another client took the first press', async (t) => {
  const { display, program } = await readyProgram(t);
  const grabber = track(spawn('python3', ['-c', GRAB_ONE_V], { env: { ...process.env, DISPLAY: display.display }, stdio: ['ignore', 'pipe', 'inherit'] }));
  let said = '';
  grabber.stdout.on('data', (d) => (said += d));
  t.after(() => grabber.kill('SIGKILL'));
  await waitFor(() => said.includes('grabbed'), { what: 'the keyboard grab', timeoutMs: 30000 });
  await pressHotKey(display, program, windowIs(display, false), { what: 'the window to hide' });
  assert.match(said, /let go/, 'the grabbing client took a press');
  assert.equal((await deliveredToProgram(display, isHotKeyPress)).length, 1, 'the program was sent one press');
  assert.equal(countLines(program.log(), '[SHORTCUT] ⚡ Global shortcut triggered: alt+v'), 1);
});
