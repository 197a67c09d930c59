// Benchmark, run on demand (not a test): what a command costs through the bridge of the running program.
//   1. the round trip of a small call (check_accessibility_permissions), one after another;
//   2. a large JSON answer (a string value of BENCH_ANSWER_MB MiB read back with plugin:store|get).
// Wall time is measured in the page; CPU time over all the program's processes (its own and the web
// view's), from the run times of their threads.
//
//   node tests/bench/bridge.mjs     (QUILLBOX_BINARY=build/quillbox, BENCH_CALLS=2000, BENCH_ANSWER_MB=20,60)
import { launch, makeHome, startDisplay, waitFor } from '../e2e/harness.mjs';
import { programThreads } from '../e2e/support.mjs';

const CALLS = Number(process.env.BENCH_CALLS ?? 2000);
const SIZES = (process.env.BENCH_ANSWER_MB ?? '20,60').split(',').map(Number);

// CPU seconds of every thread of the run's processes, found by the run's HOME in their environment.
function cpuSeconds(home, perProcess = {}) {
  let total = 0;
  for (const { comm, cpu } of programThreads(home)) {
    total += cpu;
    perProcess[comm] = (perProcess[comm] ?? 0) + cpu;
  }
  return total;
}

async function measured(home, work) {
  const first = {};
  const before = cpuSeconds(home, first);
  const result = await work();
  const last = {};
  const cpu = cpuSeconds(home, last) - before;
  const shares = Object.entries(last).map(([comm, t]) => `${comm} ${(t - (first[comm] ?? 0)).toFixed(3)}`);
  return { ...result, cpu, shares: shares.join(', ') };
}

const display = await startDisplay({ windowManager: false });
const home = makeHome();
let program;
try {
  program = await launch({ display, home });
  const page = program.session;
  await waitFor(() => program.log().includes('[MAIN] Application startup complete'), { what: 'the page start-up' });
  await page.setTimeouts({ script: 300000 });
  await new Promise((r) => setTimeout(r, 3000));

  const small = await measured(home, () =>
    page.executeAsync(
      `const done = arguments[arguments.length - 1];
       const host = window.__QUILLBOX_HOST__;
       (async () => {
         for (let i = 0; i < 50; i++) await host.invoke('check_accessibility_permissions');
         const start = performance.now();
         for (let i = 0; i < arguments[0]; i++) await host.invoke('check_accessibility_permissions');
         return { ms: performance.now() - start };
       })().then(done, (e) => done({ error: String(e) }));`,
      [CALLS],
    ),
  );
  if (small.error) throw new Error(small.error);
  console.log(
    `small call: ${(small.ms / CALLS).toFixed(3)} ms per round trip, ${((small.cpu * 1000) / CALLS).toFixed(3)} ms CPU ` +
      `per call over all processes (${CALLS} calls one after another)`,
  );

  for (const mb of SIZES) {
    // The value goes up first (not measured), then comes back as the answer.
    const stored = await page.executeAsync(
      `const done = arguments[arguments.length - 1];
       const host = window.__QUILLBOX_HOST__;
       const text = 'x'.repeat(arguments[0] * 1048576);
       host.invoke('plugin:store|load', { path: 'bench.json' })
         .then((rid) => host.invoke('plugin:store|set', { rid, key: 'big', value: text }).then(() => rid))
         .then(done, (e) => done({ error: String(e) }));`,
      [mb],
    );
    if (typeof stored !== 'number') throw new Error(JSON.stringify(stored));
    const big = await measured(home, () =>
      page.executeAsync(
        `const done = arguments[arguments.length - 1];
         const start = performance.now();
         window.__QUILLBOX_HOST__.invoke('plugin:store|get', { rid: arguments[0], key: 'big' })
           .then(([value, exists]) => done({ ms: performance.now() - start, length: value.length, exists }),
                 (e) => done({ error: String(e) }));`,
        [stored],
      ),
    );
    if (big.error) throw new Error(big.error);
    if (big.length !== mb * 1048576 || !big.exists) throw new Error(`answer of ${big.length} characters`);
    console.log(
      `answer of ${mb} MiB: ${(big.ms / 1000).toFixed(2)} s in the page, ${big.cpu.toFixed(2)} CPU-s over all processes ` +
        `(${((mb * 1000) / big.ms).toFixed(1)} MiB/s, ${(big.cpu / mb).toFixed(3)} CPU-s per MiB; ${big.shares})`,
    );
    await page.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__QUILLBOX_HOST__.invoke('plugin:store|delete', { rid: arguments[0], key: 'big' }).then(done, done);`,
      [stored],
    );
  }
} finally {
  await program?.stop();
  await display.stop();
  home.remove();
}
