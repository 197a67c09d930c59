// On demand: how often the first Enter after the first alt+v show goes unheard. Each round starts the
// program (no automation) with a text on the clipboard, hides it with alt+v, starts the paste target
// window, shows the program with alt+v and presses Enter once the host has set the focus. The Enter is
// heard when the page logs a key line; then the first entry is pasted into the target. When it is not
// heard, a second Enter tells whether the keyboard reached the window at all. It also counts the rounds
// in which the hiding alt+v's Alt press came back from the page only after the hide (the host logs it),
// the case that used to lose the Enter. ROUNDS (default 10).
//
//   dbus-run-session -- node tests/bench/first-enter.mjs      (QUILLBOX_BINARY for another build)
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, startDisplay, startPlain, visibleQuillbox, waitFor, x } from '../e2e/harness.mjs';
import { copyToClipboard, startPasteTarget } from '../e2e/support.mjs';

const rounds = Number(process.env.ROUNDS ?? 10);
const ENTER_LINE = /\[(SEARCH|KEYBOARD)\][^\n]*Enter/;
const RETURNED = '[WINDOW] A key press the page left unhandled came back after the hide';
let unheard = 0;
let returned = 0;

const heardAfter = async (program, press) => {
  const before = program.log().length;
  x(program.display, 'xdotool', ['key', press]);
  try {
    await waitFor(() => ENTER_LINE.test(program.log().slice(before)), { timeoutMs: 3000, what: 'the Enter' });
    return true;
  } catch {
    return false;
  }
};

for (let round = 1; round <= rounds; round++) {
  const display = await startDisplay();
  const home = makeHome();
  copyToClipboard(display, `first entry ${round}`);
  await sleep(300);
  const program = Object.assign(startPlain({ display, home }), { display });
  let target;
  try {
    await waitFor(() => program.log().includes('[APP_INIT] Loading overlay hidden') && program.log().includes('Successfully registered alt+v'), {
      what: 'the program ready', timeoutMs: 60000,
    });
    await waitFor(() => visibleQuillbox(display), { what: 'the window' });
    x(display, 'xdotool', ['key', 'alt+v']);
    await waitFor(() => !visibleQuillbox(display), { what: 'the hide' });
    target = startPasteTarget(display);
    await sleep(1000);
    const before = program.log().length;
    x(display, 'xdotool', ['key', 'alt+v']);
    await waitFor(() => program.log().slice(before).includes('[WINDOW] Window focus set.'), { what: 'the show' });
    await sleep(500);
    const focus = x(display, 'xdotool', ['getwindowfocus', 'getwindowname']).trim();
    const cameBack = program.log().includes(RETURNED);
    if (cameBack) returned++;
    const pressNote = cameBack ? '; the Alt press came back after the hide' : '';
    if (await heardAfter(program, 'Return')) {
      console.log(`round ${round}: heard (keyboard focus on "${focus}")${pressNote}`);
    } else {
      unheard++;
      const second = await heardAfter(program, 'Return');
      console.log(`round ${round}: unheard (keyboard focus on "${focus}")${pressNote}; a second Enter ${second ? 'was' : 'was not'} heard`);
    }
  } finally {
    target?.stop();
    await program.stop();
    await display.stop();
    home.remove();
  }
}
console.log(`first Enter after the first show unheard in ${unheard} of ${rounds} fresh starts`);
console.log(`the hiding Alt press came back after the hide in ${returned} of ${rounds}`);
process.exit(0);
