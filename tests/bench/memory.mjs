// On demand: what Quillbox's memory costs above its web engine's floor (floor.c). Each program starts
// on a display and a session bus of its own with a fresh profile, plainly (no WebDriver), and its
// USS and PSS are summed over its processes (the program and its web processes).
//
//   at rest:   ROUNDS (default 3) rounds, each starting the floor (1 KB of HTML), the floor with
//              Quillbox's built page (BENCH_FLOOR_PAGE=0: left out), Quillbox with an empty profile
//              and the builds of BENCH_BUILDS ("old=/path/to/quillbox,..."), in an order that turns
//              round each round; USS / PSS 10 s after each one's ready line
//   used:      USED_ROUNDS (default 1) rounds of Quillbox with 1,000 stored entries, then 200 texts
//              and 20 images of 1920x1080 copied from another program (xclip, 700 and 2000 ms apart),
//              USS / PSS / private dirty BENCH_IDLE_SECONDS (default 10) after the last copy, beside
//              a floor started right after it; with the builds of BENCH_BUILDS, and with
//              BENCH_COPYQ=1 CopyQ (Debian's `copyq`) with the same stored texts and copies, in an
//              order that turns round each round
//   long run:  BENCH_LONG copies (default 0: left out) of BENCH_LONG_IMAGES (default 200) distinct
//              1920x1080 images in turn, default history of 100, each copy waited for in the log;
//              every BENCH_LONG_EVERY (100) copies each process's USS / PSS and what the page's
//              document holds (<img> elements, their sources' length, elements), then the same after
//              60 s idle (the run goes through WebDriver, which adds its own to the web process)
//
//   ninja -C build quillbox_bench_floor && dbus-run-session -- node tests/bench/memory.mjs
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, makeHome, startDisplay, waitFor } from '../e2e/harness.mjs';
import { copyq, stopWatched } from './copyq-program.mjs';
import { copyToClipboard, seedStoreFile, startSessionBus } from '../e2e/support.mjs';
import { checkFloorBuilt, hdImage, loadNow, median, memoryOf, OTHER_BUILDS, PROGRAMS, start, storedHistory } from './floor.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 3);
const USED_ROUNDS = Number(process.env.USED_ROUNDS ?? 1);
const IDLE_SECONDS = Number(process.env.BENCH_IDLE_SECONDS ?? 10);
const LONG = Number(process.env.BENCH_LONG ?? 0);
const LONG_IMAGES = Number(process.env.BENCH_LONG_IMAGES ?? 200);
const LONG_EVERY = Number(process.env.BENCH_LONG_EVERY ?? 100);
const STORED = 1000;
const TEXTS = 200;
const IMAGES = 20;


const mib = (value) => Math.round(value * 10) / 10;
const added = (run) => (run.output().match(/\[CLIPBOARD_EVENTS\] Added clipboard entry/g) ?? []).length;

/** Runs `work(context)` with `kind` started and ready in a fresh profile, then stops it. */
async function session(kind, prepare, work) {
  const display = await startDisplay();
  const home = makeHome();
  const bus = await startSessionBus(home);
  prepare?.(home);
  const load = loadNow();
  const run = start(kind, { display, home, bus });
  try {
    await waitFor(run.ready, { what: `${kind} ready`, timeoutMs: 90000, explain: run.output });
    return { load, ...(await work({ run, home, display })) };
  } finally {
    await run.stop();
    bus.stop();
    await display.stop();
    home.remove();
  }
}

async function atRest(kind) {
  return session(kind, null, async ({ home }) => {
    await sleep(10000);
    return memoryOf(home);
  });
}

function storedEntries(home, count, maxHistoryLength) {
  const records = { 'settings-store': { state: { pollingInterval: 500, maxHistoryLength }, version: 1 } };
  if (count) records['session-clipboard-store'] = storedHistory(count);
  seedStoreFile(home, records);
}

// The copies of a used profile: 200 texts and 20 images of 1920x1080, then a text, and the wait.
async function copyIn(display) {
  await sleep(3000);
  for (let i = 0; i < TEXTS; i++) {
    copyToClipboard(display, `more text ${i} ${'y'.repeat(i % 70)}`);
    await sleep(700);
  }
  for (let i = 0; i < IMAGES; i++) {
    copyToClipboard(display, hdImage(i), ['-t', 'image/png']);
    await sleep(2000);
  }
  copyToClipboard(display, 'the text on the clipboard while idle');
  await sleep(IDLE_SECONDS * 1000);
}

async function used(kind) {
  return session(kind, (home) => storedEntries(home, STORED, STORED + TEXTS + IMAGES), async ({ run, home, display }) => {
    await copyIn(display);
    return { ...memoryOf(home), added: `${added(run)} added` };
  });
}

// CopyQ with the same stored texts (filled by CopyQ itself) and the same copies.
async function usedCopyq() {
  const display = await startDisplay();
  const home = makeHome();
  const bus = await startSessionBus(home);
  await copyq.prepare(home, { entries: STORED, maxItems: STORED + TEXTS + IMAGES });
  const load = loadNow();
  const run = copyq.start(home, bus, display);
  try {
    await waitFor(run.ready, { what: 'CopyQ ready', timeoutMs: 90000, explain: run.output });
    await copyIn(display);
    return { load, ...memoryOf(home), added: copyq.held(run, home, bus, display) };
  } finally {
    await stopWatched(run);
    bus.stop();
    await display.stop();
    home.remove();
  }
}

