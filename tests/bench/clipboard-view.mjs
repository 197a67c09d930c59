// Benchmark, run on demand (not a test): one new entry into a 10,000-entry history (stored as pinned
// entries in app-store.json) drawn and laid out (a layout read right after the render forces it),
// timed from the page's clipboard read answering (the store's de-duplication over the history
// included) and from the store change; and the start of the next frame.
//
//   node tests/bench/clipboard-view.mjs [runs]                  the built page in Chromium, fake host
//   BENCH_TARGET=program node tests/bench/clipboard-view.mjs    the real program under Xvfb (QUILLBOX_BINARY)
//   BENCH_TARGET=paste node tests/bench/clipboard-view.mjs      the real program: a click on a text entry to
//     the text arriving in another window through Ctrl+V (WebDriver's click and the host's hide check and
//     80 ms pause included), 10 runs
//   BENCH_TARGET=latency node tests/bench/clipboard-view.mjs    the real program: texts copied by another
//     program at random moments, polling intervals 500 and 2000 ms, each to its entry drawn (wall clock)
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const RUNS = Number(process.argv[2] ?? 20);
const PINNED = Number(process.env.BENCH_PINNED ?? 10000);
const TARGET = process.env.BENCH_TARGET ?? 'chromium';
const WORDS = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore'.split(' ');

// A word to 2 KB, every seventh multi-line.
function text(i) {
  const length = i % 10 === 0 ? 2048 : 5 + ((i * 7919) % 400);
  let out = '';
  let w = i;
  while (out.length < length) out += `${WORDS[w++ % WORDS.length]}${w % 9 === 0 && i % 7 === 0 ? '\n' : ' '}`;
  return `${out.slice(0, length).trim()} #${i}`;
}

function storeRecord() {
  const entries = Array.from({ length: PINNED }, (_, i) => ({
    id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
    timestamp: 1_700_000_000_000 + PINNED - i,
    content: text(i),
    contentType: 'text',
    pinned: true,
    obscured: false,
    metadata: {},
  }));
  return { 'session-clipboard-store': JSON.stringify({ state: { entries }, version: 0 }) };
}

// Installed in the page: t0 when the clipboard read answers, t1 once the new entry is in the page and
// laid out, t2 at the next frame.
const PROBE = `
  window.__bench = { times: [], expected: null, sorts: 0 };
  // The store sorts the whole history once before its change (its own order) and the view once after
  // it (the display order): the start of that second sort of the run stands for the store change.
  const sort = Array.prototype.sort;
  Array.prototype.sort = function (...args) {
    const bench = window.__bench;
    if (bench.expected !== null && this.length >= ${PINNED}) {
      bench.sorts += 1;
      if (bench.sorts === 2) bench.changed = performance.now();
    }
    return sort.apply(this, args);
  };
  const host = window.__QUILLBOX_HOST__;
  const invoke = host.invoke.bind(host);
  host.invoke = (command, args) => {
    const answer = invoke(command, args);
    if (command === 'read_clipboard_text') answer.then(() => { window.__bench.t0 = performance.now(); }, () => {});
    return answer;
  };
  new MutationObserver(() => {
    const bench = window.__bench;
    if (bench.expected === null) return;
    const found = [...document.querySelectorAll('[data-section="history"] + .entries-list p')].find((p) => p.textContent === bench.expected);
    if (!found) return;
    bench.expected = null;
    found.getBoundingClientRect();
    const t1 = performance.now();
    const t0 = bench.t0;
    const changed = bench.changed;
    bench.sorts = 0;
    requestAnimationFrame(() => {
      const now = performance.now();
      bench.times.push({ laidOut: t1 - t0, fromChange: t1 - changed, frame: now - t0, frameFromChange: now - changed });
    });
  }).observe(document.getElementById('clipboard-content'), { childList: true, subtree: true });
`;

