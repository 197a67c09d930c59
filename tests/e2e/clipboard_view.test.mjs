// The clipboard view in the running program: what other programs copy appears, a click or Enter
// pastes the entry into the window in front, a pin survives a restart, and a drag in the pinned
// section reorders it without pasting.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { displayAndHome, launch, makeHome, startDisplay, visibleQuillbox, waitFor, x } from './harness.mjs';
import { activeWindowName, click, copyToClipboard, DRAG_BOUND_SCRIPT, encodePng, entryAction, seedStoreFile, startPasteTarget, storedState } from './support.mjs';

function png(width, height) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let i = 0; i < width; i++) row.set([(i * 5) & 0xff, (y * 9) & 0xff, 200], 1 + i * 3);
    rows.push(row);
  }
  return encodePng(width, height, Buffer.concat(rows), 2);
}

// The ids of the entries drawn in a section, in order.
const sectionIds = (page, section) =>
  page.execute(
    `return [...document.querySelectorAll('[data-section="${section}"] + .entries-list > .clipboard-entry')].map((el) => el.id);`,
  );

const entryIdWithText = (page, text) =>
  page.execute(
    'return [...document.querySelectorAll(".clipboard-entry")].find((el) => el.querySelector("p")?.textContent === arguments[0])?.id ?? null;',
    [text],
  );

async function waitForEntry(page, text) {
  let id = null;
  await waitFor(async () => (id = await entryIdWithText(page, text)) !== null, { what: `an entry for "${text}"` });
  return id;
}

// The page once its start-up is done, polling the clipboard every 100 ms.
async function startedPage(program) {
  const page = program.session;
  await waitFor(() => page.execute('return !document.getElementById("loading-overlay");'), { what: 'start-up' });
  await page.invoke('set_polling_interval', { intervalMs: 100 });
  return page;
}

async function showWindow(program, display) {
  await program.session.invoke('show_app');
  await waitFor(() => activeWindowName(display) === 'Quillbox', { what: 'Quillbox to be the active window' });
}

function storedPinned(home) {
  return storedState(home, 'session-clipboard-store').entries;
}

test('copied text appears; a click and Enter paste an entry into the window in front and hide Quillbox', async (t) => {
  const display = await startDisplay();
  const home = makeHome();
  const target = startPasteTarget(display);
  let program;
  t.after(async () => {
    await program?.stop();
    target.stop();
    await display.stop();
    home.remove();
  });

  await waitFor(() => target.output().includes('focused'), { what: 'the target window to take the focus' });
  program = await launch({ display, home });
  const page = await startedPage(program);

  const first = `first copied ${process.pid}`;
  const second = `second copied ${process.pid}`;
  copyToClipboard(display, first);
  const firstId = await waitForEntry(page, first);
  copyToClipboard(display, second);
  await waitForEntry(page, second);
  assert.deepEqual((await sectionIds(page, 'history')).length, 2);

  // A click on the older text: it goes to the clipboard, the window hides, the target receives it.
  await click(page, `#${firstId} p`);
  await waitFor(() => target.output().includes(`text: ${first}\n`), { what: 'the paste of the clicked entry' });
  assert.equal(visibleQuillbox(display), '');
  assert.equal(activeWindowName(display), 'Paste target');
  assert.equal(x(display, 'xclip', ['-selection', 'clipboard', '-o']), first);

  // Enter on a focused entry does the same.
  await showWindow(program, display);
  const secondId = await entryIdWithText(page, second);
  await page.execute('document.getElementById(arguments[0]).focus();', [secondId]);
  await page.request('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE007' }, { type: 'keyUp', value: '\uE007' }] }],
  });
  // The target's field already holds the first paste; the second lands after it.
  await waitFor(() => target.output().includes(`text: ${first}${second}\n`), {
    what: 'the paste of the entry Enter selected',
    explain: () => program.log().split('\n').filter((line) => /KEYBOARD|HIDE_AND_PASTE|SHOW|SEARCH/.test(line)).slice(-12).join('\n'),
  });
  assert.equal(visibleQuillbox(display), '');
  // The click's log line names the element and the length of its text, never the text.
  const clickLines = program.log().split('\n').filter((line) => line.includes('[CLICK] Click event'));
  assert.ok(clickLines.length > 0);
  assert.deepEqual(clickLines.filter((line) => line.includes('first copied')), []);
});

