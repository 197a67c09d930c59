// On demand: start to page ready, beside the web engine's floor. Starts the program RUNS times (default
// 20) with one used profile (warm folders, 20 pinned entries, signed out) and times, from the process
// start, the lines of the program's output as they arrive: its first line, the host's setup done, the
// page's main() begun (by the page's clock) and the overlay's `hidden` class set (the page takes
// input), and from the page's start-up timing line the navigation's start, the document parsed and
// the first paint. Each run also starts the floor (floor.c: the same kind of window, 1 KB of HTML), the floor
// with the built page (its scripts parsed and run, to its load's end; BENCH_FLOOR_PAGE=0 leaves it
// out) and the builds of BENCH_BUILDS ("old=/path/quillbox,...", each with a used profile of its own)
// to their ready lines, before or after the program in turn, so that all share the machine's load.
// Medians in milliseconds, and each ready time over the floor's.
//
//   ninja -C build quillbox_bench_floor && node tests/bench/startup.mjs [runs]   (QUILLBOX_BINARY for another build)
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, startDisplay, startPlain, waitFor } from '../e2e/harness.mjs';
import { checkFloorBuilt, loadNow, OTHER_BUILDS, start } from './floor.mjs';

const runs = Number(process.argv[2] ?? process.env.RUNS ?? 20);
// Each mark's time from the process start: when its line arrived, or for the page's main() the epoch
// milliseconds the page logs there (its lines reach the output in batches, so their arrival says
// little of when they were logged).
const MARKS = [
  ['first line', () => true],
  ['setup done', (line) => line.includes('[STARTUP] === APP SETUP COMPLETED SUCCESSFULLY ===')],
  // The page's own timeline (its start-up timing line, after ready): the navigation's start by the
  // epoch, then ms after it. What lies before the navigation is the engine's start-up and the host's.
  ['navigation began', fromTiming('navigation began')],
  ['document parsed', fromTiming('document parsed')],
  ['first paint', fromTiming('first paint')],
  ['page main() begun', (line, arrived, startedAt) => {
    const logged = /\[MAIN\] Starting application at timestamp: (\d+)/.exec(line);
    return logged ? Number(logged[1]) - startedAt : null;
  }],
  ['page ready', (line) => line.includes('[APP_INIT] Loading overlay hidden')],
];

/** A mark read from the timing line: `name`'s ms from the process start, or null ("-", another line). */
function fromTiming(name) {
  return (line, arrived, startedAt) => {
    const found = /Start-up timing: navigation began at (\d+); ms after it: (.*)$/.exec(line);
    if (!found) return null;
    const after = Object.fromEntries(found[2].split(', ').map((part) => {
      const at = part.lastIndexOf(' ');
      return [part.slice(0, at), Number(part.slice(at + 1))];
    }));
    after['navigation began'] = 0;
    return Number.isFinite(after[name]) ? Number(found[1]) + after[name] - startedAt : null;
  };
}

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

/** Start to ready of the floor or of another build (BENCH_BUILDS), in its own warm profile. */
async function readyTime(kind, display, home) {
  const run = start(kind, { display, home });
  await waitFor(run.ready, { what: `${kind} ready`, timeoutMs: 30000, explain: run.output });
  await sleep(500);
  await run.stop();
  return run.readyAt;
}

const withPage = process.env.BENCH_FLOOR_PAGE !== '0';
checkFloorBuilt({ page: withPage });
const display = await startDisplay();
const home = makeHome();
// The floor (alone and with the built page) and each other build, each with a profile of its own (the
// others' a used one too).
const others = ['floor', ...(withPage ? ['floor+page'] : []), ...OTHER_BUILDS.keys()];
const otherHomes = new Map(others.map((kind) => [kind, makeHome()]));
for (const kind of OTHER_BUILDS.keys()) usedProfile(otherHomes.get(kind));
const otherTimes = new Map(others.map((kind) => [kind, []]));
usedProfile(home);
const samples = new Map();
const loads = [];
const startOthers = async (run) => {
  for (const kind of run % 2 ? [...others].reverse() : others) otherTimes.get(kind).push(await readyTime(kind, display, otherHomes.get(kind)));
};
try {
  // One start first, so that the folders, the web view's caches and the prompt defaults are warm.
  for (let run = 0; run <= runs; run++) {
    loads.push(loadNow());
    const othersFirst = run % 2 === 1;
    if (othersFirst) await startOthers(run);
    const marks = new Map();
    const startedAt = Date.now();
    const t0 = performance.now();
    const program = startPlain({ display, home });
    let buffered = '';
    program.child.stdout.on('data', (chunk) => {
      const now = performance.now() - t0;
      buffered += chunk;
      const lines = buffered.split('\n');
      buffered = lines.pop();
      for (const line of lines) {
        for (const [name, match] of MARKS) {
          if (marks.has(name)) continue;
          const at = match(line, now, startedAt);
          if (at === true) marks.set(name, now);
          else if (typeof at === 'number') marks.set(name, at);
        }
      }
    });
    await waitFor(() => marks.has('page ready'), { what: 'the page ready', timeoutMs: 30000, explain: program.stdout });
    await sleep(500);
    await program.stop();
    if (!othersFirst) await startOthers(run);
    if (run === 0) {
      for (const times of otherTimes.values()) times.length = 0;
      continue;
    }
    for (const [name, at] of marks) samples.set(name, [...(samples.get(name) ?? []), at]);
  }
} finally {
  await display.stop();
  home.remove();
  for (const other of otherHomes.values()) other.remove();
}

const result = {};
for (const [name] of MARKS) {
  const values = samples.get(name);
  if (values?.length) result[name] = { median: Math.round(median(values)), min: Math.round(Math.min(...values)), max: Math.round(Math.max(...values)) };
}
const floor = median(otherTimes.get('floor'));
const ready = Object.fromEntries([...otherTimes].map(([kind, times]) => [kind, {
  median: Math.round(median(times)), min: Math.round(Math.min(...times)), max: Math.round(Math.max(...times)),
  overFloor: Math.round((median(times) / floor) * 100) / 100,
}]));
console.log(JSON.stringify({
  runs,
  load: `${loads[1]} .. ${loads[loads.length - 1]}`,
  ms: result,
  ready,
  readyOverFloor: Math.round((result['page ready'].median / floor) * 100) / 100,
}, null, 1));
