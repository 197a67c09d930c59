// On demand: start to page ready. Starts the program RUNS times (default 20) with one used profile
// (warm folders, 20 pinned entries, signed out) and times, from the process start, the lines of the
// program's output as they arrive: its first line, the page's script loaded, start-up's stages, and
// the overlay's `hidden` class set (the page takes input). Medians in milliseconds.
//
//   node tests/bench/startup.mjs [runs]            (QUILLBOX_BINARY for another build)
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, startDisplay, startPlain, waitFor } from '../e2e/harness.mjs';

const runs = Number(process.argv[2] ?? process.env.RUNS ?? 20);
const MARKS = [
  ['first line', () => true],
  ['setup done', (line) => line.includes('[STARTUP] === APP SETUP COMPLETED SUCCESSFULLY ===')],
  ['script loaded', (line) => line.includes('[MAIN] Main module loading...')],
  ['start-up begun', (line) => line.includes('[APP_INIT] Starting application initialization...')],
  ['stores loaded', (line) => line.includes('[STORE_INIT] All stores hydrated successfully')],
  ['account and sync', (line) => line.includes('[APP_INIT] Initializing standard features')],
  ['page ready', (line) => line.includes('[APP_INIT] Loading overlay hidden')],
];

function usedProfile(home) {
  mkdirSync(home.dataDir, { recursive: true });
  const entries = Array.from({ length: 20 }, (_, i) => ({
    id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
    timestamp: 1_700_000_000_000 - i,
    content: `pinned entry ${i} ${'words '.repeat(i * 3)}`.trim(),
    contentType: 'text',
    pinned: true,
    obscured: false,
    metadata: {},
  }));
  writeFileSync(join(home.dataDir, 'app-store.json'), JSON.stringify({
    'session-clipboard-store': JSON.stringify({ state: { entries }, version: 0 }),
    'settings-store': JSON.stringify({ state: { pollingInterval: 2000 }, version: 1 }),
  }));
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const display = await startDisplay();
const home = makeHome();
usedProfile(home);
const samples = new Map();
try {
  // One start first, so that the folders, the web view's caches and the prompt defaults are warm.
  for (let run = 0; run <= runs; run++) {
    const marks = new Map();
    const t0 = performance.now();
    const program = startPlain({ display, home });
    let buffered = '';
    program.child.stdout.on('data', (chunk) => {
      const now = performance.now() - t0;
      buffered += chunk;
      const lines = buffered.split('\n');
      buffered = lines.pop();
      for (const line of lines) {
        for (const [name, match] of MARKS) if (!marks.has(name) && match(line)) marks.set(name, now);
      }
    });
    await waitFor(() => marks.has('page ready'), { what: 'the page ready', timeoutMs: 30000, explain: program.stdout });
    await sleep(500);
    await program.stop();
    if (run === 0) continue;
    for (const [name, at] of marks) samples.set(name, [...(samples.get(name) ?? []), at]);
  }
} finally {
  await display.stop();
  home.remove();
}

const result = {};
for (const [name] of MARKS) {
  const values = samples.get(name);
  if (values?.length) result[name] = { median: Math.round(median(values)), min: Math.round(Math.min(...values)), max: Math.round(Math.max(...values)) };
}
console.log(JSON.stringify({ runs, ms: result }, null, 1));
