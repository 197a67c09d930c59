// The first Enter after a show, over fresh starts: the alt+v that hides the window leaves its Alt press
// with the page, whose answer may come back only once the window is hidden. Each round starts the
// program afresh, hides it with alt+v, starts the paste target, shows the program with alt+v beside it
// and presses Enter once: the first entry must be pasted into the target. Then the same for a later
// alt+v hide and show of the same run.
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, startDisplay, startPlain, visibleQuillbox, waitFor, x } from './harness.mjs';
import { copyToClipboard, startPasteTarget } from './support.mjs';

const ROUNDS = 3;
const triggered = '[SHORTCUT] ⚡ Global shortcut triggered: alt+v';
const ignored = '[SHORTCUT] Ignoring rapid trigger';
const returned = '[WINDOW] A key press the page left unhandled came back after the hide';

const count = (text, line) => text.split(line).length - 1;
const focusName = (display) => x(display, 'xdotool', ['getwindowfocus', 'getwindowname']).trim();

test(`the first Enter after each alt+v show pastes the first entry, in each of ${ROUNDS} fresh starts`, async (t) => {
  let handedBack = 0;
  for (let round = 1; round <= ROUNDS; round++) {
    const display = await startDisplay();
    const home = makeHome();
    const text = `first entry ${round} of ${process.pid}`;
    let program;
    let target;
    try {
      copyToClipboard(display, text);
      await waitFor(() => x(display, 'xclip', ['-selection', 'clipboard', '-o']) === text, { what: 'the clipboard' });
      program = startPlain({ display, home });
      const tail = () => `round ${round}, the program's log from its end:\n${program.log().slice(-4000)}`;
      await waitFor(() => program.log().includes('[APP_INIT] Loading overlay hidden')
        && program.log().includes('Successfully registered alt+v'), { what: 'the program ready', timeoutMs: 60000, explain: tail });
      await waitFor(() => visibleQuillbox(display) && focusName(display) === 'Quillbox', { what: 'the focused window', explain: tail });

      // alt+v until the program acts on it (twice at most): a synthetic key lost on a loaded machine is
      // not the program's fault.
      const accepted = () => count(program.log(), triggered) - count(program.log(), ignored);
      const toggle = async () => {
        for (let attempt = 0; ; attempt++) {
          await sleep(300);  // past the hot key's 200 ms and the toggle's 150 ms rules
          const heard = accepted();
          x(display, 'xdotool', ['key', 'alt+v']);
          try {
            return await waitFor(() => accepted() > heard, { timeoutMs: 3000, what: 'the trigger' });
          } catch (error) {
            if (attempt === 1) throw new Error(`${error.message}\n${tail()}`);
          }
        }
      };

      const shown = async () => {
        const at = program.log().length;
        await toggle();
        await waitFor(() => program.log().slice(at).includes('[WINDOW] Window focus set.')
          && visibleQuillbox(display) && focusName(display) === 'Quillbox', { what: 'the show', explain: tail });
      };
      const hidden = async () => {
        await toggle();
        await waitFor(() => !visibleQuillbox(display), { what: 'the hide', explain: tail });
      };
      // One Enter only: a second one would hide the fault. The target's field gains the entry each time.
      const pastes = async (times) => {
        x(display, 'xdotool', ['key', 'Return']);
        await waitFor(() => target.output().includes(`text: ${text.repeat(times)}\n`), {
          what: `paste ${times} of the first entry into the target in round ${round}`, explain: tail,
        });
      };

      await hidden();
      target = startPasteTarget(display);
      await waitFor(() => target.output().includes('focused') && focusName(display) === 'Paste target', {
        what: 'the paste target focused', explain: tail,
      });
      await shown();
      await pastes(1);

      // A later show of the same run: shown, hidden with alt+v again, shown.
      await shown();
      await hidden();
      await shown();
      await pastes(2);
      handedBack += count(program.log(), returned);
    } finally {
      target?.stop();
      await program?.stop();
      await display.stop();
      home.remove();
    }
  }
  // How often the hiding alt+v's press came back after the hide: the case this test is about.
  t.diagnostic(`a key press came back after an alt+v hide ${handedBack} times in ${ROUNDS} rounds of two hides`);
});
