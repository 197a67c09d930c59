import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { DRAG_BOUND_SCRIPT } from '../e2e/support.mjs';
import { useFakeHostPage } from './views-support.mjs';

// The built page with the fake host: what jsdom cannot show (layout, scrolling, focus, dragging).
describe('clipboard view in Chromium', () => {
  const shell = useFakeHostPage();

  const pinnedEntry = (i, count) => ({
    id: `p${i}`,
    timestamp: 1_000_000 + count - i,
    content: i % 7 === 3 ? `pinned ${i}\nsecond line\nthird line` : `pinned ${i}`,
    contentType: 'text',
    pinned: true,
    obscured: false,
    metadata: {},
  });

  /** A started page with `pinned` stored pinned entries (newest first) and the texts copied in. */
  async function openPage({ pinned = 0, copied = [] } = {}) {
    const entries = Array.from({ length: pinned }, (_, i) => pinnedEntry(i, pinned));
    const seed = { 'session-clipboard-store': JSON.stringify({ state: { entries }, version: 0 }) };
    const page = await shell.open({ seed, timeout: 20_000 });
    for (const text of copied) {
      await page.evaluate((value) => {
        window.__fake.clipboard.text = value;
        window.__fake.emit('clipboard-changed');
      }, text);
      await page.waitForFunction((value) => [...document.querySelectorAll('.clipboard-entry p')].some((p) => p.textContent === value), text);
    }
    return page;
  }

  const frames = (page, count = 2) =>
    page.evaluate((n) => new Promise((done) => {
      const step = (left) => (left === 0 ? done() : requestAnimationFrame(() => step(left - 1)));
      step(n);
    }), count);

  const pinnedIds = (page) =>
    page.$$eval('[data-section="pinned"] + .entries-list > .clipboard-entry', (els) => els.map((el) => el.id));

  it('draws a 10,000-entry history by the viewport, the scrollbar standing for all of it', async () => {
    const page = await openPage({ pinned: 10_000, copied: ['first copied', 'second copied'] });
    const facts = await page.evaluate(() => {
      const app = document.getElementById('app');
      return { drawn: document.querySelectorAll('.clipboard-entry').length, height: app.scrollHeight, viewport: app.clientHeight };
    });
    assert.ok(facts.drawn < 200, `${facts.drawn} entries in the page`);
    assert.ok(facts.height > 10_000 * 50, `scroll height ${facts.height}`);

    // Scrolled to the middle, the entries there are drawn where the viewport looks.
    await page.evaluate(() => {
      const app = document.getElementById('app');
      app.style.scrollBehavior = 'auto';
      app.scrollTop = app.scrollHeight / 2;
    });
    await frames(page);
    const middle = await page.evaluate(() => {
      const app = document.getElementById('app');
      const box = app.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.closest('.clipboard-entry');
      return { id: hit?.id ?? null, drawn: document.querySelectorAll('.clipboard-entry').length };
    });
    assert.match(middle.id ?? '', /^entry-p\d+$/);
    const index = Number(middle.id.slice('entry-p'.length));
    assert.ok(index > 3500 && index < 6500, `entry ${index} in the middle`);
    assert.ok(middle.drawn < 200);

    // The history heading below all of them is reached by scrolling to it, and its entries drawn.
    await page.evaluate(() => document.querySelector('[data-section="history"]').scrollIntoView({ block: 'start' }));
    await frames(page);
    const history = await page.evaluate(() => {
      const heading = document.querySelector('[data-section="history"]').getBoundingClientRect();
      const app = document.getElementById('app').getBoundingClientRect();
      const texts = [...document.querySelectorAll('[data-section="history"] + .entries-list p')].map((p) => p.textContent);
      return { headingVisible: heading.top >= app.top - 1 && heading.top < app.bottom, texts };
    });
    assert.equal(history.headingVisible, true);
    assert.deepEqual(history.texts, ['second copied', 'first copied']);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('Tab from the last drawn entry reaches the next one, which was not drawn', async () => {
    const page = await openPage({ pinned: 2_000 });
    const lastId = await page.evaluate(() => {
      const list = document.querySelector('[data-section="pinned"] + .entries-list');
      list.lastElementChild.focus({ preventScroll: true });
      return list.lastElementChild.id;
    });
    const next = `entry-p${Number(lastId.slice('entry-p'.length)) + 1}`;
    assert.equal(await page.$(`#${next}`), null);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), next);
    await page.close();
  });

  it('search results show their real count and the first result at once', async () => {
    const page = await openPage({ pinned: 3_000 });
    await page.focus('#search-input');
    await page.keyboard.type('pinned');
    await page.waitForFunction(() => document.querySelector('[data-search-active="true"]'));
    const facts = await page.evaluate(() => {
      const list = document.querySelector('[data-search-active="true"]');
      return { count: list.getAttribute('data-search-results'), drawn: list.children.length, first: list.firstElementChild.id };
    });
    assert.deepEqual({ count: facts.count, first: facts.first }, { count: '3000', first: 'entry-p0' });
    assert.ok(facts.drawn < 200);
    await page.close();
  });

  it('keeps the popup against its entry while the list scrolls, and Escape gives the focus back', async () => {
    const page = await openPage({ copied: Array.from({ length: 12 }, (_, i) => `copied ${i}`) });
    await page.click('#clipboard-content .clipboard-entry:nth-child(3) .menu-toggle-button');
    await page.waitForSelector('dialog.entry-dialog[open]');
    const place = () =>
      page.evaluate(() => {
        const popup = document.querySelector('dialog.entry-dialog').getBoundingClientRect();
        const host = document.querySelector('.entry-dialog-open').getBoundingClientRect();
        return { offset: Math.round(popup.top - host.top), right: Math.round(host.right - popup.right), width: Math.round(popup.width) };
      });
    const opened = await place();
    assert.equal(opened.right, 18);
    assert.ok(opened.offset === 45 || opened.offset < 0, `offset ${opened.offset}`);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('entry-action-button')), true);

    await page.evaluate(() => {
      const app = document.getElementById('app');
      app.style.scrollBehavior = 'auto';
      app.scrollTop += 120;
    });
    await frames(page);
    const scrolled = await place();
    assert.deepEqual(scrolled, opened);

    await page.keyboard.press('Escape');
    assert.equal(await page.$('dialog.entry-dialog'), null);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('menu-toggle-button')), true);
    await page.close();
  });

  for (const pinned of [3, 5_000]) {
    it(`a drag in the pinned section of ${pinned} entries stores the new order and pastes nothing`, async () => {
      const page = await openPage({ pinned });
      await page.waitForFunction(`(() => { ${DRAG_BOUND_SCRIPT} })()`);
      const centre = async (selector) => {
        const box = await page.locator(selector).boundingBox();
        return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      };
      const from = await centre('#entry-p0');
      const to = await centre('#entry-p2');
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      for (let step = 1; step <= 12; step += 1) await page.mouse.move(from.x, from.y + ((to.y + 10 - from.y) * step) / 12);
      await page.waitForTimeout(200);
      await page.mouse.up();
      await page.waitForTimeout(300);

      assert.deepEqual((await pinnedIds(page)).slice(0, 3), ['entry-p1', 'entry-p2', 'entry-p0']);
      const store = await page.evaluate(() => {
        const record = JSON.parse(window.__fake.store.live('app-store.json')['session-clipboard-store']);
        const entries = record.state.entries;
        return {
          count: entries.length,
          ordered: entries.filter((entry) => entry.sortOrder !== undefined).length,
          first: entries.filter((entry) => entry.sortOrder !== undefined && entry.sortOrder < 3).sort((a, b) => a.sortOrder - b.sortOrder).map((entry) => entry.id),
        };
      });
      assert.deepEqual(store, { count: pinned, ordered: pinned, first: ['p1', 'p2', 'p0'] });
      const pasted = await page.evaluate(() => ({
        writes: window.__fake.callsTo('plugin:clipboard-manager|write_text').length,
        pastes: window.__fake.callsTo('hide_and_paste').length,
      }));
      assert.deepEqual(pasted, { writes: 0, pastes: 0 });
      await page.close();
    });
  }
});
