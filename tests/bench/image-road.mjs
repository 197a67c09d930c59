// On demand: the image road's CPU time per image, this build beside the builds of BENCH_BUILDS
// ("old=/path/quillbox,...") in alternating rounds on the same images, so that all share the machine's
// load. Each program starts plainly (no WebDriver) on a display and a session bus of its own with 1,000
// stored entries at a 500 ms poll and hides (its hot key), as a user works in other programs; then
// BENCH_IMAGES (default 10) 1920x1080 PNGs and BENCH_BIG (default 2) photo-like 3840x2160 PNGs are
// copied from another program (xclip), each waited for in the log (a copy missed for 30 s is counted
// and left) and at least 2 s apart. Per image:
// the CPU time of all the program's processes (the 10 ms ticks, ended threads included) from the copy
// until 5 s after the last entry, less the idle rate measured before, with the split by process and
// by live thread (what is left of a process's time went to its threads that ended: decode, conversion).
//
//   dbus-run-session -- node tests/bench/image-road.mjs    (ROUNDS=3, BENCH_IMAGES=10, BENCH_BIG=2,
//                                                           BENCH_BUILDS, QUILLBOX_BINARY)
import { readdirSync, readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { waitFor } from '../e2e/harness.mjs';
import { copyToClipboard, processesOfHome, processSeconds } from '../e2e/support.mjs';
import { hdImage, hiddenWithHistory, loadNow, median, OTHER_BUILDS, uhdImage } from './floor.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 3);
const IMAGES = Number(process.env.BENCH_IMAGES ?? 10);
const BIG = Number(process.env.BENCH_BIG ?? 2);
const PACE_MS = 2000;
const SETTLE_MS = 5000;
const MISSED_AFTER_MS = 30000;

/** Each process's ticks (ended threads included) by pid, and each live thread's run time by "comm/thread". */
function sample(home) {
  const processes = new Map();
  const threads = new Map();
  for (const { pid, comm, stat } of processesOfHome(home)) {
    if (comm === 'dbus-daemon') continue;
    processes.set(pid, { comm, cpu: processSeconds(stat) });
    try {
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const cpu = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'latin1').split(' ')[0]) / 1e9;
        const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'latin1').trim();
        threads.set(`${pid}/${tid}`, { pid, name: `${comm}/${tid === String(pid) ? 'main' : name}`, cpu });
      }
    } catch {
      // ended meanwhile
    }
  }
  return { processes, threads, at: performance.now() };
}

/** The CPU time between two samples: the total, by process name, and by thread name (ended ones apart). */
function spent(before, after) {
  let total = 0;
  const byProcess = new Map();
  const byThread = new Map();
  for (const [pid, { comm, cpu }] of after.processes) {
    const used = cpu - (before.processes.get(pid)?.cpu ?? 0);
    total += used;
    byProcess.set(comm, (byProcess.get(comm) ?? 0) + used);
    let live = 0;
    for (const [key, thread] of after.threads) {
      if (thread.pid !== pid) continue;
      const t = thread.cpu - (before.threads.get(key)?.cpu ?? 0);
      live += t;
      byThread.set(thread.name, (byThread.get(thread.name) ?? 0) + t);
    }
    if (used - live > 0.005) byThread.set(`${comm}/ended threads`, (byThread.get(`${comm}/ended threads`) ?? 0) + used - live);
  }
  return { total, byProcess, byThread, seconds: (after.at - before.at) / 1000 };
}

const listed = (map, divisor, count = 6) => [...map].filter(([, cpu]) => cpu / divisor >= 0.002).sort((a, b) => b[1] - a[1])
  .slice(0, count).map(([name, cpu]) => `${name} ${(cpu / divisor).toFixed(3)}`).join(', ');

const added = (run) => (run.output().match(/\[CLIPBOARD_EVENTS\] Added clipboard entry: \S+ \(image\)/g) ?? []).length;

/** Copies `images` one after another, each waited for; the CPU per image above the idle rate. */
async function copied(run, display, home, images, idleRate) {
  const before = sample(home);
  let missed = 0;
  for (const png of images) {
    const count = added(run);
    const copiedAt = performance.now();
    copyToClipboard(display, png, ['-t', 'image/png']);
    // A copy the program misses is counted, and the run goes on with the next one.
    await waitFor(() => added(run) > count, { what: 'the image entry', timeoutMs: MISSED_AFTER_MS, intervalMs: 20 }).catch(() => missed++);
    const left = PACE_MS - (performance.now() - copiedAt);
    if (left > 0) await sleep(left);
  }
  await sleep(SETTLE_MS);
  const used = spent(before, sample(home));
  const n = images.length - missed;
  return {
    missed,
    perImage: (used.total - idleRate * used.seconds) / n,
    split: `by process: ${listed(used.byProcess, n)}; by thread: ${listed(used.byThread, n)}`,
  };
}

async function round(kind, hd, big) {
  return hiddenWithHistory(kind, IMAGES + BIG + 10, async ({ run, display, home, load }) => {
    await sleep(3000);
    const quiet = sample(home);
    await sleep(10000);
    const idle = spent(quiet, sample(home));
    const idleRate = idle.total / idle.seconds;
    const hdResult = hd.length ? await copied(run, display, home, hd, idleRate) : null;
    const bigResult = big.length ? await copied(run, display, home, big, idleRate) : null;
    return { load, loadAfter: loadNow(), idleRate, hd: hdResult, big: bigResult };
  });
}

const hd = Array.from({ length: IMAGES }, (_, i) => hdImage(1000 + i));
const big = Array.from({ length: BIG }, (_, i) => uhdImage(i));
console.log(`images: ${IMAGES} of 1920x1080 (${(hd[0]?.length / 1e6).toFixed(1)} MB each), ${BIG} of 3840x2160 (${(big[0]?.length / 1e6).toFixed(1)} MB each)`);
const kinds = ['quillbox', ...OTHER_BUILDS.keys()];
const results = new Map(kinds.map((kind) => [kind, []]));
for (let r = 0; r < ROUNDS; r++) {
  for (const kind of r % 2 ? [...kinds].reverse() : kinds) {
    const result = await round(kind, hd, big);
    results.get(kind).push(result);
    console.log(`round ${r + 1} ${kind} (load ${result.load} .. ${result.loadAfter}), idle ${result.idleRate.toFixed(4)} CPU-s/s`);
    for (const [name, r] of [['1920x1080', result.hd], ['3840x2160', result.big]]) {
      if (r) console.log(`  per ${name}: ${r.perImage.toFixed(3)} CPU-s${r.missed ? ` (${r.missed} copies missed)` : ''} (${r.split})`);
    }
  }
}
console.log('\n| build | CPU-s per 1920x1080 image (median) | CPU-s per 3840x2160 PNG (median) |\n|---|---|---|');
for (const [kind, list] of results) {
  const cell = (pick) => (list.some(pick) ? median(list.filter(pick).map((r) => pick(r).perImage)).toFixed(3) : '-');
  console.log(`| ${kind} | ${cell((r) => r.hd)} | ${cell((r) => r.big)} |`);
}
process.exit(0);
