// A dialog of the program stays above the window it blocks, under openbox too: the store notice over
// the always-on-top main window, after the window was hidden and shown again (the dialog beneath it
// let no click reach either). Real dialogs here, not scripted ones.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, startDisplay, visibleQuillbox, waitFor, x } from './harness.mjs';
import { pressHotKey, windowIs } from './support.mjs';

const NOTICE_TITLE = 'Stored data could not be read';

// The managed windows from the bottom of the stack to its top, each with its name.
function stacking(display) {
  const ids = x(display, 'xprop', ['-root', '_NET_CLIENT_LIST_STACKING']).split('#')[1]?.split(',') ?? [];
  return ids.map((id) => id.trim()).filter(Boolean).map((id) => {
    const name = x(display, 'xprop', ['-id', id, 'WM_NAME']).match(/= "(.*)"/)?.[1] ?? '';
    return { id: Number(id), name };
  });
}

// The program under openbox with a store file it cannot read, once its store notice is up: answers
// the display, the program and the main window's id.
async function programWithNotice(t) {
  const display = await startDisplay({ windowManager: true });
  const home = makeHome();
  mkdirSync(home.dataDir, { recursive: true });
  writeFileSync(join(home.dataDir, 'app-store.json'), '{ not json');
  const program = await launch({ display, home });
  t.after(async () => {
    await program.stop();
    await display.stop();
    home.remove();
  });
  const main = Number(await waitFor(() => visibleQuillbox(display), { what: 'the Quillbox window', timeoutMs: 60000 }));
  await waitFor(() => stacking(display).some(({ name }) => name === NOTICE_TITLE), { what: 'the store notice', timeoutMs: 60000 });
  return { display, program, main };
}

test('the store notice stays above the always-on-top main window as alt+v hides and shows it', async (t) => {
  const { display, program, main } = await programWithNotice(t);
  const order = () => {
    const names = stacking(display).map(({ id, name }) => (id === main ? 'main' : name));
    return names.filter((name) => name === 'main' || name === NOTICE_TITLE);
  };
  assert.deepEqual(order(), ['main', NOTICE_TITLE]);
  for (let round = 0; round < 3; round++) {
    await pressHotKey(display, program, windowIs(display, false), { what: `round ${round}: the window to hide` });
    await pressHotKey(display, program, windowIs(display, true), { what: `round ${round}: the window to show`, explain: () => program.log().split('\n').filter((l) => /WINDOW|SHORTCUT|APP\]/.test(l)).slice(-15).join('\n') });
    await waitFor(() => order().join() === ['main', NOTICE_TITLE].join(), {
      what: `round ${round}: the notice above the main window`,
      explain: () => JSON.stringify(order()),
    });
  }
  // The notice takes the keys and answers them: it closes, and the window is the user's again.
  const notice = stacking(display).find(({ name }) => name === NOTICE_TITLE).id;
  x(display, 'xdotool', ['windowactivate', '--sync', String(notice), 'key', 'Return']);
  await waitFor(() => !stacking(display).some(({ name }) => name === NOTICE_TITLE), { what: 'the notice to close' });
});

// The window manager has acted on what came before once it has acted on a change of the window's name,
// which it answers with the name it shows (_NET_WM_VISIBLE_NAME): its events are taken in order.
async function windowManagerCaughtUp(display, id, round) {
  const probe = `${NOTICE_TITLE} (${round})`;
  x(display, 'xdotool', ['set_window', '--name', probe, String(id)]);
  await waitFor(() => x(display, 'xprop', ['-id', String(id), '_NET_WM_VISIBLE_NAME']).includes(`"${probe}"`), {
    what: `round ${round}: the window manager to take the notice's new name`,
  });
}

test('the store notice stays above the main window when it is clicked after alt+v hid and showed it', async (t) => {
  const { display, program, main } = await programWithNotice(t);
  const notice = stacking(display).find(({ name }) => name === NOTICE_TITLE).id;
  const order = () => stacking(display).map(({ id }) => (id === main ? 'main' : id === notice ? 'notice' : null)).filter(Boolean);
  for (let round = 0; round < 3; round++) {
    await pressHotKey(display, program, windowIs(display, false), { what: `round ${round}: the window to hide` });
    await pressHotKey(display, program, windowIs(display, true), { what: `round ${round}: the window to show` });
    await waitFor(() => order().join() === 'main,notice', { what: `round ${round}: the notice above the shown window`, explain: () => JSON.stringify(order()) });
    // A click on the window's corner, outside the notice: the window manager raises what was clicked.
    x(display, 'xdotool', ['mousemove', '--window', String(main), '4', '4', 'click', '1']);
    await windowManagerCaughtUp(display, notice, round);
    assert.deepEqual(order(), ['main', 'notice'], `round ${round}: the notice above the clicked window`);
  }
  x(display, 'xdotool', ['windowactivate', '--sync', String(notice), 'key', 'Return']);
  await waitFor(() => !stacking(display).some(({ id }) => id === notice), { what: 'the notice to close' });
});