test('a pinned entry stays pinned after a restart, and a drag reorders the pinned section without pasting', async (t) => {
  let program;
  const { display, home } = await displayAndHome(t, { stopFirst: () => program?.stop() });

  mkdirSync(home.dataDir, { recursive: true });
  const seeded = ['alpha', 'bravo', 'charlie'].map((word, i) => ({
    id: `00000000-0000-4000-8000-00000000000${i}`,
    timestamp: 1_700_000_000_000 - i,
    content: `${word} pinned`,
    contentType: 'text',
    pinned: true,
    obscured: false,
    metadata: {},
  }));
  seedStoreFile(home, { 'session-clipboard-store': { state: { entries: seeded }, version: 0 } });

  program = await launch({ display, home });
  let page = await startedPage(program);
  const text = `pin me ${process.pid}`;
  copyToClipboard(display, text);
  const id = await waitForEntry(page, text);

  await click(page, `#${id} .menu-toggle-button`);
  await waitFor(() => page.execute('return !!document.querySelector("dialog.entry-dialog[open]");'), { what: 'the actions popup' });
  await click(page, 'dialog.entry-dialog [data-action="toggle-pin"]');
  await waitFor(async () => (await sectionIds(page, 'pinned')).includes(id), { what: 'the entry in the pinned section' });
  await waitFor(() => storedPinned(home).some((entry) => entry.content === text), { what: 'the pin in app-store.json' });

  await program.stop();
  program = await launch({ display, home });
  page = program.session;
  await waitFor(() => page.execute('return !document.getElementById("loading-overlay");'), { what: 'start-up again' });
  await waitFor(async () => (await sectionIds(page, 'pinned')).includes(id), { what: 'the pin after the restart' });
  const before = await sectionIds(page, 'pinned');
  assert.equal(before.length, 4);
  await waitFor(() => page.execute(DRAG_BOUND_SCRIPT), { what: 'the drag binding of the pinned section' });

  // Drag the first pinned entry below the third with the pointer.
  const box = (entryId) =>
    page.execute('const r = document.getElementById(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.left + r.width / 3), y: Math.round(r.top + r.height / 2) };', [entryId]);
  const from = await box(before[0]);
  const to = await box(before[2]);
  const moves = [];
  for (let step = 1; step <= 10; step += 1) {
    moves.push({ type: 'pointerMove', duration: 20, x: from.x, y: Math.round(from.y + ((to.y + 10 - from.y) * step) / 10) });
  }
  await page.request('POST', '/actions', {
    actions: [{
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', duration: 0, x: from.x, y: from.y },
        { type: 'pointerDown', button: 0 },
        ...moves,
        { type: 'pause', duration: 200 },
        { type: 'pointerUp', button: 0 },
      ],
    }],
  });
  await sleep(500);
  const after = await sectionIds(page, 'pinned');
  assert.deepEqual(after, [before[1], before[2], before[0], before[3]]);
  await waitFor(() => {
    const order = storedPinned(home).filter((entry) => entry.sortOrder !== undefined).sort((a, b) => a.sortOrder - b.sortOrder);
    return order.map((entry) => `entry-${entry.id}`).join() === after.join();
  }, { what: 'the new order in app-store.json' });
  // Nothing was pasted or hidden: the window is still shown and the clipboard still holds the copy.
  assert.notEqual(visibleQuillbox(display), '');
  assert.equal(x(display, 'xclip', ['-selection', 'clipboard', '-o']), text);
  assert.ok(!program.log().includes('[HIDE_AND_PASTE] Invoking'), 'no paste after the drag');
});

// The page of a program started for the test `t`, once the copied PNG's entry is drawn.
async function pageWithImageEntry(t, image) {
  let program;
  const { display, home } = await displayAndHome(t, { stopFirst: () => program?.stop() });
  program = await launch({ display, home });
  const page = await startedPage(program);
  copyToClipboard(display, image, ['-t', 'image/png']);
  await waitFor(() => page.execute('return !!document.querySelector(".clipboard-entry.image-entry img")?.complete;'), {
    what: 'the image entry',
    explain: () => program.log().split('\n').filter((line) => line.includes('IMAGE')).slice(-5).join('\n'),
  });
  return page;
}

test('a copied image appears with its thumbnail, 150 px high, shown 80 px high', async (t) => {
  const page = await pageWithImageEntry(t, png(300, 60));
  const image = await page.execute(
    'const img = document.querySelector(".clipboard-entry.image-entry img"); return { natural: img.naturalHeight, width: img.naturalWidth, shown: Math.round(img.getBoundingClientRect().height) };',
  );
  assert.deepEqual(image, { natural: 150, width: 750, shown: 80 });
  assert.equal(await page.execute('return document.querySelector(".clipboard-entry.image-entry").getAttribute("aria-label");'),
    'Image entry, currently selected - Tab to navigate, Enter to copy and paste');
});

test('the thumbnail of a deleted image entry is not kept by the web engine', async (t) => {
  const page = await pageWithImageEntry(t, png(200, 40));
  const { id, source } = await page.execute(
    'const entry = document.querySelector(".clipboard-entry.image-entry"); return { id: entry.id, source: entry.querySelector("img").src };',
  );
  await entryAction(page, id, 'delete-entry');
  await waitFor(() => page.execute('return !document.querySelector(".clipboard-entry.image-entry");'), { what: 'the entry gone' });
  // A kept image (with its decoded pixels) would give its size as soon as the same source is set
  // again; one loaded anew has none until it has loaded.
  const sizes = await page.executeAsync(
    `const done = arguments[arguments.length - 1];
     const image = new Image();
     image.onload = () => done({ atOnce, loaded: image.naturalWidth });
     image.onerror = () => done('no load');
     image.src = arguments[0];
     const atOnce = image.naturalWidth;`,
    [source],
  );
  assert.deepEqual(sizes, { atOnce: 0, loaded: 750 });
});
