// Changes made in a burst beside a large pinned record stay done: with a pinned text of 3 MB, every
// write of the history's record goes to the host in pieces, and a pin, a label, an unpin and a delete
// made one right after the other must reach the store file in the order they were made, so that the
// next start shows the last state of each. Every other round ends by unpinning the large text, so that
// its last write is short enough to go whole right behind ones that go in pieces; the round after
// copies it again and pins it first. ORDER_ROUNDS rounds (20 by default), each quit and started again
// (ORDER_RESTART_EVERY=n restarts after every n-th only).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { displayAndHome, launch, waitFor } from './harness.mjs';
import { copyToClipboard, entryIdWithText, programProcesses, seedStoreFile, storedState } from './support.mjs';

const ROUNDS = Number(process.env.ORDER_ROUNDS ?? 20);
const RESTART_EVERY = Number(process.env.ORDER_RESTART_EVERY ?? 1);
const HISTORY = 'session-clipboard-store';
const LARGE = `large pinned text ${'0123456789abcdef'.repeat(3 * 65536)}`;
const LARGE_SHOWN = 'large pinned text';

// Each step as a fast user takes it, in the page itself: open the entry's actions popup, pick the
// action (and give the label its text). WebDriver's round trips would leave the writes apart.
const BURST_SCRIPT = `
const steps = arguments[0];
const done = arguments[arguments.length - 1];
const bound = performance.now() + 20000;
async function until(find, what) {
  for (;;) {
    const found = find();
    if (found) return found;
    if (performance.now() > bound) throw new Error('no ' + what);
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}
// A long text is found by the start it is shown with.
const entryOf = (text, start) =>
  [...document.querySelectorAll('.clipboard-entry')].find((el) => {
    const shown = el.querySelector('p')?.textContent ?? '';
    return start ? shown.startsWith(text) : shown === text;
  });
(async () => {
  for (const { text, start, action, label } of steps) {
    await until(() => !document.querySelector('dialog.entry-dialog[open]'), 'closed popup before ' + action);
    const entry = await until(() => entryOf(text, start), 'entry ' + text);
    entry.querySelector('.menu-toggle-button').click();
    const item = await until(() => document.querySelector('dialog.entry-dialog[open] [data-action="' + action + '"]'), action);
    item.click();
    if (action === 'set-label') {
      const input = await until(() => document.querySelector('#label-modal[open] #label-input'), 'the label dialog');
      input.value = label;
      document.getElementById('labelForm').requestSubmit();
      await until(() => !document.querySelector('#label-modal[open]'), 'the label dialog closed');
    }
  }
})().then(() => done({ ok: true }), (error) => done({ ok: false, error: String(error) }));`;

// The window's entries: their shown text (a long one's start), section and label.
const SHOWN_SCRIPT = `
return [...document.querySelectorAll('.clipboard-entry')].map((el) => ({
  text: el.querySelector('p')?.textContent ?? '',
  pinned: el.parentElement?.previousElementSibling?.getAttribute('data-section') === 'pinned',
  label: el.querySelector('.entry-label-indicator')?.textContent ?? null,
}));`;

/** The pinned entries as "text [label]", sorted; the large one by its start. */
function pinnedView(entries) {
  return entries
    .filter((entry) => entry.pinned)
    .map(({ text, label }) => `${text.startsWith(LARGE_SHOWN) ? LARGE_SHOWN : text} [${label ?? ''}]`)
    .sort();
}

async function startProgram(display, home) {
  const program = await launch({ display, home });
  await waitFor(() => program.log().includes('[APP_INIT] Application initialization complete'), {
    what: 'the page start-up',
    timeoutMs: 120000,
    explain: () => program.log().split('\n').slice(-20).join('\n'),
  });
  await program.session.invoke('set_polling_interval', { intervalMs: 100 });
  return program;
}

async function quit(program, home) {
  // The page's answer may be lost as the program ends.
  void program.session.invoke('exit_app').catch(() => {});
  await waitFor(() => !programProcesses(home).some(({ comm }) => comm === 'quillbox'), {
    what: 'the program to end',
    timeoutMs: 120000,
    explain: () => program.log().split('\n').filter((line) => line.includes('[QUIT]')).join('\n'),
  });
  await program.stop();
}

