import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { after, before, beforeEach, describe, it } from 'node:test';
import { DRAG_BOUND_SCRIPT } from '../e2e/support.mjs';
import { buildPage, launchChromium, serve, watchPolicyViolations } from './support.mjs';

describe('drag reordering in Chromium', () => {
  let outDir;
  let server;
  let browser;
  let page;
  let violations;

  before(async () => {
    outDir = await buildPage({ fixture: 'drag.html' });
    server = await serve(outDir);
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    if (outDir) await rm(outDir, { recursive: true, force: true });
  });

  beforeEach(async () => {
    if (page) await page.close();
    page = await browser.context.newPage();
    violations = await watchPolicyViolations(page);
    await page.goto(`${server.url}/drag.html`);
    await page.waitForSelector('[data-key="entry-delta"]');
    await page.waitForFunction(`(() => { ${DRAG_BOUND_SCRIPT} })()`);
  });

  const pinnedKeys = () =>
    page.$$eval('.category-section:first-child .entries-list > *', (items) => items.map((el) => el.getAttribute('data-key')));
  const centre = async (selector) => {
    const box = await page.locator(selector).boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  };
  const state = () => page.evaluate(() => ({ clicks: window.clickedActions, reorders: window.reorders }));

  it('moves an entry once, reports the new keys and runs no click action', async () => {
    const from = await centre('#entry-alpha');
    const to = await centre('#entry-charlie');
    const alphaBefore = await page.$('#entry-alpha');

    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    for (let step = 1; step <= 12; step += 1) {
      await page.mouse.move(from.x, from.y + ((to.y + 10 - from.y) * step) / 12);
    }
    // While dragging: the floating copy hangs off the body and the place-holder is marked.
    const during = await page.evaluate(() => ({
      fallbackOnBody: document.querySelector('body > .sortable-fallback.sortable-drag') !== null,
      ghostInList: document.querySelector('.sortable-list > .sortable-ghost#entry-alpha') !== null,
      chosen: document.querySelector('#entry-alpha.sortable-chosen') !== null,
    }));
    await page.waitForTimeout(200);
    await page.mouse.up();
    await page.waitForTimeout(200);

    assert.deepEqual(during, { fallbackOnBody: true, ghostInList: true, chosen: true });
    const { clicks, reorders } = await state();
    assert.deepEqual(reorders, [['entry-bravo', 'entry-charlie', 'entry-alpha', 'entry-delta']]);
    assert.deepEqual(clicks, []);
    assert.deepEqual(await pinnedKeys(), ['entry-bravo', 'entry-charlie', 'entry-alpha', 'entry-delta']);
    assert.equal(await page.evaluate((el) => el === document.getElementById('entry-alpha'), alphaBefore), true,
      'the re-render after the reorder keeps the dragged element');
    assert.equal(await page.$$eval('.sortable-ghost, .sortable-fallback, .sortable-chosen, .sortable-drag', (els) => els.length), 0);

    // The next plain click is not swallowed.
    const bravo = await centre('#entry-bravo');
    await page.mouse.click(bravo.x, bravo.y);
    assert.deepEqual((await state()).clicks, ['write-to-clipboard:bravo']);
    assert.deepEqual(violations, []);
  });

  it('a drag dropped back where it began reports nothing and runs no click action', async () => {
    const from = await centre('#entry-alpha');
    const below = await centre('#entry-bravo');
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    for (let step = 1; step <= 8; step += 1) await page.mouse.move(from.x, from.y + ((below.y + 10 - from.y) * step) / 8);
    await page.waitForTimeout(200);
    for (let step = 1; step <= 8; step += 1) await page.mouse.move(from.x, below.y + 10 - ((below.y + 10 - from.y) * step) / 8);
    await page.waitForTimeout(200);
    await page.mouse.up();
    await page.waitForTimeout(100);

    assert.deepEqual(await state(), { clicks: [], reorders: [] });
    assert.deepEqual(await pinnedKeys(), ['entry-alpha', 'entry-bravo', 'entry-charlie', 'entry-delta']);
  });

  for (const { name, wobble } of [
    { name: 'a plain click', wobble: 0 },
    { name: 'a click with a one-pixel wobble', wobble: 1 },
    { name: 'a click with a two-pixel wobble', wobble: 2 },
  ]) {
    it(`${name} still runs the entry's action and reorders nothing`, async () => {
      const at = await centre('#entry-bravo');
      await page.mouse.move(at.x, at.y);
      await page.mouse.down();
      if (wobble) await page.mouse.move(at.x + wobble, at.y + wobble);
      await page.mouse.up();
      await page.waitForTimeout(50);
      assert.deepEqual(await state(), { clicks: ['write-to-clipboard:bravo'], reorders: [] });
    });
  }

  it('a wobbling press on the menu button still reaches the button, not the entry', async () => {
    const at = await centre('#entry-charlie .menu-toggle-button');
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x + 1, at.y);
    await page.mouse.up();
    await page.waitForTimeout(50);
    assert.deepEqual((await state()).clicks, ['toggle-entry-dialog:charlie']);
  });

  it('entries of the history section cannot be dragged', async () => {
    const echo = await centre('#entry-echo');
    const alpha = await centre('#entry-alpha');
    await page.mouse.move(echo.x, echo.y);
    await page.mouse.down();
    for (let step = 1; step <= 10; step += 1) await page.mouse.move(echo.x, echo.y + ((alpha.y - echo.y) * step) / 10);
    await page.mouse.up();
    await page.waitForTimeout(100);
    assert.equal(await page.$('.sortable-fallback'), null);
    assert.deepEqual((await state()).reorders, []);
    assert.deepEqual(await pinnedKeys(), ['entry-alpha', 'entry-bravo', 'entry-charlie', 'entry-delta']);
  });
});
