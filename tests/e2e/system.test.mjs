// The whole system in one run, driven as a user would drive it: the real program under Xvfb with
// openbox, a paste target in front, the website and backend stand-ins on loopback. Results are read
// from the page's DOM, the clipboard, the store files, the log and the stand-ins' records.
// SYSTEM_SHOTS=<folder> keeps the screenshots of the main steps there.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startBackend } from '../standins/backend.mjs';
import { startWebsite } from '../standins/website.mjs';
import { launch, makeHome, screenshot, startDisplay, startPlain, visibleQuillbox, waitFor, x } from './harness.mjs';
import { copyToClipboard, element, encodePng, startPasteTarget, typeInto } from './support.mjs';

const STATE = '0b8f3c1e-6a2d-4e57-9c40-7d1e2f3a4b5c';
const EMAIL = 'grace@example.com';
const OTHER_DEVICE = '9d3c2b1a-0000-4000-8000-0000000000aa';
const tag = `${process.pid}`;
const TEXT_A = `alpha note ${tag}`;
const TEXT_B = `bravo secret ${tag}`;
const TEXT_C = `charlie paste ${tag}`;
const REMOTE_PIN = `remote pin ${tag}`;
const PUSHED_PIN = `pushed pin ${tag}`;
const ANSWER = `the answer ${tag}`;
const PROMPT_TEXT = `Reverse this {clipboard} ${tag}`;

// A flat grey RGB picture (each row led by its filter byte).
function png(width, height) {
  const row = Buffer.alloc(1 + width * 3, 0x80);
  row[0] = 0;
  return encodePng(width, height, Buffer.concat(Array.from({ length: height }, () => row)), 2);
}

const copy = copyToClipboard;

const clipboardText = (display) => x(display, 'xclip', ['-selection', 'clipboard', '-o']);

