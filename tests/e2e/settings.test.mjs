// The settings dialog and the title bar's clear button in the running program: real pointer clicks
// and keys, the store file as written, the clipboard as xclip sees it. SETTINGS_SHOTS names a folder
// to keep the screenshots of the dialog in its light and dark themes.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, screenshot, startDisplay, visibleQuillbox, waitFor, x } from './harness.mjs';
import { copyToClipboard, pointerClick, readClipboard } from './support.mjs';

const PINNED = { id: 'pinned-1', timestamp: 1000, content: 'keep me pinned', contentType: 'text', pinned: true, obscured: false, metadata: {} };
const CLEAR_QUESTION = 'Are you sure you want to clear your clipboard history? This action cannot be undone.';

describe('the settings dialog in the running program', () => {
  let display, home, program, page;
  before(async () => {
    display = await startDisplay();
    home = makeHome();
    mkdirSync(home.dataDir, { recursive: true });
    writeFileSync(join(home.dataDir, 'app-store.json'), JSON.stringify({
      'session-clipboard-store': JSON.stringify({ state: { entries: [PINNED] }, version: 0 }),
    }));
    const dialogs = join(home.root, 'dialogs.json');
    writeFileSync(dialogs, JSON.stringify({ ask: true }));
    program = await launch({ display, home, env: { QUILLBOX_DIALOG_SCRIPT: dialogs } });
    page = program.session;
    await waitFor(() => visibleQuillbox(display), { what: 'the Quillbox window' });
    await waitFor(() => page.execute('return !document.getElementById("loading-overlay");'), { what: 'start-up', timeoutMs: 20000 });
  });
  after(async () => {
    await program?.stop();
    await display?.stop();
    home?.remove();
  });

  const tail = () => `the program's log, from its end:\n${program.log().slice(-3000)}`;
  const dialogOpen = () => page.execute('return document.getElementById("settings-modal").open;');
  const storedSettings = () => {
    const file = JSON.parse(readFileSync(join(home.dataDir, 'app-store.json'), 'utf8'));
    return JSON.parse(file['settings-store']).state;
  };
  const shownEntries = () =>
    page.execute('return [...document.querySelectorAll(".clipboard-entry")].map((el) => el.textContent.trim());');

  const clickElement = (selector) => pointerClick(display, page, selector);

  // A native select's popup is the toolkit's: the choice is made as the page sees one.
  const choose = (id, value) =>
    page.execute(
      'const s = document.getElementById(arguments[0]); s.value = arguments[1]; s.dispatchEvent(new Event("change"));',
      [id, value],
    );

  // The X server's picture of the web view lags behind the page (a first modal dialog takes seconds
  // to be drawn here): a picture counts once the dialog's left border has the theme's colour.
  async function borderBrightness(file) {
    const rect = await page.execute(
      'const r = document.getElementById("settings-modal").getBoundingClientRect(); return [r.left + 1, r.top + r.height / 2];',
    );
    const id = await waitFor(() => visibleQuillbox(display), { what: 'the Quillbox window' });
    const [, left, top] = /Position: (\d+),(\d+)/.exec(x(display, 'xdotool', ['getwindowgeometry', id]));
    const at = `1x1+${Math.round(Number(left) + rect[0])}+${Math.round(Number(top) + rect[1])}`;
    return Number(x(display, 'convert', [file, '-crop', at, '-format', '%[fx:mean]', 'info:']));
  }

  async function shoot(name, shows) {
    const file = join(home.root, `${name}.png`);
    await waitFor(async () => shows(await borderBrightness(screenshot(display, file))), {
      timeoutMs: 15000, what: `the picture of ${name}`,
    });
    if (process.env.SETTINGS_SHOTS) {
      mkdirSync(process.env.SETTINGS_SHOTS, { recursive: true });
      copyFileSync(file, join(process.env.SETTINGS_SHOTS, `${name}.png`));
    }
    return file;
  }

  it("opens from the title bar's settings button, in the light and the dark theme", async () => {
    await choose('theme-preference', 'light');
    await clickElement('#titlebar-settings');
    await waitFor(dialogOpen, { what: 'the settings dialog', explain: tail });
    assert.equal(await page.execute('return document.querySelector("#settings-modal h2").textContent;'), 'Settings');
    assert.match(await page.execute('return document.getElementById("app-version-settings").textContent;'), /^v\d+\.\d+\.\d+$/);
    // The paste permission is granted here: its status line ends hidden.
    await waitFor(() => page.execute('return document.getElementById("accessibility-status").hidden;'), {
      what: 'the permission status to hide',
    });

    // The border is drawn in the text colour: dark on light, light on dark.
    await shoot('settings-light', (border) => border < 0.3);
    await choose('theme-preference', 'dark');
    assert.equal(await page.execute('return document.documentElement.dataset.theme;'), 'dark');
    await shoot('settings-dark', (border) => border > 0.7);
    await waitFor(() => storedSettings().themePreference === 'dark', { what: 'the theme in app-store.json' });
  });

  it('translates the dialog into Spanish at once', async () => {
    await choose('language', 'es');
    const texts = await page.execute(`return {
      title: document.querySelector("#settings-modal h2").textContent,
      options: [...document.getElementById("language").options].map((o) => o.textContent),
      support: document.getElementById("footer-support-link").textContent,
      lang: document.documentElement.lang,
    };`);
    assert.deepEqual(texts, { title: 'Configuración', options: ['Inglés', 'Español', 'Portugués'], support: 'Soporte', lang: 'es' });
    await waitFor(() => storedSettings().language === 'es', { what: 'the language in app-store.json' });
  });

  it('a typed history length of 20000 is stored and shown as 10000', async () => {
    await page.execute('document.getElementById("max-history-length").scrollIntoView({ block: "center" });');
    await clickElement('#max-history-length');
    x(display, 'xdotool', ['key', 'ctrl+a']);
    x(display, 'xdotool', ['type', '--delay', '30', '20000']);
    x(display, 'xdotool', ['key', 'Tab']);
    await waitFor(() => storedSettings().maxHistoryLength === 10000, { what: 'the length in app-store.json', explain: tail });
    await waitFor(async () => (await page.execute('return document.getElementById("max-history-length").value;')) === '10000', {
      what: 'the field to show 10000',
    });
    await page.execute('const d = document.getElementById("settings-modal"); d.scrollTop = d.scrollHeight;');
    await new Promise((done) => setTimeout(done, 1500));
    await shoot('settings-dark-es-end', (border) => border > 0.7);
  });

  it('Escape closes it', async () => {
    assert.equal(await dialogOpen(), true);
    x(display, 'xdotool', ['key', 'Escape']);
    await waitFor(async () => !(await dialogOpen()), { what: 'the dialog to close', explain: tail });
  });

  it('the clear button asks, then keeps the pinned entry and empties the clipboard', async () => {
    copyToClipboard(display, 'drop me soon');
    await waitFor(async () => (await shownEntries()).some((text) => text.includes('drop me soon')), {
      timeoutMs: 8000, what: 'the copied text in the history', explain: tail,
    });
    await clickElement('#clear-history-button');
    await waitFor(async () => (await shownEntries()).every((text) => !text.includes('drop me soon')), {
      what: 'the history to empty', explain: tail,
    });
    assert.deepEqual((await shownEntries()).map((text) => text.includes('keep me pinned')), [true]);
    await waitFor(() => readClipboard(display).text === '', { what: 'the clipboard to empty' });
    // The question went to the (scripted) dialog in English, whatever the interface language.
    const asked = `[DIALOG] Scripted ask dialog: ${JSON.stringify({ kind: 'warning', message: CLEAR_QUESTION, title: 'Clear History' })}`;
    assert.ok(program.log().includes(asked), tail());
    const stored = JSON.parse(JSON.parse(readFileSync(join(home.dataDir, 'app-store.json'), 'utf8'))['session-clipboard-store']);
    assert.deepEqual(stored.state.entries.map((entry) => entry.id), ['pinned-1']);
  });
});
