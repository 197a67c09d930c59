// On demand: Quillbox against CopyQ (Debian's `copyq`), side by side in one run. Each round starts
// both programs one after the other, each on a display of its own (Xvfb with openbox, no compositing
// manager), a session bus of its own and a fresh profile; nothing drives them but the clipboard
// (xclip) and, for Quillbox, its hot key (xdotool). Per program and round:
//
//   empty profile:    start to ready; PSS 10 s after ready; idle CPU over IDLE_SECONDS, window shown,
//                     at the default 2000 ms poll
//   1,000 entries:    start to ready; CPU per captured text, window shown, then hidden (TEXTS each);
//                     then more texts up to 200 and 20 images of 1920x1080; idle CPU over
//                     IDLE_SECONDS from 10 s after the last copy; PSS then; idle CPU over the next
//                     IDLE_SECONDS, window hidden, at a 500 ms poll
//
// Ready: Quillbox's page has hidden its loading overlay; CopyQ's server has opened its clipboard tab
// (its debug log). CPU and PSS are summed over the program's processes (found by the profile's HOME:
// Quillbox and its web processes; CopyQ's server and its clipboard monitor), with the split by
// process and, for the largest, by thread. Medians over the rounds.
//
//   node tests/bench/copyq.mjs       (ROUNDS=3, BENCH_TEXTS=50, BENCH_IDLE_SECONDS=60, BENCH_EXTRA_TEXTS=200,
//                                     BENCH_IMAGES=20, QUILLBOX_BINARY=build/quillbox)
import { readFileSync, readdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { binary, makeHome, startDisplay, waitFor, x } from '../e2e/harness.mjs';
import { copyToClipboard, processesOfHome, seedStoreFile, startSessionBus } from '../e2e/support.mjs';
import { copyq, startWatched, stopWatched } from './copyq-program.mjs';
import { hdImage, storedHistory } from './floor.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 3);
const TEXTS = Number(process.env.BENCH_TEXTS ?? 50);
const IDLE_SECONDS = Number(process.env.BENCH_IDLE_SECONDS ?? 60);
const HISTORY = 1000;
const EXTRA_TEXTS = Number(process.env.BENCH_EXTRA_TEXTS ?? 200);
const IMAGES = Number(process.env.BENCH_IMAGES ?? 20);
// Copies are paced, not waited for: the same for both programs, and longer than a 500 ms poll.
const TEXT_PACE_MS = 700;
const IMAGE_PACE_MS = 2000;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const loadNow = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// --- per-process figures --------------------------------------------------------------------------

function threadTimes(pid) {
  const threads = [];
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const cpu = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'latin1').split(' ')[0]) / 1e9;
      const comm = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'latin1').trim();
      threads.push({ tid, comm, cpu });
    } catch {
      // ended meanwhile
    }
  }
  return threads;
}

// utime + stime of a process and of its children that have ended (helpers a program starts for one
// change and that are gone before the next sample), ended threads included; ticks of 10 ms.
function processCpu(stat) {
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14])) / 100;
}

