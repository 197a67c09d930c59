// Benchmark, run on demand (not a test): a 3840x2160 image on the clipboard at the default interval.
//   1. one watcher cycle against the real GTK clipboard (quillbox_bench_clipboard, built on demand:
//      ninja -C build quillbox_bench_clipboard), averaged over many cycles;
//   2. the CPU time the whole program (its own process and the web view's processes) uses while idle.
// Goals: a cycle under 5 ms on average; at most 0.1 CPU-seconds per 60 s idle.
//
//   node tests/bench/clipboard.mjs            (BENCH_IDLE_SECONDS=60, QUILLBOX_BINARY=build/quillbox)
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { binary, launch, makeHome, startDisplay, waitFor } from '../e2e/harness.mjs';
import { encodePng, programThreads as threadTimes } from '../e2e/support.mjs';

const WIDTH = 3840;
const HEIGHT = 2160;
const IDLE_SECONDS = Number(process.env.BENCH_IDLE_SECONDS ?? 60);
const CYCLES = Number(process.env.BENCH_CYCLES ?? 200);

// A photo-like RGBA image: gradients with some noise, so the PNG is neither trivial nor huge.
function imagePng() {
  const rowBytes = WIDTH * 4 + 1;
  const raw = Buffer.alloc(rowBytes * HEIGHT);
  let seed = 12345;
  for (let y = 0; y < HEIGHT; y++) {
    raw[y * rowBytes] = 0;
    for (let x = 0; x < WIDTH; x++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      const noise = (seed >>> 28) & 7;
      const p = y * rowBytes + 1 + x * 4;
      raw[p] = ((x * 255) / WIDTH + noise) & 0xff;
      raw[p + 1] = ((y * 255) / HEIGHT + noise) & 0xff;
      raw[p + 2] = ((x + y) >> 4) & 0xff;
      raw[p + 3] = 255;
    }
  }
  return encodePng(WIDTH, HEIGHT, raw);
}

