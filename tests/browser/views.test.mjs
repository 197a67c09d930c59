import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { useFakeHostPage } from './views-support.mjs';

// The built page with the fake host installed before its script, driven by keys as a user would.
const PINNED = ['bravo pinned', 'alpha pinned'];
const HISTORY = ['one', 'two', 'zeta three'];

describe('views and keys in Chromium', () => {
  const shell = useFakeHostPage();

  /** A started page with the pinned entries stored and the history copied in, oldest first. */
  async function openPage() {
    const entries = PINNED.map((content, i) => ({
      id: `pinned-${i}`,
      timestamp: 2000 - i,
      content,
      contentType: 'text',
      pinned: true,
      obscured: false,
      metadata: {},
    }));
    const seed = { 'session-clipboard-store': JSON.stringify({ state: { entries }, version: 0 }) };
    const page = await shell.open({ seed });
    for (const text of HISTORY) {
      await page.evaluate((copied) => {
        window.__fake.clipboard.text = copied;
        window.__fake.emit('clipboard-changed');
      }, text);
      await page.waitForFunction(
        (copied) => [...document.querySelectorAll('.clipboard-entry')].some((el) => el.textContent.includes(copied)),
        text,
      );
    }
    return page;
  }

  const written = (page) =>
    page.evaluate(() => window.__fake.callsTo('plugin:clipboard-manager|write_text').map((call) => call.args.text));
  const boxValue = (page) => page.evaluate(() => document.getElementById('search-input').value);
  const focusEntry = (page, text) =>
    page.evaluate((wanted) => {
      [...document.querySelectorAll('.clipboard-entry')].find((el) => el.textContent.includes(wanted)).focus();
    }, text);
  // What a selection sends, settled: the write and the hide-and-paste that follows it.
  async function settledWrites(page) {
    await page.waitForTimeout(400);
    return written(page);
  }

  it('a letter typed on a focused entry starts a search that the list shows', async () => {
    const page = await openPage();
    await focusEntry(page, 'two');
    await page.keyboard.press('z');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
    assert.equal(await boxValue(page), 'z');
    await page.waitForFunction(() => document.querySelector('[data-search-active="true"]'));
    const shown = await page.evaluate(() =>
      [...document.querySelectorAll('.clipboard-entry')].map((el) => el.textContent.trim()),
    );
    assert.deepEqual(shown.map((text) => text.includes('zeta three')), [true]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('Escape on an entry empties the search', async () => {
    const page = await openPage();
    await page.focus('#search-input');
    await page.keyboard.type('zeta');
    await page.waitForFunction(() => document.querySelector('[data-search-active="true"]'));
    await focusEntry(page, 'zeta');
    await page.keyboard.press('Escape');
    assert.equal(await boxValue(page), '');
    await page.waitForFunction(() => !document.querySelector('[data-search-active="true"]'));
    await page.close();
  });

  it('Enter on the page body selects the first pinned entry, once', async () => {
    const page = await openPage();
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Enter');
    assert.deepEqual(await settledWrites(page), ['bravo pinned']);
    assert.equal(await page.evaluate(() => window.__fake.callsTo('hide_and_paste').length), 1);
    await page.close();
  });

  it('Enter in the box right after typing selects the first result of the new query, once', async () => {
    const page = await openPage();
    await page.focus('#search-input');
    await page.keyboard.type('two');
    await page.keyboard.press('Enter');
    assert.deepEqual(await settledWrites(page), ['two']);
    await page.close();
  });

  it('Enter in the box after the list has caught up selects its first result, once', async () => {
    const page = await openPage();
    await page.focus('#search-input');
    await page.keyboard.type('alpha');
    await page.waitForFunction(() => document.querySelector('[data-search-active="true"]'));
    await page.keyboard.press('Enter');
    assert.deepEqual(await settledWrites(page), ['alpha pinned']);
    await page.close();
  });

  it('Enter on a focused entry selects that entry, once', async () => {
    const page = await openPage();
    await focusEntry(page, 'one');
    await page.keyboard.press('Enter');
    assert.deepEqual(await settledWrites(page), ['one']);
    await page.close();
  });

  it("with an entry's actions popup open, the arrows move among its buttons and Escape closes only the popup", async () => {
    const page = await openPage();
    await page.focus('#search-input');
    await page.keyboard.type('e');
    await page.waitForFunction(() => document.querySelector('[data-search-active="true"]'));
    await page.evaluate(() => document.querySelector('.clipboard-entry .menu-toggle-button').click());
    await page.waitForFunction(() => document.querySelector('dialog.entry-dialog[open]'));
    const focusedButton = () =>
      page.evaluate(() => {
        const buttons = [...document.querySelectorAll('dialog.entry-dialog .entry-action-button')];
        return buttons.indexOf(document.activeElement);
      });
    assert.equal(await focusedButton(), 0);
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedButton(), 1);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await focusedButton(), 0);
    // Typing in the popup leaves the search alone.
    await page.keyboard.press('q');
    assert.equal(await boxValue(page), 'e');

    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.querySelector('dialog.entry-dialog')), null);
    assert.equal(await boxValue(page), 'e');
    await page.waitForTimeout(400);
    assert.equal(await page.evaluate(() => document.querySelector('[data-search-active="true"]') !== null), true);
    assert.deepEqual(await written(page), []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('switches views by their buttons and marks the current one', async () => {
    const page = await openPage();
    await page.click('#titlebar-emoji');
    assert.equal(await page.evaluate(() => document.getElementById('app').dataset.view), 'emoji');
    assert.equal(await page.getAttribute('#search-input', 'placeholder'), 'Search emojis...');
    // The emoji view's code and data load at its first open: the view shows once they are in.
    await page.waitForSelector('#emoji-view', { state: 'visible' });
    assert.equal(await page.isVisible('#clipboard-view'), false);
    await page.click('#titlebar-clipboard');
    assert.equal(await page.isVisible('#clipboard-view'), true);
    assert.equal(await page.getAttribute('#titlebar-clipboard', 'aria-selected'), 'true');
    assert.equal(await page.getAttribute('#titlebar-emoji', 'aria-selected'), 'false');
    await page.close();
  });
});
