// Benchmark, run on demand (not a test): texts copied by another program (xclip) one after another,
// each waited for until the page has added it to the history, at a polling interval of 100 ms.
//   1. the CPU time of the whole program (its own process and the web view's) per copied text, the
//      page's work included; goal: at most 0.02 CPU-seconds each;
//   2. the bridge calls one text capture makes, log lines included, by command.
//
//   node tests/bench/capture.mjs              (BENCH_TEXTS=1000, BENCH_WINDOW=shown|hidden,
//                                              QUILLBOX_BINARY=build/quillbox)
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, makeHome, startDisplay, waitFor } from '../e2e/harness.mjs';
import { copyToClipboard, programThreads } from '../e2e/support.mjs';

const TEXTS = Number(process.env.BENCH_TEXTS ?? 1000);
const INTERVAL_MS = 100;
const GOAL_CPU_PER_TEXT = 0.02;
// BENCH_WINDOW=hidden copies while the window is hidden, as when the user works in other programs.
const HIDDEN = process.env.BENCH_WINDOW === 'hidden';
const IDLE_SECONDS = Number(process.env.BENCH_IDLE_SECONDS ?? 10);

// CPU seconds of the program's processes (found by the run's HOME), by process name and pid.
function programCpu(home) {
  const found = {};
  for (const { pid, comm, cpu } of programThreads(home)) found[`${comm}(${pid})`] = (found[`${comm}(${pid})`] ?? 0) + cpu;
  return found;
}

function used(before, after) {
  const out = {};
  for (const [key, cpu] of Object.entries(after)) out[key] = cpu - (before[key] ?? 0);
  return out;
}

const sum = (values) => Object.values(values).reduce((a, b) => a + b, 0);

const ADDED = /\[CLIPBOARD_EVENTS\] Added clipboard entry: [0-9a-f-]{36} \(text\)/g;
const addedCount = (log) => (log.match(ADDED) ?? []).length;

async function main() {
  const display = await startDisplay({ windowManager: false });
  const home = makeHome();
  let program;
  try {
    program = await launch({ display, home });
    const page = program.session;
    await page.setTimeouts({ script: 30000 });
    await waitFor(() => program.log().includes('[APP_INIT] Application initialization complete'), {
      timeoutMs: 30000,
      what: 'the page start-up',
    });
    await page.invoke('set_polling_interval', { intervalMs: INTERVAL_MS });

    // Bridge calls of one capture: every call is one request to the ipc: scheme, named by its command.
    await page.execute(`
      const fetchBefore = window.fetch;
      window.__bridgeCalls = null;
      window.fetch = function (request, ...rest) {
        const url = typeof request === 'string' ? request : request.url;
        if (window.__bridgeCalls && url.startsWith('ipc://')) {
          window.__bridgeCalls.push(decodeURIComponent(url.slice(url.lastIndexOf('/') + 1)));
        }
        return fetchBefore.call(this, request, ...rest);
      };`);
    let seen = addedCount(program.log());
    await page.execute('window.__bridgeCalls = [];');
    copyToClipboard(display, 'bridge calls of one capture');
    await waitFor(() => addedCount(program.log()) > seen, { timeoutMs: 10000, what: 'the counted capture' });
    await sleep(300);
    const calls = await page.execute('const c = window.__bridgeCalls; window.__bridgeCalls = null; return c;');
    const byCommand = {};
    for (const command of calls) byCommand[command] = (byCommand[command] ?? 0) + 1;

    if (HIDDEN) await page.invoke('hide_app');
    await sleep(2000);
    // The watcher's own cost at this interval, with nothing copied, to tell the capture's share.
    const idleBefore = programCpu(home);
    await sleep(IDLE_SECONDS * 1000);
    const idlePerSecond = sum(used(idleBefore, programCpu(home))) / IDLE_SECONDS;

    seen = addedCount(program.log());
    const before = programCpu(home);
    const startedAt = Date.now();
    for (let i = 0; i < TEXTS; i++) {
      copyToClipboard(display, `copied text number ${i} ${'x'.repeat(i % 50)}`);
      await waitFor(() => addedCount(program.log()) > seen + i, {
        timeoutMs: 10000,
        intervalMs: 10,
        what: `text ${i}`,
      });
    }
    const wallSeconds = (Date.now() - startedAt) / 1000;
    const spent = used(before, programCpu(home));
    const total = sum(spent);

    console.log(`one text capture: ${calls.length} bridge calls`);
    for (const [command, count] of Object.entries(byCommand).sort((a, b) => b[1] - a[1])) {
      console.log(`  ${command}: ${count}`);
    }
    console.log(
      `${TEXTS} copied texts in ${wallSeconds.toFixed(1)} s at a ${INTERVAL_MS} ms interval, window ${HIDDEN ? 'hidden' : 'shown'}`,
    );
    for (const [process, cpu] of Object.entries(spent).sort((a, b) => b[1] - a[1])) {
      console.log(`  ${process}: ${cpu.toFixed(2)} CPU-s`);
    }
    const perText = total / TEXTS;
    console.log(
      `CPU per copied text: ${perText.toFixed(4)} s (goal <= ${GOAL_CPU_PER_TEXT}) ${perText <= GOAL_CPU_PER_TEXT ? 'met' : 'NOT met'}`,
    );
    const idleShare = (idlePerSecond * wallSeconds) / TEXTS;
    console.log(
      `  of which the program idle at this interval: ${idleShare.toFixed(4)} s (${idlePerSecond.toFixed(4)} CPU-s/s over ${IDLE_SECONDS} s); the capture itself: ${(perText - idleShare).toFixed(4)} s`,
    );
  } finally {
    await program?.stop();
    await display.stop();
    home.remove();
  }
}

await main();
