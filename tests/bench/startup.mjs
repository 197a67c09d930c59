// On demand: start to page ready, beside the web engine's floor. Starts the program RUNS times (default
// 20) with one used profile (warm folders, 20 pinned entries, signed out) and times, from the process
// start, the lines of the program's output as they arrive: its first line, the page's script loaded,
// start-up's stages, and the overlay's `hidden` class set (the page takes input). Each run also starts
// the floor (floor.c: the same kind of window, 1 KB of HTML) to its ready line, before or after the
// program in turn, so that both share the machine's load. Medians in milliseconds, and the program's
// ready time over the floor's.
//
//   ninja -C build quillbox_bench_floor && node tests/bench/startup.mjs [runs]   (QUILLBOX_BINARY for another build)
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, startDisplay, startPlain, waitFor } from '../e2e/harness.mjs';
import { checkFloorBuilt, loadNow, start } from './floor.mjs';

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

async function floorStart(display, home) {
  const floor = start('floor', { display, home });
  await waitFor(floor.ready, { what: 'the floor ready', timeoutMs: 30000, explain: floor.output });
  await sleep(500);
  await floor.stop();
  return floor.readyAt;
}

checkFloorBuilt();
const display = await startDisplay();
const home = makeHome();
const floorHome = makeHome();
usedProfile(home);
const samples = new Map();
const floorTimes = [];
const loads = [];
try {
  // One start first, so that the folders, the web view's caches and the prompt defaults are warm.
  for (let run = 0; run <= runs; run++) {
    loads.push(loadNow());
    const floorFirst = run % 2 === 1;
    if (floorFirst) floorTimes.push(await floorStart(display, floorHome));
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
    if (!floorFirst) floorTimes.push(await floorStart(display, floorHome));
    if (run === 0) {
      floorTimes.length = 0;
      continue;
    }
    for (const [name, at] of marks) samples.set(name, [...(samples.get(name) ?? []), at]);
  }
} finally {
  await display.stop();
  home.remove();
  floorHome.remove();
}

const result = {};
for (const [name] of MARKS) {
  const values = samples.get(name);
  if (values?.length) result[name] = { median: Math.round(median(values)), min: Math.round(Math.min(...values)), max: Math.round(Math.max(...values)) };
}
const floor = median(floorTimes);
console.log(JSON.stringify({
  runs,
  load: `${loads[1]} .. ${loads[loads.length - 1]}`,
  ms: result,
  floorReady: { median: Math.round(floor), min: Math.round(Math.min(...floorTimes)), max: Math.round(Math.max(...floorTimes)) },
  readyOverFloor: Math.round((result['page ready'].median / floor) * 100) / 100,
}, null, 1));
