// The prompts view in the running program, with the website stand-in in place of the product
// website: the default prompts listed, a run refused for nobody signed in before anything is sent,
// and a prompt added through the dialog, a drag and a deletion that all survive a restart.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startWebsite } from '../standins/website.mjs';
import { launch, makeHome, repoRoot, startDisplay, visibleQuillbox, waitFor, x } from './harness.mjs';
import { click, copyToClipboard, DRAG_BOUND_SCRIPT, storedState, typeInto } from './support.mjs';

const SIGN_IN = 'Authentication required. Please sign in to use Quillbox AI.';
const defaults = JSON.parse(readFileSync(join(repoRoot, 'src/assets/initial-prompts.json'), 'utf8'));
const ADDED = { description: `Shout ${process.pid}`, content: 'Repeat {clipboard} in capital letters' };
const DELETED = 'tweet-001';

/** The prompt ids of the drawn items, in order. */
const shownIds = (page) =>
  page.execute('return [...document.querySelectorAll("#prompts-content .prompt-entry")].map((el) => el.dataset.promptId);');
const shownDescriptions = (page) =>
  page.execute('return [...document.querySelectorAll("#prompts-content .prompt-description")].map((el) => el.textContent);');

describe('prompts view in the running program', () => {
  let website;
  let display;
  let home;
  let program;
  let page;
  const log = () => program.log();
  const runs = (from = 0) =>
    log().slice(from).split('\n').filter((line) => line.includes('[PROMPT_EXECUTOR] Executing prompt')).length;

  /** The prompts record as the program last wrote it. */
  function storedPrompts() {
    const state = storedState(home, 'prompts-store-v3');
    return state ? state.prompts : null;
  }

  async function start() {
    program = await launch({ display, home, env: { QUILLBOX_WEBSITE_URL: website.url, QUILLBOX_DIALOG_SCRIPT: join(home.root, 'dialogs.json') } });
    page = program.session;
    await waitFor(() => page.execute('return !document.getElementById("loading-overlay");'), { what: 'start-up', timeoutMs: 20000 });
    await click(page, '#titlebar-prompts');
    await waitFor(async () => (await shownIds(page)).length > 0, { what: 'the prompts view', explain: log });
  }

  before(async () => {
    website = await startWebsite({ token: 'nobody-has-this-token' });
    display = await startDisplay();
    home = makeHome();
    writeFileSync(join(home.root, 'dialogs.json'), '{}');
    await start();
  });

  after(async () => {
    await program?.stop();
    await display?.stop();
    home?.remove();
    await website?.close();
  });

  it('lists the 13 default prompts in their order', async () => {
    assert.deepEqual(await shownIds(page), defaults.map((prompt) => prompt.id));
    assert.deepEqual(await shownDescriptions(page), defaults.map((prompt) => prompt.description.trim()));
    assert.equal(await page.execute('return document.querySelector("#prompts-content h2").textContent;'), 'AI Prompts');
  });

  it('with nobody signed in a click shows "Prompt Execution Failed" with the sign-in text and sends nothing', async () => {
    await page.invoke('set_polling_interval', { intervalMs: 100 });
    const copied = `text to summarize ${process.pid}`;
    const captures = () => log().split('\n').filter((line) => line.includes('[CLIPBOARD_EVENTS] Added clipboard entry:')).length;
    const captured = captures();
    copyToClipboard(display, copied);
    await waitFor(() => captures() > captured, { what: 'the capture of the copied text', explain: () => log().slice(-2000) });

    await click(page, `#prompt-${defaults[0].id} .prompt-description`);
    const shown = `[DIALOG] Scripted message dialog: ${JSON.stringify({ kind: 'error', message: SIGN_IN, title: 'Prompt Execution Failed' })}`;
    await waitFor(() => log().includes(shown), { what: 'the failure dialog', explain: () => log().slice(-3000) });
    assert.equal(runs(), 1);
    assert.deepEqual(website.requests(), []);
    // The prompt is idle again and carries no loading mark.
    await waitFor(() => page.execute('return !document.querySelector(".prompt-entry.prompt-loading");'), { what: 'the prompt idle' });
    assert.ok(!log().includes(copied), 'the clipboard text stays out of the log');
  });

  it('an added prompt, a drag of the third prompt to the top and a deleted default survive a restart', async () => {
    const runsBefore = runs();

    // Add through the dialog, typed as a user types.
    await click(page, '#fab-add-prompt');
    await waitFor(() => page.execute('return document.getElementById("prompt-modal").open;'), { what: 'the add dialog' });
    await typeInto(page, '#prompt-description', ADDED.description);
    await typeInto(page, '#prompt-content', ADDED.content);
    await click(page, '#prompt-save-btn');
    await waitFor(() => page.execute('return !document.getElementById("prompt-modal").open;'), { what: 'the dialog to close' });
    await waitFor(async () => (await shownDescriptions(page)).at(-1) === ADDED.description, { what: 'the added prompt last' });

    // Delete a default through its popup.
    await click(page, `#prompt-${DELETED} .menu-toggle-button`);
    await click(page, 'dialog.entry-dialog [data-action="delete-prompt"]');
    await waitFor(async () => !(await shownIds(page)).includes(DELETED), { what: 'the deletion' });

    // Drag the third prompt above the first with the X server's pointer.
    await waitFor(() => page.execute(DRAG_BOUND_SCRIPT), { what: 'the drag binding of the prompts list' });
    const before = await shownIds(page);
    const centre = (id) =>
      page.execute(
        'const r = document.getElementById("prompt-" + arguments[0]).getBoundingClientRect(); return [Math.round(r.left + r.width / 3), Math.round(r.top + r.height / 2), Math.round(r.top)];',
        [id],
      );
    const [fromX, fromY] = await centre(before[2]);
    const [, , topOfFirst] = await centre(before[0]);
    const window = await waitFor(() => visibleQuillbox(display), { what: 'the Quillbox window' });
    x(display, 'xdotool', ['mousemove', '--window', window, String(fromX), String(fromY), 'mousedown', '1']);
    const toY = topOfFirst + 5;
    for (let step = 1; step <= 12; step += 1) {
      x(display, 'xdotool', ['mousemove', '--window', window, String(fromX), String(Math.round(fromY + ((toY - fromY) * step) / 12))]);
      await sleep(40);
    }
    await sleep(300);
    x(display, 'xdotool', ['mouseup', '1']);
    const expected = [before[2], before[0], before[1], ...before.slice(3)];
    await waitFor(async () => JSON.stringify(await shownIds(page)) === JSON.stringify(expected), {
      what: 'the new order',
      explain: () => `shown: ${before.join()}\n${log().slice(-2000)}`,
    });

    await waitFor(() => {
      const stored = storedPrompts();
      const ordered = [...stored].sort((a, b) => (a.sortOrder ?? Infinity) - (b.sortOrder ?? Infinity) || a.timestamp - b.timestamp);
      return stored.some((prompt) => prompt.description === ADDED.description) &&
        !stored.some((prompt) => prompt.id === DELETED) &&
        JSON.stringify(ordered.map((prompt) => prompt.id)) === JSON.stringify(expected);
    }, { what: 'the changes in app-store.json' });
    assert.equal(runs(), runsBefore, 'the drag ran no prompt');

    // The log file goes on across the restart: what the next start writes begins here.
    const restartedAt = log().length;
    await program.stop();
    await start();
    assert.deepEqual(await shownIds(page), expected);
    const descriptions = await shownDescriptions(page);
    assert.equal(descriptions.at(-1), ADDED.description);
    assert.ok(!(await shownIds(page)).includes(DELETED), 'the deleted default stays deleted');
    assert.equal(storedPrompts().length, 13);
    assert.equal(runs(restartedAt), 0, 'nothing ran after the restart');
    assert.ok(log().slice(restartedAt).includes('PromptActionHandler: Initialized'));
    assert.deepEqual(website.requests(), []);
    const added = storedPrompts().find((prompt) => prompt.description === ADDED.description);
    assert.deepEqual({ description: added.description, content: added.content }, ADDED);
  });
});
