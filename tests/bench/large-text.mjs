// Benchmark, run on demand (not a test): a 50 MB text, side by side with CopyQ on displays of their own.
//   1. capture: from xclip's copy to the history entry, and the page's responsiveness meanwhile (the
//      longest gap of a 20 ms timer in the page, and the longest round trip of a small bridge call,
//      which the host's main thread answers); goal: the window answers within 200 ms throughout;
//   2. read-back: the entry put back on the clipboard by the page (in pieces, as the page writes a large
//      text; the probes run meanwhile), then read by another program
//      (xclip -o); goal: at most twice CopyQ's time.
//
//   node tests/bench/large-text.mjs      (BENCH_MB=50, BENCH_COPYQ=0 to leave CopyQ out,
//                                         QUILLBOX_BINARY=build/quillbox)
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startDisplay, track, waitFor } from '../e2e/harness.mjs';
import { copyToClipboard, withStartedProgram } from '../e2e/support.mjs';
import { startPageProbes, stopPageProbes } from './page-probes.mjs';

const MB = Number(process.env.BENCH_MB ?? 50);
const WITH_COPYQ = process.env.BENCH_COPYQ !== '0';
const RESPONSE_GOAL_MS = 200;

// A text of the size asked for, with line breaks, different for each run.
function bigText(tag) {
  const line = `${tag} the quick brown fox jumps over the lazy dog 0123456789\n`;
  return line.repeat(Math.ceil((MB * 1024 * 1024) / line.length)).slice(0, MB * 1024 * 1024);
}

// Reads the clipboard as another program does; its wall time and the bytes it got.
function timedRead(display) {
  return new Promise((resolve) => {
    const started = Date.now();
    let bytes = 0;
    const child = spawn('xclip', ['-selection', 'clipboard', '-o'], {
      env: { ...process.env, DISPLAY: display.display },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    child.stdout.on('data', (d) => (bytes += d.length));
    child.on('close', () => resolve({ ms: Date.now() - started, bytes }));
  });
}

const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;

async function quillbox() {
  return withStartedProgram({ intervalMs: 200 }, async ({ program, page, display }) => {
    await page.setTimeouts({ script: 300000 });
    // The probes run in the page until stopped: a 20 ms timer and a small bridge call after another.
    const startProbes = () => startPageProbes(page, { command: 'set_polling_interval', args: { intervalMs: 200 }, slowMs: RESPONSE_GOAL_MS });
    await startProbes();
    const added = () => (program.log().match(/Added clipboard entry: [0-9a-f-]{36} \(text\)/g) ?? []).length;
    const before = added();
    const copiedAt = Date.now();
    copyToClipboard(display, bigText('quillbox'));
    await waitFor(() => added() > before, { timeoutMs: 300000, intervalMs: 50, what: 'the 50 MB entry' });
    const captureMs = Date.now() - copiedAt;
    // Whatever the page still does after the entry is added counts as well.
    await new Promise((r) => setTimeout(r, 1500));
    const probe = await stopPageProbes(page);

    // The page's own write of an entry, as src/clipboard/clipboard-operations.ts makes it: pieces of
    // 2^20 UTF-16 units (the text is ASCII), then the write, with the probes running.
    // The text is made before the probes start: making it is the benchmark's own work.
    await page.execute(`
      const line = 'read back the quick brown fox jumps over the lazy dog 0123456789\\n';
      window.__text = line.repeat(Math.ceil(${MB} * 1048576 / line.length)).slice(0, ${MB} * 1048576);
      window.__text.charCodeAt(0);`);
    await startProbes();
    const written = await page.executeAsync(`
      const done = arguments[arguments.length - 1];
      const text = window.__text;
      const host = window.__QUILLBOX_HOST__;
      const sent = performance.now();
      (async () => {
        const encoder = new TextEncoder();
        let rid;
        for (let start = 0; start < text.length; start += 1 << 20) {
          const piece = encoder.encode(text.slice(start, start + (1 << 20)));
          rid = await host.invoke('append_text_piece', piece, { headers: rid === undefined ? {} : { rid: String(rid) } });
        }
        await host.invoke('write_clipboard_text', { rid });
      })().then(() => done(performance.now() - sent), (e) => done(String(e)));`);
    const writeProbe = await stopPageProbes(page);
    const read = await timedRead(display);
    return { captureMs, probe, writtenMs: written, writeProbe, read };
  });
}

async function copyq() {
  const display = await startDisplay({ windowManager: false });
  const home = makeHome();
  const env = { ...process.env, DISPLAY: display.display, HOME: home.root, XDG_CONFIG_HOME: join(home.root, 'config'),
    XDG_DATA_HOME: join(home.root, 'data'), QT_QPA_PLATFORM: 'xcb' };
  mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  const run = (args, options = {}) => spawnSync('copyq', args, { env, encoding: 'latin1', maxBuffer: 512 * 1024 * 1024, ...options });
  const server = track(spawn('copyq', [], { env, stdio: 'ignore' }));
  try {
    await waitFor(() => run(['eval', '1']).status === 0, { timeoutMs: 30000, what: 'CopyQ to start' });
    // The item count only: reading the item back on every poll would move 50 MB each time.
    const items = () => Number(run(['eval', 'print(size())']).stdout || 0);
    const copiedAt = Date.now();
    copyToClipboard(display, bigText('copyq'));
    await waitFor(() => items() > 0, { timeoutMs: 300000, intervalMs: 200, what: 'CopyQ to take the text' });
    const captureMs = Date.now() - copiedAt;
    run(['select', '0']);
    await waitFor(() => {
      const owner = spawnSync('xclip', ['-selection', 'clipboard', '-o', '-t', 'TARGETS'], { env, encoding: 'utf8', timeout: 5000 });
      return owner.status === 0 && owner.stdout.includes('application/x-copyq');
    }, { timeoutMs: 30000, what: 'CopyQ to own the clipboard' });
    const read = await timedRead(display);
    return { captureMs, read };
  } finally {
    run(['exit']);
    server.kill('SIGTERM');
    await display.stop();
    home.remove();
  }
}

async function main() {
  const load = () => spawnSync('cat', ['/proc/loadavg'], { encoding: 'utf8' }).stdout.trim();
  console.log(`${MB} MB text; load ${load()}`);
  const q = await quillbox();
  console.log(`Quillbox: captured in ${seconds(q.captureMs)}; page timer gap at most ${q.probe.timerLate.toFixed(0)} ms, ` +
    `bridge round trip at most ${q.probe.callTrip.toFixed(0)} ms (goal ${RESPONSE_GOAL_MS} ms)`);
  console.log(`Quillbox: the page's write of the entry ${typeof q.writtenMs === 'number' ? seconds(q.writtenMs) : q.writtenMs} ` +
    `(timer gap at most ${q.writeProbe.timerLate.toFixed(0)} ms, bridge round trip at most ${q.writeProbe.callTrip.toFixed(0)} ms); ` +
    `xclip read it back in ${seconds(q.read.ms)} (${q.read.bytes} bytes)`);
  if (WITH_COPYQ) {
    const c = await copyq();
    console.log(`CopyQ: captured in ${seconds(c.captureMs)}; xclip read it back in ${seconds(c.read.ms)} (${c.read.bytes} bytes)`);
    console.log(`read-back: Quillbox/CopyQ = ${(q.read.ms / c.read.ms).toFixed(2)} (goal at most 2)`);
  }
  console.log(`load ${load()}`);
}

main().then(() => process.exit(0), (error) => {
  console.error(error);
  process.exit(1);
});