/** CPU seconds and PSS of each process of the profile, by pid, with its live threads' times. */
function sample(home) {
  const found = new Map();
  for (const { pid, comm, stat } of processesOfHome(home)) {
    try {
      const pss = Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1'))?.[1] ?? 0) / 1024;
      found.set(pid, { comm, pss, threads: threadTimes(pid), cpu: processCpu(stat) });
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

/** What the processes spent between two samples: total and split by process and its busiest threads. */
// `total` counts in 10 ms ticks, too coarse for an idle minute; `threads` sums the live threads' own
// nanosecond counts (a thread that ended between the samples is missing from it).
function spent(before, after) {
  let total = 0;
  let threadsTotal = 0;
  const split = [];
  for (const [pid, now] of after) {
    const then = before.get(pid);
    const cpu = now.cpu - (then?.cpu ?? 0);
    total += cpu;
    const earlier = new Map((then?.threads ?? []).map((t) => [t.tid, t.cpu]));
    const deltas = now.threads.map((t) => ({ comm: t.comm, cpu: t.cpu - (earlier.get(t.tid) ?? 0) }));
    threadsTotal += deltas.reduce((sum, t) => sum + t.cpu, 0);
    const threads = deltas
      .filter((t) => t.cpu >= 0.001)
      .sort((a, b) => b.cpu - a.cpu)
      .slice(0, 4)
      .map((t) => `${t.comm} ${t.cpu.toFixed(3)}`);
    split.push(`${now.comm}(${pid}) ${cpu.toFixed(3)} s [${threads.join(', ')}]`);
  }
  return { total, threads: threadsTotal, split };
}

const pssOf = (now) => ({
  total: [...now.values()].reduce((sum, p) => sum + p.pss, 0),
  split: [...now].map(([pid, p]) => `${p.comm}(${pid}) ${p.pss.toFixed(1)} MiB`),
});

// --- the two programs -------------------------------------------------------------------------------

const quillbox = {
  name: 'Quillbox',
  prepare(home, { entries, pollingInterval }) {
    const records = { 'settings-store': { state: { pollingInterval, maxHistoryLength: HISTORY }, version: 1 } };
    if (entries) records['session-clipboard-store'] = storedHistory(entries);
    seedStoreFile(home, records);
  },
  start(home, bus, display) {
    const run = startWatched(binary, [], { GDK_BACKEND: 'x11' }, home, bus, display);
    return { ...run, ready: () => run.output().includes('[APP_INIT] Loading overlay hidden') };
  },
  // Entries added while it ran (its log).
  held: (run) => `${(run.output().match(/\[CLIPBOARD_EVENTS\] Added clipboard entry/g) ?? []).length} added`,
  async hide(run, home, bus, display) {
    await waitFor(() => run.output().includes('Successfully registered alt+v'), { what: 'the hot key', timeoutMs: 60000 });
    x(display, 'xdotool', ['key', 'alt+v']);
    await waitFor(() => run.output().includes('[APP] Application hidden successfully'), { what: 'the hide', timeoutMs: 20000 });
  },
  async show() {
    // Shown from the start.
  },
};

// --- one program, one round ------------------------------------------------------------------------


async function session(program, { entries, pollingInterval }, work) {
  const display = await startDisplay();
  const home = makeHome();
  const bus = await startSessionBus(home);
  await program.prepare(home, { entries, pollingInterval, maxItems: HISTORY + EXTRA_TEXTS + IMAGES });
  const t0 = performance.now();
  const run = program.start(home, bus, display);
  try {
    await waitFor(run.ready, { what: `${program.name} ready`, timeoutMs: 120000, intervalMs: 5, explain: run.output });
    const readyMs = performance.now() - t0;
    return { readyMs, ...(await work({ run, home, bus, display })) };
  } finally {
    await stopWatched(run);
    bus.stop();
    await display.stop();
    home.remove();
  }
}

async function idleCpu(home, seconds) {
  const before = sample(home);
  await sleep(seconds * 1000);
  return spent(before, sample(home));
}

async function capture(program, context, texts, tag) {
  const { run, home, bus, display } = context;
  const before = sample(home);
  const started = performance.now();
  for (let i = 0; i < texts; i++) {
    copyToClipboard(display, `${tag} text ${i} ${'x'.repeat(i % 50)}`);
    await sleep(TEXT_PACE_MS);
  }
  const wall = (performance.now() - started) / 1000;
  const used = spent(before, sample(home));
  return { used, wall };
}

async function round(program) {
  const empty = await session(program, { entries: 0, pollingInterval: 2000 }, async ({ run, home, bus, display }) => {
    await program.show(run, home, bus, display);
    await sleep(10000);
    const pss = pssOf(sample(home));
    const idle = await idleCpu(home, IDLE_SECONDS);
    return { pss, idle };
  });
  const used = await session(program, { entries: HISTORY, pollingInterval: 500 }, async (context) => {
    const { run, home, bus, display } = context;
    await program.show(run, home, bus, display);
    await sleep(3000);
    // The idle rate at this poll, to take out of the capture's share.
    const idleRate = (await idleCpu(home, 10)).total / 10;
    const shown = await capture(program, context, TEXTS, 'shown');
    await program.hide(run, home, bus, display);
    await sleep(2000);
    const hidden = await capture(program, context, TEXTS, 'hidden');
    for (let i = 2 * TEXTS; i < EXTRA_TEXTS; i++) {
      copyToClipboard(display, `more text ${i} ${'y'.repeat(i % 70)}`);
      await sleep(TEXT_PACE_MS);
    }
    for (let i = 0; i < IMAGES; i++) {
      copyToClipboard(display, hdImage(i), ['-t', 'image/png']);
      await sleep(IMAGE_PACE_MS);
    }
    copyToClipboard(display, 'the text on the clipboard while idle');
    // The idle after the captures from 10 s after the last one on; then the PSS, and the idle after it.
    await sleep(10000);
    const idleAfter = await idleCpu(home, IDLE_SECONDS);
    const pss = pssOf(sample(home));
    const idle = await idleCpu(home, IDLE_SECONDS);
    const perText = ({ used: u, wall }) => (u.total - idleRate * wall) / TEXTS;
    return {
      perTextShown: perText(shown),
      perTextHidden: perText(hidden),
      shownSplit: shown.used.split,
      hiddenSplit: hidden.used.split,
      pss,
      idle,
      idleAfter,
      held: program.held(run, home, bus, display),
    };
  });
  return { empty, used };
}

// --- the run ------------------------------------------------------------------------------------------

const results = { Quillbox: [], CopyQ: [] };
for (let r = 1; r <= ROUNDS; r++) {
  for (const program of r % 2 ? [copyq, quillbox] : [quillbox, copyq]) {
    const load = loadNow();
    const result = await round(program);
    results[program.name].push({ ...result, load });
    console.log(`round ${r} ${program.name} (load ${load}): ready ${result.empty.readyMs.toFixed(0)} / ${result.used.readyMs.toFixed(0)} ms,`
      + ` PSS ${result.empty.pss.total.toFixed(1)} / ${result.used.pss.total.toFixed(1)} MiB, idle ${result.empty.idle.total.toFixed(3)} / ${result.used.idle.total.toFixed(3)} s,`
      + ` per text ${result.used.perTextShown.toFixed(4)} shown / ${result.used.perTextHidden.toFixed(4)} hidden, ${result.used.held}`);
  }
}

const figures = [
  ['start to ready, empty (ms)', (r) => r.empty.readyMs],
  ['start to ready, 1,000 entries (ms)', (r) => r.used.readyMs],
  ['PSS empty, 10 s after ready (MiB)', (r) => r.empty.pss.total],
  [`PSS 1,000 + ${EXTRA_TEXTS} texts + ${IMAGES} images, after ${IDLE_SECONDS + 10} s idle (MiB)`, (r) => r.used.pss.total],
  [`idle CPU per ${IDLE_SECONDS} s, empty, shown, 2000 ms poll (s)`, (r) => r.empty.idle.total],
  [`idle CPU per ${IDLE_SECONDS} s from 10 s after the captures, hidden, 500 ms poll (s)`, (r) => r.used.idleAfter.total],
  [`idle CPU per ${IDLE_SECONDS} s after the captures and that, hidden, 500 ms poll (s)`, (r) => r.used.idle.total],
  [`idle CPU per ${IDLE_SECONDS} s, empty, shown, by live threads (s)`, (r) => r.empty.idle.threads],
  [`idle CPU per ${IDLE_SECONDS} s from 10 s after the captures, hidden, by live threads (s)`, (r) => r.used.idleAfter.threads],
  [`idle CPU per ${IDLE_SECONDS} s after the captures and that, hidden, by live threads (s)`, (r) => r.used.idle.threads],
  ['CPU per captured text, shown (s)', (r) => r.used.perTextShown],
  ['CPU per captured text, hidden (s)', (r) => r.used.perTextHidden],
];
console.log('\n| measure (median) | CopyQ | Quillbox |\n|---|---|---|');
for (const [name, pick] of figures) {
  const cell = (list) => (list.length ? median(list.map(pick)).toFixed(name.includes('(ms)') ? 0 : name.includes('MiB') ? 1 : 4) : '-');
  console.log(`| ${name} | ${cell(results.CopyQ)} | ${cell(results.Quillbox)} |`);
}
console.log('\nSplit of the last round, by process [busiest threads]:');
for (const [name, list] of Object.entries(results)) {
  const last = list[list.length - 1];
  if (!last) continue;
  console.log(`${name} (load at its start ${last.load})`);
  console.log(`  PSS empty: ${last.empty.pss.split.join('; ')}`);
  console.log(`  PSS used: ${last.used.pss.split.join('; ')}`);
  console.log(`  idle shown, empty: ${last.empty.idle.split.join('; ')}`);
  console.log(`  idle hidden from 10 s after the captures: ${last.used.idleAfter.split.join('; ')}`);
  console.log(`  idle hidden, used: ${last.used.idle.split.join('; ')}`);
  console.log(`  ${TEXTS} texts shown: ${last.used.shownSplit.join('; ')}`);
  console.log(`  ${TEXTS} texts hidden: ${last.used.hiddenSplit.join('; ')}`);
}
process.exit(0);