// What the page's document holds, read through WebDriver.
const PAGE_HOLDS = `
  let sources = 0;
  for (const image of document.images) sources += image.currentSrc.length;
  return { imgElements: document.images.length, imgSourcesMiB: sources / 1048576, nodes: document.getElementsByTagName('*').length };`;

async function longRun() {
  const display = await startDisplay();
  const home = makeHome();
  seedStoreFile(home, { 'settings-store': { state: { pollingInterval: 200 }, version: 1 } });
  const program = await launch({ display, home });
  const samples = [];
  const sample = async (copies) => {
    const memory = memoryOf(home);
    let page = null;
    try {
      page = await program.session.execute(PAGE_HOLDS);
    } catch (error) {
      page = String(error.message);
    }
    const row = { copies, load: loadNow(), ussMiB: mib(memory.uss), pssMiB: mib(memory.pss), split: memory.split, page };
    samples.push(row);
    console.error(JSON.stringify(row));
  };
  try {
    await waitFor(() => program.session.execute('return !document.getElementById("loading-overlay");'), { what: 'start-up', timeoutMs: 60000 });
    await sleep(5000);
    await sample(0);
    const pngs = new Map();
    const captured = () => (program.log().match(/\[CLIPBOARD_EVENTS\] Added clipboard entry/g) ?? []).length;
    for (let i = 0; i < LONG; i++) {
      const seed = i % LONG_IMAGES;
      if (!pngs.has(seed)) pngs.set(seed, hdImage(seed + 1000));
      const before = captured();
      copyToClipboard(display, pngs.get(seed), ['-t', 'image/png']);
      try {
        await waitFor(() => captured() > before, { what: `copy ${i}`, timeoutMs: 30000, intervalMs: 50 });
      } catch {
        console.error(`copy ${i} not captured within 30 s`);
      }
      if ((i + 1) % LONG_EVERY === 0) await sample(i + 1);
    }
    await sleep(60000);
    await sample('after 60 s idle');
  } finally {
    await program.stop();
    await display.stop();
    home.remove();
  }
  return samples;
}

// BENCH_FLOOR_PAGE=0 leaves the floor with the built page out.
const kinds = [...PROGRAMS, ...OTHER_BUILDS.keys()].filter((kind) => kind !== 'floor+page' || process.env.BENCH_FLOOR_PAGE !== '0');
if (ROUNDS > 0 || USED_ROUNDS > 0) checkFloorBuilt({ page: ROUNDS > 0 && kinds.includes('floor+page') });
const rest = Object.fromEntries(kinds.map((kind) => [kind, []]));
for (let round = 0; round < ROUNDS; round++) {
  const order = round % 2 ? [...kinds].reverse() : kinds;
  for (const kind of order) {
    const figures = await atRest(kind);
    rest[kind].push(figures);
    console.error(`round ${round + 1} ${kind}: USS ${figures.uss.toFixed(1)} PSS ${figures.pss.toFixed(1)} dirty ${figures.dirty.toFixed(1)} MiB (load ${figures.load}) ${figures.split.join(', ')}`);
  }
}
const result = { rounds: ROUNDS, atRest: {} };
for (const [kind, rounds] of Object.entries(rest)) {
  if (!rounds.length) continue;
  result.atRest[kind] = {
    ussMiB: mib(median(rounds.map((r) => r.uss))),
    pssMiB: mib(median(rounds.map((r) => r.pss))),
    dirtyMiB: mib(median(rounds.map((r) => r.dirty))),
    perRound: rounds.map((r) => `USS ${r.uss.toFixed(1)} / PSS ${r.pss.toFixed(1)} / dirty ${r.dirty.toFixed(1)} at load ${r.load}`),
  };
}
if (result.atRest.quillbox && result.atRest.floor) {
  result.atRest.quillboxAboveFloorUssMiB = mib(result.atRest.quillbox.ussMiB - result.atRest.floor.ussMiB);
  result.atRest.quillboxAboveFloorDirtyMiB = mib(result.atRest.quillbox.dirtyMiB - result.atRest.floor.dirtyMiB);
}
const figures = (m) => `USS ${m.uss.toFixed(1)} / PSS ${m.pss.toFixed(1)} / dirty ${m.dirty.toFixed(1)} MiB at load ${m.load}`;
if (USED_ROUNDS > 0) {
  result.used = [];
  const withCopyq = process.env.BENCH_COPYQ === '1';
  for (let round = 0; round < USED_ROUNDS; round++) {
    const row = {};
    // The programs take turns first.
    const programs = ['quillbox', ...OTHER_BUILDS.keys(), ...(withCopyq ? ['copyq'] : [])];
    const order = round % 2 ? [...programs].reverse() : programs;
    for (const name of order) {
      const m = name === 'copyq' ? await usedCopyq() : await used(name);
      row[name] = `${figures(m)}, ${m.added}; ${m.split.join(', ')}`;
      console.error(`used round ${round + 1} ${name}: ${row[name]}`);
    }
    row.floor = figures(await atRest('floor'));
    result.used.push(row);
  }
}
if (LONG > 0) result.longRun = await longRun();
console.log(JSON.stringify(result, null, 1));
