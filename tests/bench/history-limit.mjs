// On demand: 1,000 clipboard changes (BENCH_CHANGES) 100 ms apart with the watcher at 100 ms and five
// labelled pinned entries in their own order. Afterwards the page holds at most the history length
// (100) of unpinned entries, read by scrolling through the list as a user would, and the five pinned
// entries with their labels and order, in the page and in app-store.json. Checked, not timed.
//
//   node tests/bench/history-limit.mjs            (QUILLBOX_BINARY for another build)
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, makeHome, startDisplay, track, waitFor } from '../e2e/harness.mjs';
import { sectionEntries } from '../e2e/support.mjs';

const CHANGES = Number(process.env.BENCH_CHANGES ?? 1000);
const LIMIT = 100;

const pinned = ['one', 'two', 'three', 'four', 'five'].map((word, i) => ({
  id: `00000000-0000-4000-8000-0000000000${String(i).padStart(2, '0')}`,
  timestamp: 1_700_000_000_000 + i,
  content: `pinned ${word}`,
  contentType: 'text',
  pinned: true,
  obscured: false,
  metadata: {},
  label: `label ${word}`,
  // Reordered by hand: the oldest first.
  sortOrder: i,
}));

let owner = null;
function copy(display, text) {
  const previous = owner;
  owner = track(spawn('xclip', ['-selection', 'clipboard', '-i'], { env: { ...process.env, DISPLAY: display.display }, stdio: ['pipe', 'ignore', 'ignore'] }));
  owner.stdin.end(text);
  setTimeout(() => previous?.kill('SIGTERM'), 2000);
}

const display = await startDisplay();
const home = makeHome();
mkdirSync(home.dataDir, { recursive: true });
writeFileSync(join(home.dataDir, 'app-store.json'), JSON.stringify({
  'session-clipboard-store': JSON.stringify({ state: { entries: pinned }, version: 0 }),
  'settings-store': JSON.stringify({ state: { pollingInterval: 100, maxHistoryLength: LIMIT }, version: 1 }),
}));
const failures = [];
let program;
try {
  program = await launch({ display, home });
  const page = program.session;
  await waitFor(() => page.execute('return !document.getElementById("loading-overlay");'), { what: 'start-up', timeoutMs: 30000 });
  for (let i = 0; i < CHANGES; i++) {
    copy(display, `change ${String(i).padStart(4, '0')}`);
    await sleep(100);
  }
  await sleep(2000);
  const reported = program.log().split('\n').filter((line) => line.includes('Clipboard changed! Emitting event')).length;

  const history = await sectionEntries(page, 'history');
  const pinnedShown = await sectionEntries(page, 'pinned');
  if (history.length > LIMIT) failures.push(`${history.length} unpinned entries shown, more than ${LIMIT}`);
  if (reported >= LIMIT && history.length < LIMIT) failures.push(`only ${history.length} unpinned entries shown after ${reported} changes`);
  const newest = `change ${String(CHANGES - 1).padStart(4, '0')}`;
  if (history[0]?.text !== newest) failures.push(`the newest entry is "${history[0]?.text}", not "${newest}"`);

  // The pinned section in the stored order: the lowest sort order first.
  const expected = pinned.map((entry) => ({ id: `entry-${entry.id}`, text: entry.content, label: entry.label }));
  const shown = pinnedShown.map(({ id, text, label }) => ({ id, text, label: label?.toLowerCase() ?? null }));
  if (JSON.stringify(shown) !== JSON.stringify(expected)) failures.push(`pinned entries shown: ${JSON.stringify(shown)}`);

  const stored = JSON.parse(JSON.parse(readFileSync(join(home.dataDir, 'app-store.json'), 'utf8'))['session-clipboard-store']).state.entries;
  const storedPinned = stored.filter((entry) => entry.pinned).sort((a, b) => a.sortOrder - b.sortOrder)
    .map((entry) => ({ id: entry.id, content: entry.content, label: entry.label, sortOrder: entry.sortOrder }));
  const expectedStored = pinned.map(({ id, content, label, sortOrder }) => ({ id, content, label, sortOrder }));
  if (JSON.stringify(storedPinned) !== JSON.stringify(expectedStored)) failures.push(`pinned entries stored: ${JSON.stringify(storedPinned)}`);
  if (stored.length !== pinned.length) failures.push(`app-store.json holds ${stored.length} entries, not the ${pinned.length} pinned`);

  console.log(JSON.stringify({ changes: CHANGES, reported, unpinnedShown: history.length, pinnedShown: pinnedShown.length, stored: stored.length, failures: failures.length }));
} finally {
  owner?.kill('SIGTERM');
  await program?.stop();
  await display.stop();
  home.remove();
}
for (const failure of failures) console.error(failure);
process.exit(failures.length === 0 ? 0 : 1);