function summary(name, all) {
  const values = all.filter((value) => typeof value === 'number' && Number.isFinite(value));
  // The program's page may read the clipboard through another command than the probe watches.
  if (values.length === 0) return `${name}: not seen`;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  return `${name}: median ${mid.toFixed(2)} ms, worst ${sorted[sorted.length - 1].toFixed(2)} ms, best ${sorted[0].toFixed(2)} ms`;
}

async function runChromium() {
  const { startFakeHostPage } = await import('../browser/views-support.mjs');
  const shell = await startFakeHostPage();
  try {
    const page = await shell.open({ seed: storeRecord(), timeout: 60_000 });
    await page.evaluate(PROBE);
    const times = [];
    for (let run = 0; run < RUNS; run += 1) {
      const copied = `copied text ${run}`;
      await page.evaluate((value) => {
        window.__bench.expected = value;
        window.__fake.clipboard.text = value;
        window.__fake.emit('clipboard-changed');
      }, copied);
      await page.waitForFunction((n) => window.__bench.times.length === n, run + 1);
      await page.waitForTimeout(50);
    }
    times.push(...(await page.evaluate(() => window.__bench.times)));
    const drawn = await page.evaluate(() => document.querySelectorAll('.clipboard-entry').length);
    return { times, drawn };
  } finally {
    await shell.close();
  }
}

async function runProgram() {
  const { launch, makeHome, startDisplay, track, waitFor, x } = await import('../e2e/harness.mjs');
  const display = await startDisplay();
  const home = makeHome();
  mkdirSync(home.dataDir, { recursive: true });
  writeFileSync(join(home.dataDir, 'app-store.json'), JSON.stringify(storeRecord()));
  let program;
  try {
    program = await launch({ display, home });
    const page = program.session;
    await waitFor(() => page.execute('return !document.getElementById("loading-overlay");'), { timeoutMs: 120_000, what: 'start-up' });
    await page.invoke('set_polling_interval', { intervalMs: 100 });
    await page.execute(PROBE);
    const times = [];
    for (let run = 0; run < RUNS; run += 1) {
      const copied = `copied text ${run} ${process.pid}`;
      await page.execute('window.__bench.expected = arguments[0];', [copied]);
      const child = track(spawn('xclip', ['-selection', 'clipboard', '-i'], { env: { ...process.env, DISPLAY: display.display }, stdio: ['pipe', 'ignore', 'ignore'] }));
      child.stdin.end(copied);
      await waitFor(async () => (await page.execute('return window.__bench.times.length;')) === run + 1, { timeoutMs: 20_000, what: `run ${run}` });
    }
    times.push(...(await page.execute('return window.__bench.times;')));
    const drawn = await page.execute('return document.querySelectorAll(".clipboard-entry").length;');
    void x;
    return { times, drawn };
  } finally {
    await program?.stop();
    await display.stop();
    home.remove();
  }
}

async function runPaste() {
  const { dirname } = await import('node:path');
  const { binary, launch, makeHome, startDisplay, track, waitFor, x } = await import('../e2e/harness.mjs');
  const display = await startDisplay();
  const home = makeHome();
  const target = track(spawn(join(dirname(binary), 'quillbox_paste_target'), ['Paste target'], {
    env: { ...process.env, DISPLAY: display.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'pipe', 'ignore'],
  }));
  let output = '';
  const arrivals = [];
  target.stdout.on('data', (d) => {
    output += d;
    arrivals.push({ at: performance.now(), output });
  });
  let program;
  try {
    await waitFor(() => output.includes('focused'), { what: 'the target window' });
    program = await launch({ display, home });
    const page = program.session;
    await waitFor(() => page.execute('return !document.getElementById("loading-overlay");'), { what: 'start-up' });
    await page.invoke('set_polling_interval', { intervalMs: 100 });
    const copied = `paste bench ${process.pid}`;
    const child = track(spawn('xclip', ['-selection', 'clipboard', '-i'], { env: { ...process.env, DISPLAY: display.display }, stdio: ['pipe', 'ignore', 'ignore'] }));
    child.stdin.end(copied);
    await waitFor(() => page.execute('return !!document.querySelector(".clipboard-entry");'), { what: 'the entry' });
    const found = await page.request('POST', '/element', { using: 'css selector', value: '.clipboard-entry p' });
    const element = Object.values(found)[0];
    const times = [];
    for (let run = 0; run < 10; run += 1) {
      await page.invoke('show_app');
      await waitFor(() => x(display, 'xdotool', ['getactivewindow', 'getwindowname']).trim() === 'Quillbox', { what: 'Quillbox in front' });
      await new Promise((done) => setTimeout(done, 300));
      const pasted = output.split(copied).length;
      const start = performance.now();
      await page.request('POST', `/element/${element}/click`, {});
      await waitFor(() => output.split(copied).length > pasted, { intervalMs: 2, what: `paste ${run}` });
      const arrival = arrivals.find((a) => a.output.split(copied).length > pasted);
      times.push({ laidOut: arrival.at - start, fromChange: arrival.at - start, frame: arrival.at - start });
    }
    return { times, drawn: 1 };
  } finally {
    await program?.stop();
    target.kill('SIGTERM');
    await display.stop();
    home.remove();
  }
}

