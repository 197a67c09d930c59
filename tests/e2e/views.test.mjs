// The views, the window buttons and the tray's Clear History in the running program: real pointer
// clicks on the page, the window as the X server shows it, the clipboard as xclip sees it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, makeHome, startDisplay, visibleQuillbox, waitFor } from './harness.mjs';
import { clickTrayItem, copyToClipboard, pointerClick, pressHotKey, readClipboard, seedStoreFile, startSessionBus, trayMenu, windowIs } from './support.mjs';

const PINNED = { id: 'pinned-1', timestamp: 1000, content: 'keep me pinned', contentType: 'text', pinned: true, obscured: false, metadata: {} };

function chooseTrayItem(bus, label) {
  const menu = trayMenu(bus);
  const item = menu?.items.find((i) => i.label === label);
  if (!item) return false;
  clickTrayItem(bus, menu, item);
  return true;
}

describe('views, window buttons and the tray clear in the running program', () => {
  let display, home, bus, program, page;
  before(async () => {
    display = await startDisplay();
    home = makeHome();
    seedStoreFile(home, { 'session-clipboard-store': { state: { entries: [PINNED] }, version: 0 } });
    bus = await startSessionBus(home);
    program = await launch({ display, home, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    page = program.session;
    await waitFor(() => visibleQuillbox(display), { what: 'the Quillbox window' });
    await waitFor(() => page.execute('return !document.getElementById("loading-overlay");'), { what: 'start-up' });
  });
  after(async () => {
    await program?.stop();
    bus?.stop();
    await display?.stop();
    home?.remove();
  });

  const tail = () => `the program's log, from its end:\n${program.log().slice(-3000)}`;
  const shownEntries = () =>
    page.execute('return [...document.querySelectorAll(".clipboard-entry")].map((el) => el.textContent.trim());');
  const currentView = () => page.execute('return document.getElementById("app").dataset.view;');

  const clickElement = (selector) => pointerClick(display, page, selector);


  it('switches views by real clicks on the title bar', async () => {
    for (const view of ['emoji', 'prompts', 'clipboard']) {
      await clickElement(`#titlebar-${view}`);
      await waitFor(async () => (await currentView()) === view, { what: `the ${view} view`, explain: tail });
      const selected = await page.execute(
        'return [...document.querySelectorAll("#titlebar [data-view]")].filter((b) => b.getAttribute("aria-selected") === "true").map((b) => b.id);',
      );
      assert.deepEqual(selected, [`titlebar-${view}`]);
    }
  });

  it("the tray's Clear History empties the history and the clipboard and keeps the pinned entry", async () => {
    copyToClipboard(display, 'drop me soon');
    await waitFor(async () => (await shownEntries()).some((text) => text.includes('drop me soon')), {
      timeoutMs: 8000, what: 'the copied text in the history', explain: tail,
    });
    // Nobody answers a question here: the clearing must not ask one.
    assert.ok(chooseTrayItem(bus, 'Clear History'), 'the tray offers Clear History');
    await waitFor(async () => (await shownEntries()).every((text) => !text.includes('drop me soon')), {
      what: 'the history to empty', explain: tail,
    });
    assert.deepEqual((await shownEntries()).map((text) => text.includes('keep me pinned')), [true]);
    await waitFor(() => readClipboard(display).text === '', { what: 'the clipboard to empty' });
  });

  it('the minimize button iconifies the window and alt+v brings it back', async () => {
    await clickElement('#titlebar-minimize');
    await waitFor(() => !visibleQuillbox(display), { what: 'the window to iconify', explain: tail });
    assert.deepEqual(await page.invoke('plugin:window|is_visible', { label: 'main' }), { ok: true, value: false });
    await pressHotKey(display, program, windowIs(display, true), { what: 'the window to come back', explain: tail });
  });

  it('the close button hides the window and the program keeps running', async () => {
    await clickElement('#titlebar-close');
    await waitFor(() => !visibleQuillbox(display), { what: 'the window to hide', explain: tail });
    await new Promise((done) => setTimeout(done, 500));
    assert.equal(await page.execute('return document.readyState;'), 'complete');
    assert.doesNotMatch(program.log(), /Exit requested/);
    await pressHotKey(display, program, windowIs(display, true), { what: 'the window to show again', explain: tail });
    assert.equal(await currentView(), 'clipboard');
  });
});
