// The first Enter after a show. Over fresh starts: the alt+v that hides the window leaves its Alt press
// with the page, whose answer may come back only once the window is hidden. Each round starts the
// program afresh, hides it with alt+v, starts the paste target, shows the program with alt+v beside it
// and presses Enter once: the first entry must be pasted into the target. Then the same for a later
// alt+v hide and show of the same run. And over several copies in one run: whatever was picked before,
// the Enter of each show, by the hot key or by the tray, pastes the copy just made.
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, startDisplay, startPlain, visibleQuillbox, waitFor, x } from './harness.mjs';
import { clickTrayItem, copyToClipboard, startPasteTarget, startSessionBus, trayMenu } from './support.mjs';

const ROUNDS = 3;
const triggered = '[SHORTCUT] ⚡ Global shortcut triggered: alt+v';
const ignored = '[SHORTCUT] Ignoring rapid trigger';
const returned = '[WINDOW] A key press the page left unhandled came back after the hide';
const added = '[CLIPBOARD_EVENTS] Added clipboard entry:';

const count = (text, line) => text.split(line).length - 1;
const focusName = (display) => x(display, 'xdotool', ['getwindowfocus', 'getwindowname']).trim();

/** The program started and its window focused; `tail()` is the end of its log, for failures. */
async function startReady({ display, home, env = {}, what }) {
  const program = startPlain({ display, home, env });
  const tail = () => `${what}, the program's log from its end:\n${program.log().slice(-4000)}`;
  await waitFor(() => program.log().includes('[APP_INIT] Loading overlay hidden')
    && program.log().includes('Successfully registered alt+v'), { what: 'the program ready', timeoutMs: 60000, explain: tail });
  await waitFor(() => visibleQuillbox(display) && focusName(display) === 'Quillbox', { what: 'the focused window', explain: tail });
  return { program, tail };
}

/** Shows and hides the window with alt+v, as a person types it, and with the tray's Show/Hide. */
function windowToggles(display, program, tail, tray) {
  // alt+v until the program acts on it (twice at most): a synthetic key lost on a loaded machine is
  // not the program's fault.
  const accepted = () => count(program.log(), triggered) - count(program.log(), ignored);
  const hotKey = async () => {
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
  const trayItem = async () => {
    await sleep(300);  // past the toggle's 150 ms rule
    const item = tray.menu.items.find((i) => i.label === 'Show/Hide');
    clickTrayItem(tray.bus, tray.menu, item);
  };
  const toggle = (by) => (by === 'tray' ? trayItem() : hotKey());
  return {
    async shown(by = 'hot key') {
      const at = program.log().length;
      await toggle(by);
      await waitFor(() => program.log().slice(at).includes('[WINDOW] Window focus set.')
        && visibleQuillbox(display) && focusName(display) === 'Quillbox', { what: `the show by the ${by}`, explain: tail });
    },
    async hidden(by = 'hot key') {
      await toggle(by);
      await waitFor(() => !visibleQuillbox(display), { what: `the hide by the ${by}`, explain: tail });
    },
  };
}

async function targetFocused(display, target, tail) {
  await waitFor(() => target.output().includes('focused') && focusName(display) === 'Paste target', {
    what: 'the paste target focused', explain: tail,
  });
}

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
      let tail;
      ({ program, tail } = await startReady({ display, home, what: `round ${round}` }));
      const { shown, hidden } = windowToggles(display, program, tail);
      // One Enter only: a second one would hide the fault. The target's field gains the entry each time.
      const pastes = async (times) => {
        x(display, 'xdotool', ['key', 'Return']);
        await waitFor(() => target.output().includes(`text: ${text.repeat(times)}\n`), {
          what: `paste ${times} of the first entry into the target in round ${round}`, explain: tail,
        });
      };

      await hidden();
      target = startPasteTarget(display);
      await targetFocused(display, target, tail);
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

test('after a pick, the Enter of the next show pastes the newest copy, shown by the hot key or the tray', async () => {
  const display = await startDisplay();
  const home = makeHome();
  const bus = await startSessionBus(home);
  let program;
  let target;
  try {
    let tail;
    ({ program, tail } = await startReady({ display, home, env: { DBUS_SESSION_BUS_ADDRESS: bus.address }, what: 'one run' }));
    const menu = await waitFor(() => trayMenu(bus), { what: 'the tray menu on the bus' });
    const { shown, hidden } = windowToggles(display, program, tail, { bus, menu });
    await hidden();
    target = startPasteTarget(display);
    await targetFocused(display, target, tail);

    // Each Enter hides the window and pastes into the target, whose field gains each text in turn.
    let field = '';
    for (const [index, by] of ['hot key', 'hot key', 'tray', 'hot key', 'tray'].entries()) {
      const text = `copy ${index + 1} of ${process.pid};`;
      const before = count(program.log(), added);
      copyToClipboard(display, text);
      await waitFor(() => count(program.log(), added) > before, { what: `the capture of ${text}`, explain: tail });
      await shown(by);
      x(display, 'xdotool', ['key', 'Return']);
      field += text;
      await waitFor(() => target.output().includes(`text: ${field}\n`), {
        what: `${text} pasted after the show by the ${by}`,
        explain: () => `the target's last field: ${target.output().split('\n').filter((l) => l.startsWith('text: ')).at(-1)}\n${tail()}`,
      });
      await waitFor(() => !visibleQuillbox(display), { what: 'the hide of the paste', explain: tail });
      await targetFocused(display, target, tail);
    }
  } finally {
    target?.stop();
    await program?.stop();
    bus.stop();
    await display.stop();
    home.remove();
  }
});