async function runLatency() {
  const { launch, makeHome, startDisplay, track, waitFor } = await import('../e2e/harness.mjs');
  const results = [];
  for (const interval of [500, 2000]) {
    const display = await startDisplay();
    const home = makeHome();
    let program;
    try {
      program = await launch({ display, home });
      const page = program.session;
      await waitFor(() => page.execute('return !document.getElementById("loading-overlay");'), { what: 'start-up' });
      await page.invoke('set_polling_interval', { intervalMs: interval });
      await page.execute(`
        window.__drawn = {};
        new MutationObserver(() => {
          for (const p of document.querySelectorAll('.clipboard-entry p')) {
            if (p.textContent.startsWith('latency ') && !(p.textContent in window.__drawn)) window.__drawn[p.textContent] = Date.now();
          }
        }).observe(document.getElementById('clipboard-content'), { childList: true, subtree: true });`);
      const latencies = [];
      for (let run = 0; run < 12; run += 1) {
        await new Promise((done) => setTimeout(done, Math.random() * interval + 50));
        const copied = `latency ${interval} ${run} ${process.pid}`;
        const copiedAt = Date.now();
        const child = track(spawn('xclip', ['-selection', 'clipboard', '-i'], { env: { ...process.env, DISPLAY: display.display }, stdio: ['pipe', 'ignore', 'ignore'] }));
        child.stdin.end(copied);
        const drawnAt = await waitFor(() => page.execute('return window.__drawn[arguments[0]] ?? null;', [copied]), { intervalMs: 20, timeoutMs: 20_000, what: copied });
        latencies.push(drawnAt - copiedAt);
      }
      results.push({ interval, latencies });
    } finally {
      await program?.stop();
      await display.stop();
      home.remove();
    }
  }
  return results;
}

if (TARGET === 'latency') {
  for (const { interval, latencies } of await runLatency()) {
    const mean = latencies.reduce((a, b) => a + b, 0) / latencies.length;
    console.log(`interval ${interval} ms: copy -> entry drawn, mean ${mean.toFixed(0)} ms (goal ${interval / 2 + 50} ms), ${summary('', latencies).slice(2)}`);
  }
  process.exit(0);
}

if (TARGET === 'paste') {
  const { times } = await runPaste();
  console.log(summary('click on a text entry -> text pasted into the other window', times.map((t) => t.laidOut)));
  process.exit(0);
}

const { times, drawn } = TARGET === 'program' ? await runProgram() : await runChromium();
console.log(`${TARGET}: ${PINNED} stored entries, ${RUNS} new entries, ${drawn} entry elements in the page at the end`);
console.log(summary('read answered -> new entry drawn and laid out', times.map((t) => t.laidOut)));
console.log(summary('store change -> new entry drawn and laid out', times.map((t) => t.fromChange)));
console.log(summary('read answered -> next frame', times.map((t) => t.frame)));
console.log(summary('store change -> next frame', times.map((t) => t.frameFromChange)));
