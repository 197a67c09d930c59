import assert from 'node:assert/strict';
import { readFile, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { buildPage, launchChromium, serve, watchPolicyViolations } from './support.mjs';

// Sample entries in the markup the clipboard view draws, to judge the stylesheet by eye.
const SAMPLE_CONTENT = `
  <div class="entries-list" role="list">
    <div class="category-section">
      <h2 class="clipboard-title" data-section="pinned">Pinned items</h2>
      <div class="entries-list sortable-list">
        <div class="entry-base clipboard-entry pinned" tabindex="0" role="listitem" data-action="write-to-clipboard">
          <div class="entry-content">
            <div class="entry-text">
              <div class="entry-indicators"><div class="entry-label-indicator" aria-hidden="true">Work</div></div>
              <p class="clamp-3-lines">ssh deploy@build-03.internal -p 2222</p>
            </div>
            <div class="entry-actions"><button class="menu-toggle-button" data-action="toggle-entry-dialog" tabindex="-1"></button></div>
          </div>
        </div>
      </div>
    </div>
    <div class="category-section">
      <h2 class="clipboard-title" data-section="history">Clipboard history</h2>
      <div class="entries-list">
        <div class="entry-base clipboard-entry selected" tabindex="0" role="listitem" data-action="write-to-clipboard">
          <div class="entry-content">
            <div class="entry-text">
              <div class="entry-indicators"><div class="current-clipboard-indicator" aria-hidden="true"><span>Current</span></div></div>
              <p class="clamp-3-lines">The quick brown fox jumps over the lazy dog, and then it does it again, and again, until the paragraph is long enough to be cut after its third line by the clamp rule of the stylesheet, which adds an ellipsis at the end.</p>
            </div>
            <div class="entry-actions"><button class="menu-toggle-button" data-action="toggle-entry-dialog" tabindex="-1"></button></div>
          </div>
        </div>
        <div class="entry-base clipboard-entry" tabindex="0" role="listitem" data-action="write-to-clipboard">
          <div class="entry-content">
            <div class="entry-text"><p class="clamp-3-lines">https://example.org/docs/getting-started?section=install</p></div>
            <div class="entry-actions"><button class="menu-toggle-button" data-action="toggle-entry-dialog" tabindex="-1"></button></div>
          </div>
        </div>
      </div>
    </div>
  </div>`;

describe('page shell in Chromium', () => {
  let outDir;
  let server;
  let browser;
  let pageText;

  before(async () => {
    outDir = await buildPage();
    pageText = await readFile(join(outDir, 'index.html'), 'utf8');
    server = await serve(outDir);
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    if (outDir) await rm(outDir, { recursive: true, force: true });
  });

  /**
   * Opens the page with the given stored record and system scheme. Records the root's `data-theme`
   * and the painted overlay colour at the moment the body element is created, that is before the
   * first paint. Unless `startUp` is set, the page's module is not loaded: the shell stays as it is
   * before start-up (overlay included).
   */
  async function openPage({ stored, scheme, width = 800, height = 600, startUp = false }) {
    const page = await browser.context.newPage();
    if (!startUp) await page.route(/\/assets\/[^/]+\.js$/, (route) => route.abort());
    await page.setViewportSize({ width, height });
    await page.emulateMedia({ colorScheme: scheme });
    const violations = await watchPolicyViolations(page);
    const warnings = [];
    page.on('console', (message) => {
      if (message.type() === 'warning') warnings.push(message.text());
    });
    await page.addInitScript((record) => {
      localStorage.clear();
      if (record !== null) localStorage.setItem('settings-store', record);
      const observer = new MutationObserver(() => {
        if (!document.body) return;
        observer.disconnect();
        window.themeAtFirstBody = document.documentElement.getAttribute('data-theme');
      });
      observer.observe(document, { childList: true, subtree: true });
    }, stored);
    await page.goto(server.url + '/');
    await page.waitForLoadState('load');
    return { page, violations, warnings };
  }

  const record = (themePreference) => JSON.stringify({ state: { themePreference }, version: 0 });
  const paletteOf = (page) =>
    page.evaluate(() => getComputedStyle(document.getElementById('loading-overlay')).backgroundColor);
  const LIGHT_SURFACE = 'rgb(244, 244, 245)';

  const THEME_CASES = [
    { name: 'stored dark on a light system', stored: record('dark'), scheme: 'light', attribute: 'dark', dark: true },
    { name: 'stored light on a dark system', stored: record('light'), scheme: 'dark', attribute: 'light', dark: false },
    { name: 'no record on a dark system', stored: null, scheme: 'dark', attribute: 'dark', dark: true },
    { name: 'no record on a light system', stored: null, scheme: 'light', attribute: null, dark: false },
    { name: 'an unknown preference counts as system', stored: record('sepia'), scheme: 'light', attribute: null, dark: false },
    { name: 'stored system on a dark system', stored: record('system'), scheme: 'dark', attribute: 'dark', dark: true },
    { name: 'a record that is not JSON', stored: '{not json', scheme: 'dark', attribute: null, dark: true, warns: true },
  ];

  for (const { name, stored, scheme, attribute, dark, warns } of THEME_CASES) {
    it(`early theme: ${name}`, async () => {
      const { page, violations, warnings } = await openPage({ stored, scheme });
      assert.equal(await page.evaluate(() => window.themeAtFirstBody), attribute);
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), attribute);
      const surface = await paletteOf(page);
      if (dark) assert.notEqual(surface, LIGHT_SURFACE);
      else assert.equal(surface, LIGHT_SURFACE);
      assert.equal(warnings.some((text) => text.startsWith('Early theme bootstrap failed:')), Boolean(warns));
      assert.deepEqual(violations, []);
      await page.close();
    });
  }

  it('ships no inline style attribute or style element', () => {
    assert.doesNotMatch(pageText, /\sstyle\s*=/i);
    assert.doesNotMatch(pageText, /<style[\s>]/i);
    assert.doesNotMatch(pageText, /\son[a-z]+\s*=/i);
    assert.equal([...pageText.matchAll(/<script>/g)].length, 1);
  });

  for (const scheme of ['light', 'dark']) {
    it(`looks right in the ${scheme} theme (screenshots under /tmp)`, async () => {
      const { page, violations } = await openPage({ stored: record(scheme), scheme: 'light' });
      await page.screenshot({ path: `/tmp/quillbox-${scheme}-loading.png` });
      await page.evaluate((content) => {
        document.getElementById('loading-overlay').remove();
        document.body.classList.add('desktop-platform', 'platform-linux', 'window-focused');
        document.getElementById('titlebar-clipboard').classList.add('active');
        document.getElementById('clipboard-content').innerHTML = content;
      }, SAMPLE_CONTENT);
      await page.evaluate(() => {
        for (const button of document.querySelectorAll('.menu-toggle-button')) {
          button.innerHTML =
            '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><path fill="currentColor" d="M10 10h4v4h-4zm6 0h4v4h-4zM4 10h4v4H4z"/></svg>';
        }
      });
      await page.screenshot({ path: `/tmp/quillbox-${scheme}.png` });
      await page.setViewportSize({ width: 1100, height: 600 });
      await page.evaluate(() => document.getElementById('app').setAttribute('data-view', 'prompts'));
      await page.screenshot({ path: `/tmp/quillbox-${scheme}-wide-prompts.png` });

      const look = await page.evaluate(() => {
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        return {
          font: style('body').fontFamily,
          entryShadow: style('.entry-base:not(.selected)').boxShadow,
          entryBorder: style('.entry-base').borderTopWidth,
          entryRadius: style('.entry-base').borderTopLeftRadius,
        };
      });
      assert.match(look.font, /monospace/);
      assert.match(look.entryShadow, /2px 2px 0px 0px/);
      assert.equal(look.entryBorder, '2px');
      assert.equal(look.entryRadius, '6px');
      assert.deepEqual(violations, []);
      await page.close();
    });
  }

  it('shows the navigation texts only above 1024 pixels', async () => {
    const { page } = await openPage({ stored: null, scheme: 'light' });
    const textsShown = () =>
      page.$$eval('#titlebar .titlebar-text', (spans) => spans.map((span) => getComputedStyle(span).display !== 'none'));
    assert.deepEqual(await textsShown(), [false, false, false, false, false]);
    await page.setViewportSize({ width: 1100, height: 600 });
    assert.deepEqual(await textsShown(), [true, true, true, true, true]);
    await page.close();
  });

  it('shows exactly the view named by #app and the add button only in the prompts view', async () => {
    const { page } = await openPage({ stored: null, scheme: 'light' });
    const shown = (view) =>
      page.evaluate((name) => {
        document.getElementById('app').setAttribute('data-view', name);
        const visible = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
        return {
          views: ['clipboard-view', 'emoji-view', 'prompts-view'].filter(visible),
          fab: document.getElementById('fab-add-prompt').getClientRects().length > 0,
        };
      }, view);
    assert.deepEqual(await shown('clipboard'), { views: ['clipboard-view'], fab: false });
    assert.deepEqual(await shown('emoji'), { views: ['emoji-view'], fab: false });
    assert.deepEqual(await shown('prompts'), { views: ['prompts-view'], fab: true });
    const fab = await page.locator('#fab-add-prompt').boundingBox();
    assert.deepEqual({ right: 800 - (fab.x + fab.width), bottom: 600 - (fab.y + fab.height), size: fab.width }, {
      right: 34,
      bottom: 18,
      size: 56,
    });
    await page.close();
  });

  it('lets clicks through the overlay once it is hidden, and keeps the title bar opaque over a translucent content area', async () => {
    const { page } = await openPage({ stored: null, scheme: 'light' });
    const facts = await page.evaluate(() => {
      const overlay = document.getElementById('loading-overlay');
      const before = document.elementFromPoint(400, 300) === overlay || overlay.contains(document.elementFromPoint(400, 300));
      overlay.classList.add('hidden');
      const after = overlay.contains(document.elementFromPoint(400, 300));
      return {
        before,
        after,
        transition: getComputedStyle(overlay).transition,
        titlebar: getComputedStyle(document.getElementById('titlebar')).backgroundColor,
        app: getComputedStyle(document.getElementById('app')).backgroundColor,
      };
    });
    assert.equal(facts.before, true);
    assert.equal(facts.after, false);
    assert.match(facts.transition, /^opacity 0\.3s( ease)?$/);
    assert.equal(facts.titlebar, 'rgb(244, 244, 245)');
    assert.match(facts.app, /0\.85\)$/);
    await page.close();
  });

  it('starts in a plain browser: warns on the console, fades the overlay out and removes it', async () => {
    const { page, violations } = await openPage({ stored: null, scheme: 'light', startUp: true });
    const errors = [];
    page.on('console', (message) => {
      if (message.type() === 'error') errors.push(message.text());
    });
    await page.reload();
    await page.waitForFunction(() => document.getElementById('loading-overlay') === null, null, { timeout: 10000 });
    assert.deepEqual(errors.filter((line) => line.startsWith('[APP_INIT] ')), [
      '[APP_INIT] Quillbox is running in a web browser instead of the desktop application.',
      '[APP_INIT] Clipboard functionality will not work properly.',
      '[APP_INIT] Please use the Quillbox desktop application window instead of opening this page in a browser.',
    ]);
    assert.equal(await page.evaluate(() => document.getElementById('app').getAttribute('tabindex')), '-1');
    assert.deepEqual(violations, []);
    await page.close();
  });

  it('follows the platform classes: mobile shows the tab bar, web hides desktop-only rows', async () => {
    const { page } = await openPage({ stored: null, scheme: 'light' });
    const layout = (classes) =>
      page.evaluate((names) => {
        document.body.className = names;
        let row = document.getElementById('probe-row');
        if (!row) {
          row = document.createElement('div');
          row.id = 'probe-row';
          row.setAttribute('data-desktop-only', '');
          document.getElementById('settings-modal').appendChild(row);
        }
        const display = (element) => getComputedStyle(element).display;
        return {
          titlebar: display(document.getElementById('titlebar')),
          tabs: display(document.querySelector('nav.mobile-tabs')),
          row: display(row),
        };
      }, classes);
    assert.deepEqual(await layout(''), { titlebar: 'flex', tabs: 'none', row: 'block' });
    assert.deepEqual(await layout('desktop-platform platform-linux'), { titlebar: 'flex', tabs: 'none', row: 'block' });
    assert.deepEqual(await layout('desktop-platform web-platform'), { titlebar: 'flex', tabs: 'none', row: 'none' });
    assert.deepEqual(await layout('mobile-platform platform-android'), { titlebar: 'none', tabs: 'flex', row: 'none' });
    await page.close();
  });
});
