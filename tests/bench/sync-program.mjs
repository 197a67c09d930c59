// Benchmark, run on demand (not a test): 100,000 synced rows merged in the running program.
//   The program signs in against the backend stand-in (the callback link handed over by a second
//   start), sync is turned off, 100,000 pinned rows of another device are put in the backend, and sync
//   is turned on again from the settings dialog's box, as a user does. Measured from the click: the
//   time to the merge's end in the log, the time to the history record holding every row, the page's
//   longest round trip of a small bridge call and its longest timer lateness meanwhile (probes run in
//   the page throughout), and the CPU time of the host and of the web process.
//   Goals (at a load of 1-2): merged within 10 s, every small call answered within 100 ms.
//
//   node tests/bench/sync-program.mjs    (BENCH_ROWS=100000, BENCH_RUNS=1, QUILLBOX_BINARY=build/quillbox,
//                                         BENCH_LOG=file to keep each run's log and slow calls)
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { startBackend } from '../standins/backend.mjs';
import { binary, launch, makeHome, startDisplay, startPlain, waitFor } from '../e2e/harness.mjs';
import { click, processSeconds, programProcesses } from '../e2e/support.mjs';
import { startPageProbes, stopPageProbes } from './page-probes.mjs';

const ROWS = Number(process.env.BENCH_ROWS ?? 100_000);
const RUNS = Number(process.env.BENCH_RUNS ?? 1);
const STATE = 'bench-sign-in-state';
const MERGE_GOAL_MS = 10_000;
const CALL_GOAL_MS = 100;

const load = () => loadavg().map((value) => value.toFixed(1)).join(' ');

function pinnedRow(userId, i) {
  const id = `40000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
  const record = { id, timestamp: i, content: `synced text number ${i} from another device`, contentType: 'text', pinned: true, obscured: false, metadata: {} };
  return { id, user_id: userId, device_id: 'device-elsewhere', type: 'pinned-clip', content: JSON.stringify(record) };
}

/** How many entries the history record in the store file holds (0 while it is not there). */
function storedEntryCount(home) {
  const file = join(home.dataDir, 'app-store.json');
  if (!existsSync(file)) return 0;
  const record = JSON.parse(readFileSync(file, 'utf8'))['session-clipboard-store'];
  return record ? JSON.parse(record).state.entries.length : 0;
}

/** CPU seconds of the program's processes so far, by name (the host and its web process). */
function cpuByProcess(home) {
  const seconds = {};
  for (const process of programProcesses(home)) {
    try {
      const stat = readFileSync(`/proc/${process.pid}/stat`, 'utf8');
      seconds[process.comm] = (seconds[process.comm] ?? 0) + processSeconds(stat);
    } catch {
      // ended meanwhile
    }
  }
  return seconds;
}

async function openSettings(page) {
  await page.invoke('show_app');
  await page.execute('const modal = document.getElementById("settings-modal"); if (!modal.open) document.getElementById("titlebar-settings").click();');
  await waitFor(() => page.execute('return document.getElementById("settings-modal").open;'), { what: 'the settings dialog' });
}

async function oneRun(backend, round) {
  const display = await startDisplay();
  const home = makeHome();
  let program;
  try {
    mkdirSync(home.dataDir, { recursive: true });
    // As the sign-in start leaves it.
    writeFileSync(join(home.dataDir, 'auth.json'), `${JSON.stringify({ auth_state: STATE }, null, 2)}\n`);
    const env = { QUILLBOX_SUPABASE_URL: backend.url, QUILLBOX_SUPABASE_ANON_KEY: backend.anonKey };
    program = await launch({ display, home, env });
    const page = program.session;
    await page.setTimeouts({ script: 300000 });
    await waitFor(() => program.log().includes('[APP_INIT] Application initialization complete'), { timeoutMs: 60000, what: 'the start-up' });

    const session = backend.issueSession(`bench-${round}@example.com`);
    const link = `quillbox://auth/callback#${new URLSearchParams({ access_token: session.access_token, refresh_token: session.refresh_token, token_type: 'bearer', state: STATE })}`;
    const second = startPlain({ display, home, env, args: [link] });
    await second.exited;
    await waitFor(() => program.log().includes('[SYNC] Sync enabled successfully'), { timeoutMs: 60000, what: 'sync on after the sign-in', explain: program.log });

    await openSettings(page);
    await click(page, '#sync-enabled');
    await waitFor(() => program.log().includes('[SYNC] Sync disabled'), { timeoutMs: 30000, what: 'sync off' });
    for (let i = 0; i < ROWS; i += 1) backend.tables.put('synced_items', pinnedRow(session.user.id, i));
    // The history view is the one shown while the merge runs, as after a start.
    await page.execute('document.getElementById("settings-modal").close();');
    await startPageProbes(page, { command: 'plugin:app|version', slowMs: CALL_GOAL_MS });
    await new Promise((resolve) => setTimeout(resolve, 500));
    const loadBefore = load();
    const cpuBefore = cpuByProcess(home);
    const logBefore = program.log().length;
    await openSettings(page);
    const clicked = performance.now();
    await click(page, '#sync-enabled');
    await waitFor(() => program.log().slice(logBefore).includes('[SYNC] Initial sync completed'), { timeoutMs: 300000, intervalMs: 50, what: 'the merge', explain: () => program.log().slice(logBefore).slice(-3000) });
    const mergedMs = performance.now() - clicked;
    await waitFor(() => statSync(join(home.dataDir, 'app-store.json')).size > ROWS * 100 && storedEntryCount(home) >= ROWS, { timeoutMs: 300000, intervalMs: 200, what: 'the history record' });
    const writtenMs = performance.now() - clicked;
    // What the page still does after the write counts as well.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const probe = await stopPageProbes(page);
    const cpuAfter = cpuByProcess(home);
    const cpu = Object.entries(cpuAfter).map(([name, seconds]) => `${name} ${(seconds - (cpuBefore[name] ?? 0)).toFixed(1)} s`).join(', ');
    console.log(
      `run ${round + 1}: merged after ${(mergedMs / 1000).toFixed(2)} s (goal ${MERGE_GOAL_MS / 1000} s), history record with ${ROWS} rows written after ${(writtenMs / 1000).toFixed(2)} s; ` +
        `small call round trip at most ${probe.callTrip.toFixed(0)} ms (goal ${CALL_GOAL_MS} ms; ${probe.slowCalls} of ${probe.calls} calls slower), 20 ms timer late by at most ${probe.timerLate.toFixed(0)} ms; ` +
        `CPU ${cpu}; load ${loadBefore} before, ${load()} after`,
    );
    // BENCH_LOG=file keeps the program's log and the slow calls (start time, round trip) for a look.
    if (process.env.BENCH_LOG) writeFileSync(`${process.env.BENCH_LOG}.${round + 1}`, `${program.log()}\nslow calls: ${JSON.stringify(probe.slow)}\n`);
  } finally {
    await program?.stop();
    await display.stop();
    home.remove();
  }
}

console.log(`${binary}: ${ROWS} pinned rows, ${RUNS} run(s)`);
const backend = await startBackend();
try {
  for (let round = 0; round < RUNS; round += 1) {
    backend.tables.clear();
    await oneRun(backend, round);
  }
} finally {
  await backend.close();
}
