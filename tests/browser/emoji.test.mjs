import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { useFakeHostPage } from './views-support.mjs';

// The built page with the fake host installed first: the emoji view as a user reaches it.
const GRIN = '\u{1F600}';

describe('emoji picker in Chromium', () => {
  const shell = useFakeHostPage();

  /** A started page showing the emoji view with every button drawn. */
  async function openEmojiView() {
    const page = await shell.open({ seed: {} });
    await page.click('#titlebar-emoji');
    await page.waitForFunction(() => document.querySelectorAll('#emoji-picker-container .emoji-item').length === 1870);
    return page;
  }

  const written = (page) =>
    page.evaluate(() => window.__fake.callsTo('plugin:clipboard-manager|write_text').map((call) => call.args.text));
  const hideAndPastes = (page) => page.evaluate(() => window.__fake.callsTo('hide_and_paste').length);
  // A pick's steps, settled: the write, the hide-and-paste and the record.
  const settle = (page) => page.waitForTimeout(400);

  // How soon they are all there is measured by tests/bench/emoji.mjs.
  it('draws all 1,870 buttons once the view settles, categories in order', async () => {
    const page = await openEmojiView();
    const titles = await page.$$eval('#emoji-picker-container .emoji-category-title', (headings) =>
      headings.map((heading) => heading.textContent),
    );
    assert.deepEqual(titles, [
      'Smileys & People', 'Animals & Nature', 'Food & Drink', 'Activity', 'Travel & Places', 'Objects', 'Symbols', 'Flags',
    ]);
    await page.close();
  });

  it('a click picks the emoji once: written, pasted, and shown under Frequently Used next time', async () => {
    const page = await openEmojiView();
    await page.click('.emoji-item[data-emoji-id="grinning"]');
    await settle(page);
    assert.deepEqual(await written(page), [GRIN]);
    assert.equal(await hideAndPastes(page), 1);
    // The watcher's report of the page's own write adds nothing more.
    await page.evaluate(() => window.__fake.emit('clipboard-changed'));
    await page.click('#titlebar-clipboard');
    await page.waitForFunction(() => document.querySelectorAll('.clipboard-entry').length > 0);
    const entries = await page.$$eval('.clipboard-entry', (items) => items.map((item) => item.textContent.trim()));
    assert.equal(entries.filter((text) => text.includes('\u{1F600}')).length, 1);
    await page.click('#titlebar-emoji');
    await page.waitForFunction(
      () => document.querySelector('#emoji-picker-container .emoji-category-title')?.textContent === 'Frequently Used',
    );
    const first = await page.$eval('#emoji-picker-container .emoji-item', (button) => button.textContent);
    assert.equal(first, '\u{1F600}');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('Enter on a focused emoji picks it once', async () => {
    const page = await openEmojiView();
    await page.focus('.emoji-item[data-emoji-id="joy"]');
    await page.keyboard.press('Enter');
    await settle(page);
    assert.deepEqual(await written(page), ['\u{1F602}']);
    assert.equal(await hideAndPastes(page), 1);
    await page.close();
  });

  it('a letter typed on a focused emoji starts a search that the view shows', async () => {
    const page = await openEmojiView();
    await page.focus('.emoji-item[data-emoji-id="grinning"]');
    await page.keyboard.press('j');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
    await page.keyboard.type('oy');
    assert.equal(await page.inputValue('#search-input'), 'joy');
    await page.waitForFunction(() => document.querySelectorAll('#emoji-picker-container .emoji-item').length === 10);
    const title = await page.textContent('#emoji-picker-container .emoji-category-title');
    assert.equal(title, 'Search results:');
    assert.deepEqual(await written(page), []);
    await page.close();
  });

  it('a one-letter search and emptying it end with every hit drawn', async () => {
    const page = await openEmojiView();
    await page.focus('#search-input');
    await page.keyboard.type('a');
    await page.waitForFunction(() => {
      const title = document.querySelector('#emoji-picker-container .emoji-category-title');
      return title?.textContent === 'Search results:' && document.querySelectorAll('#emoji-picker-container .emoji-item').length === 1778;
    });
    await page.keyboard.press('Backspace');
    await page.waitForFunction(() => document.querySelectorAll('#emoji-picker-container .category-section').length === 8);
    await page.waitForFunction(() => document.querySelectorAll('#emoji-picker-container .emoji-item').length === 1870);
    const keys = await page.$$eval('#emoji-picker-container .emoji-item', (buttons) => buttons.map((b) => b.dataset.key));
    assert.equal(new Set(keys).size, 1870);
    await page.close();
  });

  it('draws the emojis in colour (screenshot under /tmp)', async () => {
    const page = await openEmojiView();
    await page.screenshot({ path: '/tmp/quillbox-emoji.png' });
    // The first button's glyph as the page paints it: a colour font gives coloured pixels.
    const coloured = await page.evaluate(() => {
      const button = document.querySelector('.emoji-item[data-emoji-id="grinning"]');
      const canvas = document.createElement('canvas');
      canvas.width = 40;
      canvas.height = 40;
      const context = canvas.getContext('2d');
      context.font = getComputedStyle(button).font;
      context.textBaseline = 'top';
      context.fillText(button.textContent, 4, 4);
      const { data } = context.getImageData(0, 0, 40, 40);
      let count = 0;
      for (let i = 0; i < data.length; i += 4) {
        const [r, g, b, a] = [data[i], data[i + 1], data[i + 2], data[i + 3]];
        if (a > 0 && Math.max(r, g, b) - Math.min(r, g, b) > 60) count += 1;
      }
      return count;
    });
    assert.ok(coloured > 50, `${coloured} coloured pixels in the grinning face`);
    await page.close();
  });
});
