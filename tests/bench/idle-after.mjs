// On demand: the idle CPU after captures, by thread and by 10 s window. Quillbox starts with 1,000
// stored entries at a 500 ms poll and hides (its hot key), then BENCH_TEXTS (default 50) texts and
// BENCH_IMAGES (default 5) 1920x1080 images are copied from another program (700 and 2000 ms apart);
// from the last copy on, every process's and thread's CPU time is sampled each 10 s for
// BENCH_WINDOWS (default 8) windows. Gives each window's total (the processes' 10 ms ticks, ended
// threads included) and busiest live threads (nanoseconds), and the total from 10 s to 70 s after
// the last copy (the goal's span).
//
//   dbus-run-session -- node tests/bench/idle-after.mjs     (ROUNDS=1, QUILLBOX_BINARY for another build)
import { readFileSync, readdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { copyToClipboard, processesOfHome, processSeconds } from '../e2e/support.mjs';
import { hdImage, hiddenWithHistory, OTHER_BUILDS } from './floor.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 1);
const TEXTS = Number(process.env.BENCH_TEXTS ?? 50);
const IMAGES = Number(process.env.BENCH_IMAGES ?? 5);
const WINDOWS = Number(process.env.BENCH_WINDOWS ?? 8);


/**
 * Each live thread's run time in seconds (schedstat), by "process/thread name/tid", and under
 * "pid" each process's utime + stime with its ended threads (10 ms ticks): threads come and go.
 */
function threads(home) {
  const found = new Map();
  for (const { pid, comm, stat } of processesOfHome(home)) {
    if (comm === 'dbus-daemon') continue;
    found.set(`${pid}`, processSeconds(stat));
    try {
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const cpu = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'latin1').split(' ')[0]) / 1e9;
        const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'latin1').trim();
        found.set(`${comm}/${name}/${tid}`, cpu);
      }
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

function spent(before, after) {
  const byThread = new Map();
  let total = 0;
  for (const [key, cpu] of after) {
    const used = cpu - (before.get(key) ?? 0);
    if (!key.includes('/')) {
      total += used;
      continue;
    }
    const name = key.slice(0, key.lastIndexOf('/'));
    byThread.set(name, (byThread.get(name) ?? 0) + used);
  }
  const busiest = [...byThread].filter(([, cpu]) => cpu >= 0.001).sort((a, b) => b[1] - a[1]).slice(0, 5).map(([name, cpu]) => `${name} ${cpu.toFixed(3)}`);
  return { total, busiest };
}

async function round(kind) {
  return hiddenWithHistory(kind, TEXTS + IMAGES, async ({ run, display, home, load }) => {
    await sleep(2000);
    const images = Array.from({ length: IMAGES }, (_, i) => hdImage(i));
    for (let i = 0; i < TEXTS; i++) {
      copyToClipboard(display, `text ${i} ${'x'.repeat(i % 50)}`);
      await sleep(700);
    }
    for (let i = 0; i < IMAGES; i++) {
      copyToClipboard(display, images[i], ['-t', 'image/png']);
      await sleep(2000);
    }
    copyToClipboard(display, 'the text on the clipboard while idle');
    const samples = [threads(home)];
    for (let w = 0; w < WINDOWS; w++) {
      await sleep(10000);
      samples.push(threads(home));
    }
    const windows = samples.slice(1).map((after, i) => ({ from: i * 10, ...spent(samples[i], after) }));
    const goalSpan = spent(samples[1], samples[Math.min(7, samples.length - 1)]);
    return { load, added: (run.output().match(/Added clipboard entry/g) ?? []).length, from10to70: goalSpan, windows };
  });
}

const kinds = ['quillbox', ...OTHER_BUILDS.keys()];
for (let r = 0; r < ROUNDS; r++) {
  for (const kind of r % 2 ? [...kinds].reverse() : kinds) {
    const result = await round(kind);
    console.log(`round ${r + 1} ${kind} (load ${result.load}, ${result.added} added): 10..70 s after the last copy ${result.from10to70.total.toFixed(3)} CPU-s [${result.from10to70.busiest.join(', ')}]`);
    for (const w of result.windows) console.log(`  ${String(w.from).padStart(2)}..${w.from + 10} s: ${w.total.toFixed(3)} [${w.busiest.join(', ')}]`);
  }
}
process.exit(0);