test(`a burst of pin, label, unpin and delete beside a 3 MB pinned text is what the next start shows (${ROUNDS} rounds)`, async (t) => {
  let program;
  const { display, home } = await displayAndHome(t, { windowManager: false, stopFirst: () => program?.stop() });
  seedStoreFile(home, {
    [HISTORY]: {
      state: { entries: [{ id: 'large-1', timestamp: 1_000, content: LARGE, contentType: 'text', pinned: true, obscured: false, metadata: {} }] },
      version: 0,
    },
  });
  program = await startProgram(display, home);

  let largePinned = true;
  let largeInHistory = true;
  let restarts = 0;
  for (let round = 0; round < ROUNDS; round++) {
    const unpinned = `unpinned in round ${round}`;
    const kept = `kept in round ${round}`;
    const copies = [{ text: unpinned, shown: (entry) => entry.text === unpinned }, { text: kept, shown: (entry) => entry.text === kept }];
    // The large text unpinned in the round before is gone after a restart: copied again.
    if (!largeInHistory) copies.unshift({ text: LARGE, shown: (entry) => entry.text.startsWith(LARGE_SHOWN) });
    for (const { text, shown } of copies) {
      copyToClipboard(display, text);
      await waitFor(async () => (await program.session.execute(SHOWN_SCRIPT)).some(shown), {
        what: `an entry for "${text.slice(0, 40)}"`,
        timeoutMs: 60000,
      });
    }
    largeInHistory = true;
    const large = { text: LARGE_SHOWN, start: true, action: 'toggle-pin' };
    const label = `label ${round}`;
    const steps = [];
    if (!largePinned) steps.push(large);
    steps.push(
      { text: unpinned, action: 'toggle-pin' },
      { text: kept, action: 'toggle-pin' },
      { text: kept, action: 'set-label', label },
      { text: unpinned, action: 'toggle-pin' },
    );
    // The entry the round before kept, pinned and labelled, goes.
    if (round > 0) steps.push({ text: `kept in round ${round - 1}`, action: 'delete-entry' });
    largePinned = round % 2 === 1;
    if (!largePinned) steps.push(large);
    const burst = await program.session.executeAsync(BURST_SCRIPT, [steps]);
    assert.deepEqual(burst, { ok: true }, `round ${round}: the burst`);
    const expected = [...(largePinned ? [`${LARGE_SHOWN} []`] : []), `${kept} [${label}]`].sort();

    // The store file ends with the last state: an older write landing last would leave another.
    const stored = () => {
      const entries = storedState(home, HISTORY)?.entries ?? [];
      return pinnedView(entries.map((entry) => ({ text: entry.content, pinned: entry.pinned, label: entry.label ?? null })));
    };
    await waitFor(() => JSON.stringify(stored()) === JSON.stringify(expected), {
      what: `round ${round}: the store file with the last state`,
      timeoutMs: 30000,
      explain: () => JSON.stringify(stored()),
    });
    const shown = await program.session.execute(SHOWN_SCRIPT);
    assert.deepEqual(pinnedView(shown), expected, `round ${round}: the window's pinned entries`);
    assert.ok(shown.some((entry) => entry.text === unpinned && !entry.pinned), `round ${round}: the unpinned entry stays in the history`);

    if ((round + 1) % RESTART_EVERY === 0 || round === ROUNDS - 1) {
      await quit(program, home);
      program = await startProgram(display, home);
      restarts += 1;
      largeInHistory = largePinned;
      let pinnedShown = [];
      await waitFor(async () => {
        pinnedShown = pinnedView(await program.session.execute(SHOWN_SCRIPT));
        return JSON.stringify(pinnedShown) === JSON.stringify(expected);
      }, {
        what: `round ${round}: the last state in the window after the start`,
        timeoutMs: 30000,
        explain: () => JSON.stringify(pinnedShown),
      });
    }
  }
  t.diagnostic(`${ROUNDS} bursts, ${restarts} restarts`);
});
