// On demand: memory and idle CPU of a used history. Copies BENCH_ENTRIES (default 1,000) clipboard
// changes through the clipboard from another program (texts of 10 to 2,000 characters, 10 of them
// 800x600 images; history length 1000, interval 100 ms), shows the clipboard view, waits
// BENCH_IDLE_SECONDS (default 60) at the default interval with a text on the clipboard, then gives
// the PSS summed over the program's and the web view's processes, and their CPU time over the wait.
//
//   node tests/bench/memory.mjs            (QUILLBOX_BINARY for another build)
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, makeHome, startDisplay, track, waitFor } from '../e2e/harness.mjs';
import { encodePng, processSeconds, programProcesses } from '../e2e/support.mjs';

const ENTRIES = Number(process.env.BENCH_ENTRIES ?? 1000);
const IDLE_SECONDS = Number(process.env.BENCH_IDLE_SECONDS ?? 60);
const IMAGES = 10;

function png(width, height, seed) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) row.set([(x + seed * 31) & 0xff, (y * 3 + seed) & 0xff, (x ^ y) & 0xff], 1 + x * 3);
    rows.push(row);
  }
  return encodePng(width, height, Buffer.concat(rows), 2);
}

const pssKiB = (pid) => Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1'))?.[1] ?? 0);
// utime + stime, the process's ended threads included (clock ticks of 10 ms).
const cpuSeconds = (pid) => processSeconds(readFileSync(`/proc/${pid}/stat`, 'utf8'));

let owner = null;
function copy(display, input, args = []) {
  const previous = owner;
  owner = track(spawn('xclip', ['-selection', 'clipboard', ...args, '-i'], {
    env: { ...process.env, DISPLAY: display.display },
    stdio: ['pipe', 'ignore', 'ignore'],
  }));
  owner.stdin.end(input);
  // xclip serves the selection until another program takes it; the old one then ends by itself.
  setTimeout(() => previous?.kill('SIGTERM'), 2000);
}

const display = await startDisplay();
const home = makeHome();
mkdirSync(home.dataDir, { recursive: true });
writeFileSync(join(home.dataDir, 'app-store.json'), JSON.stringify({
  'settings-store': JSON.stringify({ state: { pollingInterval: 2000, maxHistoryLength: 1000 }, version: 1 }),
}));
let program;
try {
  program = await launch({ display, home });
  const page = program.session;
  await waitFor(() => page.execute('return !document.getElementById("loading-overlay");'), { what: 'start-up', timeoutMs: 30000 });
  await page.invoke('set_polling_interval', { intervalMs: 100 });
  const imageEvery = Math.floor(ENTRIES / IMAGES);
  const started = Date.now();
  for (let i = 0; i < ENTRIES; i++) {
    if (i % imageEvery === imageEvery - 1) {
      copy(display, png(800, 600, i), ['-t', 'image/png']);
      await sleep(600);
    } else {
      const length = 10 + Math.floor(Math.random() * 1991);
      copy(display, `${i} `.padEnd(length, `entry ${i} text `.repeat(4)));
      await sleep(130);
    }
  }
  // The last change is a text: the idle wait has a text on the clipboard.
  copy(display, 'the text on the clipboard while idle');
  await sleep(1000);
  const captured = program.log().split('\n').filter((line) => line.includes('Clipboard changed! Emitting event')).length;
  await page.invoke('set_polling_interval', { intervalMs: 2000 });
  await page.execute('document.getElementById("titlebar-clipboard").click();');
  await sleep(5000);

  const before = new Map(programProcesses(home).map(({ pid }) => [pid, cpuSeconds(pid)]));
  await sleep(IDLE_SECONDS * 1000);
  const rows = programProcesses(home).map(({ pid, comm }) => ({ comm, pid, pssMiB: pssKiB(pid) / 1024, cpu: cpuSeconds(pid) - (before.get(pid) ?? 0) }));
  const pss = rows.reduce((sum, row) => sum + row.pssMiB, 0);
  const cpu = rows.reduce((sum, row) => sum + row.cpu, 0);
  console.log(JSON.stringify({
    copies: ENTRIES + 1,
    reportedChanges: captured,
    copySeconds: Math.round((Date.now() - started) / 1000),
    idleSeconds: IDLE_SECONDS,
    pssMiB: Math.round(pss * 10) / 10,
    idleCpuSeconds: Math.round(cpu * 1000) / 1000,
    perProcess: rows.map((row) => `${row.comm}(${row.pid}) ${row.pssMiB.toFixed(1)} MiB ${row.cpu.toFixed(3)} s`),
  }, null, 1));
} finally {
  owner?.kill('SIGTERM');
  await program?.stop();
  await display.stop();
  home.remove();
}