// WebDriver element commands: what a user's pointer and keyboard do.
// WebKit's driver calls an element laid out late, or under a smooth scroll, not interactable: the
// pointer then goes to the element's middle itself.
async function click(page, selector) {
  try {
    await page.request('POST', `/element/${await element(page, selector)}/click`, {});
  } catch (error) {
    if (error.webdriver?.error !== 'element not interactable') throw error;
    await pointAndClick(page, selector);
  }
}
const type = typeInto;
// Number fields refuse the clear command: the user's own backspaces, then the new number.
const retype = (page, selector, text) => type(page, selector, `${'\uE003'.repeat(12)}${text}`);
// The pointer at the element's middle, for elements the element click calls not interactable.
async function pointAndClick(page, selector) {
  const at = await page.execute(
    `const el = document.querySelector(arguments[0]); el.scrollIntoView({ block: 'center', behavior: 'instant' });
     const r = el.getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
    [selector],
  );
  await page.request('POST', '/actions', {
    actions: [{
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', duration: 0, x: at.x, y: at.y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
    }],
  });
}
const press = (page, key) =>
  page.request('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
  });
const ESCAPE = '\uE00C';
const TAB = '\uE004';

const read = (page, script, args = []) => page.execute(script, args);
const entryTexts = (page, section) =>
  read(page, `return [...document.querySelectorAll('${section ? `[data-section="${section}"] + .entries-list ` : ''}.clipboard-entry')]
    .map((el) => el.querySelector('p')?.textContent ?? (el.querySelector('img') ? '[image]' : ''));`);
const entryIdWithText = (page, text) =>
  read(page, 'return [...document.querySelectorAll(".clipboard-entry")].find((el) => el.querySelector("p")?.textContent === arguments[0])?.id ?? null;', [text]);

let explainLog = () => '';
async function waitForEntry(page, text, what = `an entry for "${text}"`) {
  let id = null;
  await waitFor(async () => (id = await entryIdWithText(page, text)) !== null, { what, timeoutMs: 15000, explain: () => explainLog() });
  return id;
}

async function entryAction(page, entryId, action) {
  await click(page, `#${entryId} .menu-toggle-button`);
  await waitFor(() => read(page, 'return !!document.querySelector("dialog.entry-dialog[open]");'), { what: 'the actions popup' });
  await click(page, `dialog.entry-dialog [data-action="${action}"]`);
}

const activeWindowName = (display) => x(display, 'xdotool', ['getactivewindow', 'getwindowname']).trim();

function storeFile(home) {
  return JSON.parse(readFileSync(join(home.dataDir, 'app-store.json'), 'utf8'));
}

describe('the whole system', () => {
  let backend;
  let website;
  let display;
  let home;
  let target;
  let program;
  let page;
  let session;
  let shots;
  const outputs = [];

  const env = () => ({
    QUILLBOX_SUPABASE_URL: backend.url,
    QUILLBOX_SUPABASE_ANON_KEY: backend.anonKey,
    QUILLBOX_WEBSITE_URL: website.url,
    QUILLBOX_DIALOG_SCRIPT: join(home.root, 'dialogs.json'),
  });
  const log = () => (existsSync(home.logFile) ? readFileSync(home.logFile, 'utf8') : '');
  // The X server's picture trails the page's DOM under load: a moment for the last frame first.
  const shot = async (name) => {
    await sleep(1500);
    screenshot(display, join(shots, `${name}.png`));
  };
  explainLog = () => log().split('\n').filter((l) => /SYNC|AUTH|ACCOUNT|DEEP_LINK|ERROR|WARN/.test(l)).slice(-25).join('\n');

  async function start() {
    program = await launch({ display, home, env: env() });
    page = program.session;
    await waitFor(() => read(page, 'return !document.getElementById("loading-overlay");'), {
      what: 'start-up',
      timeoutMs: 20000,
      explain: log,
    });
  }

  async function showWindow() {
    await page.invoke('show_app');
    await waitFor(() => activeWindowName(display) === 'Quillbox', { what: 'Quillbox in front' });
  }

  async function switchView(view) {
    await click(page, `#titlebar-${view}`);
    await waitFor(() => read(page, 'return document.getElementById("app").dataset.view;').then((v) => v === view), { what: `the ${view} view` });
  }

  before(async () => {
    backend = await startBackend({ accessTokenSeconds: 3600 });
    session = backend.issueSession(EMAIL);
    website = await startWebsite({ token: session.access_token });
    display = await startDisplay();
    home = makeHome();
    shots = process.env.SYSTEM_SHOTS ?? mkdtempSync(join(tmpdir(), 'quillbox-system-shots-'));
    mkdirSync(shots, { recursive: true });
    mkdirSync(home.dataDir, { recursive: true });
    // A used profile: a fast watcher, and the pending state an earlier sign-in start left.
    writeFileSync(join(home.dataDir, 'app-store.json'), JSON.stringify({
      'settings-store': JSON.stringify({ state: { pollingInterval: 100 }, version: 1 }),
    }));
    writeFileSync(join(home.dataDir, 'auth.json'), JSON.stringify({ auth_state: STATE }));
    writeFileSync(join(home.root, 'dialogs.json'), '{}');
    target = startPasteTarget(display);
    await waitFor(() => target.output().includes('focused'), { what: 'the target window to take the focus' });
    await start();
  });

  after(async () => {
    if (program) outputs.push(program.driverOutput());
    await program?.stop();
    target?.stop();
    await display?.stop();
    home?.remove();
    await backend?.close();
    await website?.close();
  });

  it('1: a copied text and PNG appear, the image as its thumbnail; search narrows, Escape clears', async () => {
    for (const text of [TEXT_A, TEXT_B, TEXT_C]) {
      copy(display, text);
      await waitForEntry(page, text);
    }
    copy(display, png(400, 300), ['-t', 'image/png']);
    await waitFor(() => read(page, 'return !!document.querySelector(".clipboard-entry.image-entry img")?.complete;'), {
      what: 'the image entry',
      timeoutMs: 15000,
    });
    const natural = await read(page, 'return document.querySelector(".clipboard-entry.image-entry img").naturalHeight;');
    assert.equal(natural, 150, 'the entry shows the 150 px thumbnail');
    assert.equal((await entryTexts(page)).length, 4);

    await click(page, '#search-input');
    await type(page, '#search-input', 'bravo');
    await waitFor(async () => (await entryTexts(page)).join() === TEXT_B, { what: 'the search to narrow the list' });
    await shot('1-search');
    await press(page, ESCAPE);
    await waitFor(async () => (await entryTexts(page)).length === 4, { what: 'Escape to bring the whole list back' });
    assert.equal(await read(page, 'return document.getElementById("search-input").value;'), '');
  });

  it('2: pin an entry and label it, mask another', async () => {
    const idA = await entryIdWithText(page, TEXT_A);
    await entryAction(page, idA, 'toggle-pin');
    await waitFor(async () => (await entryTexts(page, 'pinned')).includes(TEXT_A), { what: 'the pinned section' });

    await entryAction(page, idA, 'set-label');
    await waitFor(() => read(page, 'return document.getElementById("label-modal").open;'), { what: 'the label dialog' });
    await type(page, '#label-input', 'work');
    await click(page, '#label-save-btn');
    await waitFor(() => read(page, 'return document.querySelector(arguments[0] + " .entry-label-indicator")?.textContent ?? "";', [`#${idA}`]).then((t) => /work/i.test(t)), {
      what: 'the label on the entry',
    });

    const idB = await entryIdWithText(page, TEXT_B);
    await entryAction(page, idB, 'toggle-obscure');
    await waitFor(() => read(page, 'return document.getElementById(arguments[0])?.classList.contains("obscured");', [idB]), { what: 'the mask' });
    const shown = await read(page, 'return document.getElementById(arguments[0]).textContent;', [idB]);
    assert.ok(!shown.includes('secret'), 'the masked entry does not show its text');

    await waitFor(() => {
      const record = JSON.parse(storeFile(home)['session-clipboard-store']);
      return record.state.entries.some((entry) => entry.content === TEXT_A && entry.label === 'work' && entry.pinned);
    }, { what: 'the labelled pin in app-store.json' });
    await shot('2-pinned-labelled-masked');
  });

  it('3: a pick hides the window and pastes into the target; a picked emoji reaches the clipboard and Frequently Used', async () => {
    const idC = await entryIdWithText(page, TEXT_C);
    await click(page, `#${idC} p`);
    await waitFor(() => target.output().includes(`text: ${TEXT_C}\n`), { what: 'the paste in the target', timeoutMs: 15000 });
    assert.equal(visibleQuillbox(display), '');
    assert.equal(clipboardText(display), TEXT_C);

    await showWindow();
    await switchView('emoji');
    const emoji = await waitFor(() => read(page, 'return document.querySelector(".emoji-item")?.dataset.emojiNative ?? null;'), { what: 'the emoji grid' });
    await click(page, '.emoji-item');
    await waitFor(() => clipboardText(display) === emoji, { what: 'the emoji on the clipboard' });
    await waitFor(() => target.output().includes(emoji), { what: 'the emoji pasted in the target' });
    await showWindow();
    // The emoji view is drawn when it is opened: back to it as a user would.
    await switchView('clipboard');
    await switchView('emoji');
    await waitFor(() => read(page, `return [...document.querySelectorAll('.emoji-category-title')].some((el) => el.textContent === 'Frequently Used'
        && (el.closest('.category-section') ?? el.parentElement).querySelector('.emoji-item')?.dataset.emojiNative === arguments[0]);`, [emoji]), {
      what: 'the emoji under Frequently Used',
    });
    await shot('3-emoji-frequent');
    await switchView('clipboard');
  });

  it('4: signs in through the callback link of a second start; merge, uploads and a pushed row', async () => {
    const content = (text, id) => JSON.stringify({ id, timestamp: Date.now() - 60000, content: text, contentType: 'text', pinned: true, obscured: false, metadata: {} });
    backend.tables.put('synced_items', {
      id: '11111111-1111-4111-8111-111111111111',
      user_id: session.user.id,
      device_id: OTHER_DEVICE,
      type: 'pinned-clip',
      content: content(REMOTE_PIN, '11111111-1111-4111-8111-111111111111'),
    });
    const link = `quillbox://auth/callback#${new URLSearchParams({
      access_token: session.access_token,
      refresh_token: session.refresh_token,
      token_type: 'bearer',
      state: STATE,
    })}`;
    const second = startPlain({ display, home, env: env(), args: [link] });
    const { code } = await second.exited;
    outputs.push(second.stdout(), second.stderr());
    assert.equal(code, 0);

    await waitFor(() => read(page, 'return document.getElementById("user-email")?.textContent;').then((t) => t === EMAIL), {
      what: 'the email in the account row',
      timeoutMs: 20000,
      explain: () => log().split('\n').filter((l) => /AUTH|SYNC|ACCOUNT|DEEP_LINK/.test(l)).slice(-20).join('\n'),
    });
    await waitForEntry(page, REMOTE_PIN, 'the other device\'s pinned row merged');

    // A newly pinned entry and an added prompt reach synced_items.
    copy(display, `fresh pin ${tag}`);
    const fresh = await waitForEntry(page, `fresh pin ${tag}`);
    await entryAction(page, fresh, 'toggle-pin');
    await waitFor(() => backend.tables.rows('synced_items').some((row) => row.type === 'pinned-clip' && JSON.parse(row.content).content === `fresh pin ${tag}`), {
      what: 'the new pin in synced_items',
      explain: () => log().split('\n').filter((l) => l.includes('[SYNC]')).slice(-10).join('\n'),
    });

    await switchView('prompts');
    await click(page, '#fab-add-prompt');
    await waitFor(() => read(page, 'return document.getElementById("prompt-modal").open;'), { what: 'the prompt dialog' });
    await type(page, '#prompt-description', `Reverse ${tag}`);
    await type(page, '#prompt-content', PROMPT_TEXT);
    await click(page, '#prompt-save-btn');
    await waitFor(() => backend.tables.rows('synced_items').some((row) => row.type === 'ai-prompt' && JSON.parse(row.content).description === `Reverse ${tag}`), {
      what: 'the added prompt in synced_items',
    });
    await switchView('clipboard');

    // A row another device writes arrives over the realtime feed.
    backend.tables.put('synced_items', {
      id: '22222222-2222-4222-8222-222222222222',
      user_id: session.user.id,
      device_id: OTHER_DEVICE,
      type: 'pinned-clip',
      content: content(PUSHED_PIN, '22222222-2222-4222-8222-222222222222'),
    });
    await waitForEntry(page, PUSHED_PIN, 'the pushed row');
    await shot('4-signed-in-synced');
  });

  it('5: a prompt run on the current entry puts the answer on the clipboard and into the history', async () => {
    await showWindow();
    copy(display, TEXT_C);
    await waitFor(async () => (await entryTexts(page, 'history'))[0] === TEXT_C, { what: 'the copy as the current entry' });
    website.script({ json: { data: ANSWER } });
    await switchView('prompts');
    const promptId = await waitFor(() => read(page, 'return [...document.querySelectorAll(".prompt-entry")].find((el) => el.textContent.includes(arguments[0]))?.id ?? null;', [`Reverse ${tag}`]), { what: 'the added prompt' });
    await pointAndClick(page, `#${promptId} .prompt-description`);

    await waitFor(() => website.completions().length === 1, { what: 'the completion request', timeoutMs: 15000, explain: () => log().split('\n').filter((l) => /PROMPT|AI/.test(l)).slice(-10).join('\n') });
    const [request] = website.completions();
    assert.equal(request.headers.authorization, `Bearer ${session.access_token}`);
    assert.equal(request.json.prompt, PROMPT_TEXT.replace('{clipboard}', TEXT_C));
    await waitFor(() => clipboardText(display) === ANSWER, { what: 'the answer on the clipboard' });
    await showWindow();
    await waitFor(() => read(page, 'return !!document.getElementById(arguments[0])?.querySelector(".current-clipboard-indicator");', [promptId]), {
      what: 'ON CLIPBOARD on the prompt',
    });
    await shot('5-prompt-on-clipboard');
    await switchView('clipboard');
    await waitFor(async () => (await entryTexts(page, 'history'))[0] === ANSWER, { what: 'the answer as the newest entry' });
  });

  it('6: settings: Spanish, dark, a shorter history, hide-on-select off, the polling interval', async () => {
    await click(page, '#titlebar-settings');
    await waitFor(() => read(page, 'return document.getElementById("settings-modal").open;'), { what: 'the settings dialog' });
    await click(page, '#language option[value="es"]');
    await waitFor(() => read(page, 'return document.documentElement.lang;').then((lang) => lang === 'es'), { what: 'Spanish' });
    assert.equal(await read(page, 'return document.querySelector("#settings-modal [data-i18n=\\"settings.title\\"]").textContent;'), 'Configuración');
    await click(page, '#theme-preference option[value="dark"]');
    await waitFor(() => read(page, 'return document.documentElement.dataset.theme;').then((theme) => theme === 'dark'), { what: 'the dark theme' });

    await retype(page, '#max-history-length', `2${TAB}`);
    await retype(page, '#polling-interval', `300${TAB}`);
    await waitFor(() => log().includes('[POLLING_INTERVAL] Successfully updated polling interval to 300ms'), { what: 'the interval at the host' });
    await click(page, '#hide-on-select');
    assert.equal(await read(page, 'return document.getElementById("hide-on-select").checked;'), false);
    await shot('6-settings-spanish-dark');
    await press(page, ESCAPE);
    await waitFor(() => read(page, 'return !document.getElementById("settings-modal").open;'), { what: 'the dialog closed' });

    await waitFor(async () => (await entryTexts(page, 'history')).length <= 2, { what: 'the history trimmed to 2' });
    assert.deepEqual(await entryTexts(page, 'history'), [ANSWER, TEXT_C]);
    await click(page, `#${await entryIdWithText(page, TEXT_C)} p`);
    await waitFor(() => clipboardText(display) === TEXT_C, { what: 'the pick on the clipboard' });
    await sleep(600);
    assert.notEqual(visibleQuillbox(display), '', 'the window stays shown after a pick');
  });

  it('7: a restart brings back the pins (order, label, mask), the settings, the added prompt and the session', async () => {
    const pinnedBefore = await read(page, `return [...document.querySelectorAll('[data-section="pinned"] + .entries-list > .clipboard-entry')]
      .map((el) => ({ id: el.id, label: el.querySelector('.entry-label-indicator')?.textContent ?? null, masked: el.classList.contains('obscured') }));`);
    assert.ok(pinnedBefore.length >= 3);
    const found = log().split('[AUTH] Found existing session').length;
    outputs.push(program.driverOutput());
    await program.stop();
    await start();

    await waitFor(async () => JSON.stringify(await read(page, `return [...document.querySelectorAll('[data-section="pinned"] + .entries-list > .clipboard-entry')]
      .map((el) => ({ id: el.id, label: el.querySelector('.entry-label-indicator')?.textContent ?? null, masked: el.classList.contains('obscured') }));`)) === JSON.stringify(pinnedBefore), {
      what: 'the same pinned entries',
    });
    assert.equal(await read(page, 'return document.documentElement.lang;'), 'es');
    assert.equal(await read(page, 'return document.documentElement.dataset.theme;'), 'dark');
    await waitFor(() => log().split('[AUTH] Found existing session').length === found + 1, { what: 'the session found again' });
    await waitFor(() => read(page, 'return document.getElementById("user-email")?.textContent;').then((t) => t === EMAIL), { what: 'the email again' });
    await switchView('prompts');
    await waitFor(() => read(page, 'return [...document.querySelectorAll(".prompt-entry")].some((el) => el.textContent.includes(arguments[0]));', [`Reverse ${tag}`]), { what: 'the added prompt' });
    await shot('7-restart');
  });

  it('no log line or output holds a copied text, a token or a prompt', async () => {
    const texts = { TEXT_A, TEXT_B, TEXT_C, REMOTE_PIN, PUSHED_PIN, ANSWER, 'prompt text': PROMPT_TEXT.replace('{clipboard}', TEXT_C),
      'access token': session.access_token, 'refresh token': session.refresh_token, state: STATE };
    const outputsNow = [...outputs, program.driverOutput()].join('\n');
    for (const [where, text] of [['Quillbox.log', log()], ['the output', outputsNow]]) {
      for (const [name, secret] of Object.entries(texts)) assert.ok(!text.includes(secret), `${where} holds ${name}`);
    }
    assert.ok(readdirSync(shots).length >= 6, `screenshots in ${shots}`);
  });
});
