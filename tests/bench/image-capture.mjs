// Benchmark, run on demand (not a test): a 3840x2160 photo-like image copied by another program
// (xclip) at a polling interval of 100 ms, until the page has added its history entry.
//   1. wall time from the copy to the entry; goal: at most 2 s;
//   2. the CPU time of the whole program (its own process and the web view's) over that road; goal: at
//      most 3 CPU-s; with each step's share: the watcher's report, the page's read of the image (the
//      transfer from xclip and the decode), the host's conversion and its answer, the rest of the page's
//      work, and the CPU time of each thread or process. The host object is fixed, so the conversion's
//      share is timed by running it once more on the same image after the entry has been added.
//
//   node tests/bench/image-capture.mjs         (BENCH_RUNS=3, QUILLBOX_BINARY=build/quillbox)
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, makeHome, startDisplay, track, waitFor } from '../e2e/harness.mjs';
import { processSeconds, programProcesses } from '../e2e/support.mjs';
import { uhdImage } from './floor.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const INTERVAL_MS = 100;
const GOAL_WALL_S = 2;
const GOAL_CPU_S = 3;

// CPU seconds of the program's processes, found by the run's HOME: each process whole (threads that
// ended included, from its own counters), and the live threads of the program's own process by name.
function programCpu(home) {
  const found = {};
  for (const { pid, comm, stat } of programProcesses(home)) {
    found[`process ${comm}(${pid})`] = processSeconds(stat);
    if (comm !== 'quillbox') continue;
    try {
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const cpu = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'latin1').split(' ')[0]) / 1e9;
        const thread = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'latin1').trim();
        found[`thread ${tid === String(pid) ? 'main' : thread}/${tid}`] = cpu;
      }
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// What each process, and each live thread of the program by name, used between samples.
function used(before, after) {
  const processes = {};
  const threads = {};
  for (const [key, cpu] of Object.entries(after)) {
    const spent = Math.max(0, cpu - (before[key] ?? 0));
    if (key.startsWith('process ')) {
      const name = key.slice(8).replace(/\(\d+\)$/, '');
      processes[name] = (processes[name] ?? 0) + spent;
    } else {
      const name = key.slice(7, key.lastIndexOf('/'));
      threads[name] = (threads[name] ?? 0) + spent;
    }
  }
  // Threads that ended meanwhile (the image decode and the conversion) are in the process's count only.
  const live = Object.values(threads).reduce((a, b) => a + b, 0);
  threads['ended threads (decode, conversion)'] = Math.max(0, (processes.quillbox ?? 0) - live);
  return { processes, threads };
}

const sum = (values) => Object.values(values).reduce((a, b) => a + b, 0);
const ADDED = /\[CLIPBOARD_EVENTS\] Added clipboard entry: [0-9a-f-]{36} \(image\)/g;
const CHANGED = /Clipboard changed! Emitting event/g;
const count = (log, pattern) => (log.match(pattern) ?? []).length;

async function main() {
  const display = await startDisplay({ windowManager: false });
  const home = makeHome();
  let program;
  const owners = [];
  try {
    program = await launch({ display, home });
    const page = program.session;
    await page.setTimeouts({ script: 30000 });
    await waitFor(() => program.log().includes('[APP_INIT] Application initialization complete'), {
      timeoutMs: 30000,
      what: 'the page start-up',
    });
    await page.invoke('set_polling_interval', { intervalMs: INTERVAL_MS });
    const results = [];
    for (let run = 0; run < RUNS; run++) {
      const png = uhdImage(run);
      await sleep(1500);
      const added = count(program.log(), ADDED);
      const changed = count(program.log(), CHANGED);
      const before = programCpu(home);
      const copiedAt = Date.now();
      const owner = track(
        spawn('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i'], {
          env: { ...process.env, DISPLAY: display.display },
          stdio: ['pipe', 'ignore', 'ignore'],
        }),
      );
      owners.push(owner);
      owner.stdin.end(png);
      let reportedAt = 0;
      await waitFor(
        () => {
          const log = program.log();
          if (!reportedAt && count(log, CHANGED) > changed) reportedAt = Date.now();
          return count(log, ADDED) > added;
        },
        { timeoutMs: 30000, intervalMs: 5, what: `the entry of run ${run + 1}` },
      );
      const addedAt = Date.now();
      const after = programCpu(home);
      // The conversion once more, timed in the page on the same image (the host holds it already).
      const convert = await page.executeAsync(`
        const done = arguments[arguments.length - 1];
        const host = window.__QUILLBOX_HOST__;
        (async () => {
          const rid = await host.invoke('plugin:clipboard-manager|read_image');
          const start = performance.now();
          const p = await host.invoke('process_clipboard_image', { rid, maxThumbnailHeight: 150 });
          const seconds = (performance.now() - start) / 1000;
          await host.invoke('plugin:resources|close', { rid });
          return { seconds, original: p.originalSize, thumbnail: p.thumbnailSize };
        })().then(done, (error) => done({ error: String(error) }));`);
      const { processes, threads } = used(before, after);
      results.push({
        wall: (addedAt - copiedAt) / 1000,
        cpu: sum(processes),
        png: png.length,
        steps: {
          "copy to the watcher's report (transfer, decode, fingerprint)": reportedAt ? (reportedAt - copiedAt) / 1000 : NaN,
          'process_clipboard_image in the page (encode both, answer), timed again': convert.seconds ?? NaN,
          // Timed apart, so under load the difference can come out below zero.
          'the rest (the page reads, stores, draws)': reportedAt ? (addedAt - reportedAt) / 1000 - (convert.seconds ?? 0) : NaN,
        },
        sizes: convert,
        processes,
        threads,
      });
      owner.kill();
    }

    for (const [i, r] of results.entries()) {
      console.log(
        `run ${i + 1}: ${r.wall.toFixed(2)} s wall, ${r.cpu.toFixed(2)} CPU-s (PNG from xclip ${(r.png / 1e6).toFixed(1)} MB; ` +
          `data URLs ${(r.sizes.original / 1e6).toFixed(1)} MB and ${(r.sizes.thumbnail / 1e3).toFixed(0)} kB)`,
      );
      for (const [name, seconds] of Object.entries(r.steps)) console.log(`  ${name}: ${seconds.toFixed(3)} s`);
      const list = (values) =>
        Object.entries(values)
          .filter(([, cpu]) => cpu >= 0.01)
          .sort((a, b) => b[1] - a[1])
          .map(([name, cpu]) => `${name} ${cpu.toFixed(2)}`)
          .join(', ');
      console.log(`  CPU by process: ${list(r.processes)}`);
      console.log(`  CPU of quillbox by thread: ${list(r.threads)}`);
    }
    const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    const wall = median(results.map((r) => r.wall));
    const cpu = median(results.map((r) => r.cpu));
    console.log(`median: ${wall.toFixed(2)} s wall (goal <= ${GOAL_WALL_S}) ${wall <= GOAL_WALL_S ? 'met' : 'NOT met'}, ` +
      `${cpu.toFixed(2)} CPU-s (goal <= ${GOAL_CPU_S}) ${cpu <= GOAL_CPU_S ? 'met' : 'NOT met'}`);
  } finally {
    for (const owner of owners) owner.kill();
    await program?.stop();
    await display.stop();
    home.remove();
  }
}

await main();
