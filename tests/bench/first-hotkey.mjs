// On demand: how often the first alt+v after a start goes unheard. Each round starts the program,
// presses alt+v once as soon as the hot key is registered, and looks for the trigger line.
// ROUNDS (default 50).
import { makeHome, startDisplay, startPlain, waitFor, x } from '../e2e/harness.mjs';

const rounds = Number(process.env.ROUNDS ?? 50);
const registered = '[SHORTCUT] ✅ Successfully registered alt+v';
const triggered = '[SHORTCUT] ⚡ Global shortcut triggered: alt+v';
let missed = 0;
for (let round = 1; round <= rounds; round++) {
  const display = await startDisplay();
  const home = makeHome();
  const program = startPlain({ display, home });
  try {
    await waitFor(() => program.log().includes(registered), { what: 'the hot key', timeoutMs: 20000 });
    x(display, 'xdotool', ['key', 'alt+v']);
    try {
      await waitFor(() => program.log().includes(triggered), { what: 'the trigger', timeoutMs: 3000 });
    } catch {
      missed++;
      console.log(`round ${round}: the first press went unheard`);
    }
  } finally {
    await program.stop();
    await display.stop();
    home.remove();
  }
}
console.log(`first press unheard in ${missed} of ${rounds} starts`);
process.exit(0);