// Run times in seconds of the threads of the program's processes (its own and the web view's), found
// by the run's own HOME in their environment, keyed "comm(pid)/tid" (schedstat, in nanoseconds; the
// tick counts of /proc/<pid>/stat are too coarse for a tenth of a second). The program's own threads
// also get their names in `threads`.
function programThreads(home, threads = {}) {
  const found = {};
  for (const { pid, comm, tid, cpu } of threadTimes(home)) {
    found[`${comm}(${pid})/${tid}`] = cpu;
    if (comm !== 'quillbox') continue;
    try {
      const task = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const thread = task.slice(task.indexOf('(') + 1, task.lastIndexOf(')'));
      // The watcher's thread is the one that waits in clock_nanosleep (230 on x86-64) between cycles.
      let sleeping = false;
      try {
        sleeping = readFileSync(`/proc/${pid}/task/${tid}/syscall`, 'latin1').startsWith('230 ');
      } catch {
        // not readable
      }
      const known = threads[tid];
      threads[tid] = { name: thread === 'quillbox' && sleeping ? 'watcher' : (known?.name ?? thread), cpu };
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// What each process used between two samples: the growth of its threads (a thread that ended in
// between is missed, one that began counts whole).
function usedPerProcess(before, after) {
  const used = {};
  for (const [key, cpu] of Object.entries(after)) {
    const process = key.slice(0, key.indexOf('/'));
    used[process] = (used[process] ?? 0) + Math.max(0, cpu - (before[key] ?? 0));
  }
  return used;
}

// Starts the program, waits for the watcher's first report (when something is on the clipboard) and
// for the page to settle, then measures the CPU time used over the idle period.
async function idleRun(display, what, expectChange) {
  const home = makeHome();
  let program;
  try {
    program = await launch({ display, home });
    await waitFor(() => program.log().includes('[MAIN] Application startup complete'), { what: 'the page start-up' });
    if (expectChange) {
      await waitFor(() => program.log().includes('Clipboard changed! Emitting event'), { timeoutMs: 30000, what: 'the first report' });
    }
    await sleep(5000);
    const threadsBefore = {};
    const before = programThreads(home, threadsBefore);
    await sleep(IDLE_SECONDS * 1000);
    const threadsAfter = { ...threadsBefore };
    const perProcess = usedPerProcess(before, programThreads(home, threadsAfter));
    const busyThreads = Object.entries(threadsAfter)
      .map(([tid, t]) => [`${t.name}[${tid}]`, t.cpu - (threadsBefore[tid]?.cpu ?? 0)])
      .filter(([name, cpu]) => cpu >= 0.005 || name.startsWith('watcher'))
      .sort((a, b) => b[1] - a[1])
      .map(([name, cpu]) => `${name} ${cpu.toFixed(4)}`);
    const rows = Object.entries(perProcess).map(([name, cpu]) => `${name} ${cpu.toFixed(3)}`);
    const used = Object.values(perProcess).reduce((total, cpu) => total + cpu, 0);
    const perMinute = (used * 60) / IDLE_SECONDS;
    console.log(`idle ${IDLE_SECONDS} s, ${what}: ${used.toFixed(3)} CPU-s = ${perMinute.toFixed(3)} per 60 s (${rows.join(', ')})`);
    console.log(`  threads of quillbox that ran: ${busyThreads.join(', ') || 'none'}`);
    return perMinute;
  } finally {
    await program?.stop();
    home.remove();
  }
}

const display = await startDisplay({ windowManager: false });
const file = join(tmpdir(), `quillbox-bench-${process.pid}.png`);
let owner;
try {
  const png = imagePng();
  writeFileSync(file, png);
  owner = spawn('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i', file], {
    env: { ...process.env, DISPLAY: display.display },
    stdio: 'ignore',
  });
  await sleep(500);
  console.log(`image: ${WIDTH}x${HEIGHT}, PNG ${(png.length / 1048576).toFixed(1)} MiB, RGBA ${((WIDTH * HEIGHT * 4) / 1048576).toFixed(1)} MiB`);

  // 1. Watcher cycles.
  const bench = spawnSync(join(dirname(binary), 'quillbox_bench_clipboard'), [String(CYCLES)], {
    env: { ...process.env, DISPLAY: display.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' },
    encoding: 'utf8',
    timeout: 120000,
  });
  if (bench.status !== 0) throw new Error(`cycle benchmark failed: ${bench.stderr || bench.error}`);
  const cycles = JSON.parse(bench.stdout.trim().split('\n').pop());
  console.log(`watcher cycle: first (fetch, decode, hash) ${cycles.first_ms.toFixed(1)} ms; ` +
    `then mean ${cycles.mean_ms.toFixed(3)} ms, max ${cycles.max_ms.toFixed(3)} ms, CPU ${cycles.cpu_ms.toFixed(4)} ms ` +
    `per cycle over ${cycles.cycles} cycles ` +
    `(${cycles.events} event) -> goal mean < 5 ms: ${cycles.mean_ms < 5 ? 'met' : 'NOT met'}`);

  // 2. The whole program idle, with the image on the clipboard, and with an empty clipboard for comparison.
  const withImage = await idleRun(display, `${WIDTH}x${HEIGHT} image on the clipboard`, true);
  owner.kill('SIGTERM');
  spawnSync('xclip', ['-selection', 'clipboard', '-i', '/dev/null'], { env: { ...process.env, DISPLAY: display.display }, stdio: 'ignore' });
  const empty = await idleRun(display, 'clipboard holding an empty text', false);
  console.log(`the image costs ${(withImage - empty).toFixed(3)} CPU-s per 60 s over the empty clipboard; ` +
    `goal <= 0.1 per 60 s for the whole program: ${withImage <= 0.1 ? 'met' : 'NOT met'}`);
} finally {
  owner?.kill('SIGTERM');
  await display.stop(); // xclip's serving child ends with its display
  rmSync(file, { force: true });
}
