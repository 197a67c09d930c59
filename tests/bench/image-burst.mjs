// On demand: the program's memory over a burst of large image copies, this build beside the builds of
// BENCH_BUILDS ("old=/path/quillbox,...") in alternating rounds. Each program starts plainly on a
// display and a session bus of its own with 1,000 stored entries at a 500 ms poll and hides; then
// BENCH_COPIES (default 50) photo-like 3840x2160 PNGs (BENCH_DISTINCT of them, default 10, in turn)
// are copied from another program (xclip) BENCH_PACE_MS (default 100) apart, each only once the one
// before owns the clipboard. Per round, for the program's own process and for all its processes:
// the peak resident size during the burst and until BENCH_SETTLE_MS (default 10000) after the last
// image entry (the kernel's high-water mark, reset before the burst), above the resident size before
// it; the resident size once settled; the most threads named image-decode at once (sampled every
// 50 ms: a build that decodes on a thread per image shows its decodes side by side; one with a single
// decoding worker shows that one thread, busy or not); and the image entries the burst left.
//
//   dbus-run-session -- node tests/bench/image-burst.mjs   (ROUNDS=1, BENCH_COPIES=50, BENCH_DISTINCT=10,
//                                                           BENCH_PACE_MS=100, BENCH_BUILDS, QUILLBOX_BINARY)
import { spawn, spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { track, waitFor } from '../e2e/harness.mjs';
import { processesOfHome } from '../e2e/support.mjs';
import { hiddenWithHistory, loadNow, median, OTHER_BUILDS, uhdImage } from './floor.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 1);
const COPIES = Number(process.env.BENCH_COPIES ?? 50);
const DISTINCT = Number(process.env.BENCH_DISTINCT ?? 10);
const PACE_MS = Number(process.env.BENCH_PACE_MS ?? 100);
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS ?? 10000);
const POLL_MS = Number(process.env.BENCH_POLL_MS ?? 100);
const SAMPLE_MS = 50;

const programOf = (home) => processesOfHome(home).filter(({ comm }) => comm === 'quillbox' || comm.startsWith('WebKit'));

/** VmRSS and VmHWM in MiB. */
function resident(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'latin1');
  const kib = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(status)?.[1] ?? 0);
  return { rss: kib('VmRSS') / 1024, peak: kib('VmHWM') / 1024 };
}

function decodeThreads(pid) {
  let count = 0;
  try {
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      try {
        if (readFileSync(`/proc/${pid}/task/${tid}/comm`, 'latin1').trim() === 'image-decode') count++;
      } catch {
        // ended meanwhile
      }
    }
  } catch {
    // ended meanwhile
  }
  return count;
}

const added = (run) => (run.output().match(/\[CLIPBOARD_EVENTS\] Added clipboard entry: \S+ \(image\)/g) ?? []).length;

/** xclip owning the clipboard with `png` until another owner takes it (then it ends). */
function offer(display, png) {
  const child = track(spawn('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i'], {
    env: { ...process.env, DISPLAY: display.display },
    stdio: ['pipe', 'ignore', 'ignore'],
  }));
  child.stdin.end(png);
  child.ended = () => child.exitCode !== null || child.signalCode !== null;
  return child;
}

const offersImage = (display) => {
  const probe = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o'], {
    env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8', timeout: 10000,
  });
  return probe.status === 0 && probe.stdout.includes('image/png');
};

async function round(kind, images) {
  return hiddenWithHistory(kind, COPIES + 10, async ({ run, display, home, load }) => {
    await sleep(3000);
    const processes = programOf(home);
    const main = processes.find(({ comm }) => comm === 'quillbox');
    const before = new Map(processes.map(({ pid }) => [pid, resident(pid)]));
    // The high-water marks from here on.
    for (const { pid } of processes) writeFileSync(`/proc/${pid}/clear_refs`, '5');
    const entriesBefore = added(run);
    let mostDecodes = 0;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        mostDecodes = Math.max(mostDecodes, decodeThreads(main.pid));
        await sleep(SAMPLE_MS);
      }
    })();
    const startedAt = performance.now();
    let owner = null;
    for (let i = 0; i < COPIES; i++) {
      const copiedAt = performance.now();
      const earlier = owner;
      owner = offer(display, images[i % images.length]);
      // The earlier owner ends once this one has taken the clipboard.
      if (earlier) await waitFor(earlier.ended, { what: `copy ${i + 1} on the clipboard`, timeoutMs: 30000, intervalMs: 10 });
      else await waitFor(() => offersImage(display), { what: 'the first copy on the clipboard', timeoutMs: 30000 });
      const left = PACE_MS - (performance.now() - copiedAt);
      if (left > 0) await sleep(left);
    }
    const burstSeconds = (performance.now() - startedAt) / 1000;
    // Settled: no new entry for SETTLE_MS.
    let last = added(run);
    let lastAt = performance.now();
    while (performance.now() - lastAt < SETTLE_MS) {
      await sleep(200);
      if (added(run) !== last) {
        last = added(run);
        lastAt = performance.now();
      }
    }
    sampling = false;
    await sampler;
    const sum = (pick) => processes.reduce((total, { pid }) => total + pick(pid), 0);
    const after = new Map(processes.map(({ pid }) => [pid, resident(pid)]));
    return {
      load,
      loadAfter: loadNow(),
      burstSeconds,
      entries: last - entriesBefore,
      mostDecodes,
      main: { before: before.get(main.pid).rss, peak: after.get(main.pid).peak, settled: after.get(main.pid).rss },
      all: { before: sum((pid) => before.get(pid).rss), peak: sum((pid) => after.get(pid).peak), settled: sum((pid) => after.get(pid).rss) },
    };
  }, { pollingInterval: POLL_MS });
}

const images = Array.from({ length: Math.min(DISTINCT, COPIES) }, (_, i) => uhdImage(100 + i));
console.log(`${COPIES} copies of ${images.length} distinct 3840x2160 PNGs (${(images[0].length / 1e6).toFixed(1)} MB each), ${PACE_MS} ms apart`);
const kinds = ['quillbox', ...OTHER_BUILDS.keys()];
const results = new Map(kinds.map((kind) => [kind, []]));
const mb = (value) => value.toFixed(0);
for (let r = 0; r < ROUNDS; r++) {
  for (const kind of r % 2 ? [...kinds].reverse() : kinds) {
    const result = await round(kind, images);
    results.get(kind).push(result);
    const { main, all } = result;
    console.log(`round ${r + 1} ${kind} (load ${result.load} .. ${result.loadAfter}): burst ${result.burstSeconds.toFixed(1)} s, ` +
      `${result.entries} image entries, at most ${result.mostDecodes} image-decode threads at once; ` +
      `program RSS ${mb(main.before)} MiB, peak ${mb(main.peak)} (+${mb(main.peak - main.before)}), settled ${mb(main.settled)}; ` +
      `all processes ${mb(all.before)} MiB, peaks ${mb(all.peak)} (+${mb(all.peak - all.before)}), settled ${mb(all.settled)}`);
  }
}
console.log('\n| build | program peak above before (MiB, median) | all processes\' peaks above before | image-decode threads at once (most) | image entries |\n|---|---|---|---|---|');
for (const [kind, list] of results) {
  console.log(`| ${kind} | ${mb(median(list.map((r) => r.main.peak - r.main.before)))} | ${mb(median(list.map((r) => r.all.peak - r.all.before)))} | ` +
    `${Math.max(...list.map((r) => r.mostDecodes))} | ${median(list.map((r) => r.entries))} |`);
}
process.exit(0);
