// Store files under sudden death: rounds of a start with the same folders, a burst of store writes
// through the page's bridge (the commands the page's stores use) and window closes, and a kill -9 at
// a random moment of the burst. After each round every store file parses and holds every write the
// host had answered, and the next start finds no record kept aside as `.backup` and no pile of
// temporary files. Checked, not timed.
//
//   node tests/bench/reliability.mjs            (ROUNDS, default 200; QUILLBOX_BINARY for another build)
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { binary, launch, makeHome, startDisplay, waitFor } from '../e2e/harness.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 200);
const FILES = ['app-store.json', 'auth.json', 'sync.json'];

// The program's own process: this run's binary with this run's HOME.
function programPids(home) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0] !== binary) continue;
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`HOME=${home.root}`)) pids.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours
    }
  }
  return pids;
}

// One write and save through the page's bridge, as the page's storage adapter makes it.
function write(page, path, key, value) {
  return page.executeAsync(
    `const done = arguments[arguments.length - 1];
     const host = window.__QUILLBOX_HOST__;
     (async () => {
       const rid = await host.invoke('plugin:store|load', { path: arguments[0] });
       await host.invoke('plugin:store|set', { rid, key: arguments[1], value: arguments[2] });
       await host.invoke('plugin:store|save', { rid });
     })().then(() => done(true), (error) => done(String(error)));`,
    [path, key, value],
  );
}

function readJson(file) {
  return JSON.parse(readFileSync(file, 'utf8'));
}

const temporaries = (folder) => (existsSync(folder) ? readdirSync(folder).filter((name) => /^\..+\.json\..+/.test(name)) : []);

const display = await startDisplay();
const home = makeHome();
// Last answered value per file and key: what the file must hold from now on; or the write that was
// under way when the kill came, which may or may not have reached the file.
const answered = new Map();
const pending = new Map();
let counter = 0;
const failures = [];
const maxTemporaries = { data: 0, config: 0 };
let writesAnswered = 0;
let killedMidBurst = 0;
let windowStateWritten = false;

function check(round, when) {
  for (const name of FILES) {
    const file = join(home.dataDir, name);
    if (!existsSync(file)) continue;
    let data;
    try {
      data = readJson(file);
    } catch (error) {
      failures.push(`round ${round} ${when}: ${name} does not parse: ${error.message}`);
      continue;
    }
    for (const [where, value] of answered) {
      const [path, key] = where.split('|');
      if (path !== name) continue;
      const held = JSON.stringify(data[key]);
      if (held !== JSON.stringify(value) && (!pending.has(where) || held !== JSON.stringify(pending.get(where)))) {
        failures.push(`round ${round} ${when}: ${name} ${key} is ${JSON.stringify(data[key])}, answered ${JSON.stringify(value)}`);
      }
    }
    const keptAside = Object.keys(data).filter((key) => key.endsWith('.backup'));
    if (keptAside.length > 0) failures.push(`round ${round} ${when}: ${name} keeps ${keptAside.join(', ')}`);
  }
  const windowState = join(home.configDir, '.window-state.json');
  if (existsSync(windowState)) {
    windowStateWritten = true;
    try {
      readJson(windowState);
    } catch (error) {
      failures.push(`round ${round} ${when}: .window-state.json does not parse: ${error.message}`);
    }
  }
  maxTemporaries.data = Math.max(maxTemporaries.data, temporaries(home.dataDir).length);
  maxTemporaries.config = Math.max(maxTemporaries.config, temporaries(home.configDir).length);
}

const started = Date.now();
try {
  for (let round = 1; round <= ROUNDS; round++) {
    const program = await launch({ display, home });
    const page = program.session;
    await waitFor(() => page.execute('return !document.getElementById("loading-overlay");'), { what: 'start-up', timeoutMs: 30000 });
    // The start found what the last round left: nothing kept aside, every answered write there.
    check(round, 'at start');

    const killAt = 50 + Math.random() * 600;
    let killed = false;
    const killer = sleep(killAt).then(() => {
      for (const pid of programPids(home)) process.kill(pid, 'SIGKILL');
      killed = true;
    });
    const burst = (async () => {
      for (let i = 0; !killed && i < 40; i++) {
        counter += 1;
        const step = i % 5;
        let path;
        let key;
        let value;
        if (step === 0) [path, key, value] = ['app-store.json', 'settings-store', JSON.stringify({ state: { pollingInterval: 100 + (counter % 900), maxHistoryLength: 100 }, version: 1 })];
        else if (step === 1) [path, key, value] = ['app-store.json', 'reliability-probe', { counter, text: 'x'.repeat(counter % 2000) }];
        else if (step === 2) [path, key, value] = ['auth.json', 'auth_state', `state-${counter}`];
        else if (step === 3) [path, key, value] = ['sync.json', 'lastSyncAt', counter];
        if (step === 4) {
          // A close request saves the window state; the window comes back for the next writes.
          try {
            await page.invoke('plugin:window|close', { label: 'main' });
            await page.invoke('show_app');
          } catch {
            break;
          }
          continue;
        }
        let answer;
        pending.set(`${path}|${key}`, value);
        try {
          answer = await write(page, path, key, value);
        } catch {
          break; // the program is gone
        }
        if (answer === true) {
          writesAnswered += 1;
          answered.set(`${path}|${key}`, value);
          pending.delete(`${path}|${key}`);
        }
      }
    })();
    let endedByKill = false;
    await Promise.all([burst.then(() => (endedByKill = killed)), killer]);
    if (endedByKill) killedMidBurst += 1;
    await program.stop();
    check(round, 'after the kill');
    // A write under way at the kill that reached the file is what the file must hold from now on.
    for (const [where, value] of pending) {
      const [path, key] = where.split('|');
      try {
        if (JSON.stringify(readJson(join(home.dataDir, path))[key]) === JSON.stringify(value)) answered.set(where, value);
      } catch {
        // reported by the check
      }
    }
    pending.clear();
    if (round % 10 === 0 || round === ROUNDS) {
      console.log(`round ${round}/${ROUNDS}: ${failures.length} failures, temporaries at most ${maxTemporaries.data} (data) ${maxTemporaries.config} (config)`);
    }
  }
  // One last start: whatever the last kill left is found and cleaned.
  const program = await launch({ display, home });
  await waitFor(() => program.session.execute('return !document.getElementById("loading-overlay");'), { what: 'the last start', timeoutMs: 30000 });
  check('final', 'at start');
  await sleep(500);
  const left = [...temporaries(home.dataDir), ...temporaries(home.configDir)];
  await program.stop();
  if (left.length > 1) failures.push(`temporary files left after the last start: ${left.join(', ')}`);
} finally {
  await display.stop();
  home.remove();
}

console.log(JSON.stringify({
  rounds: ROUNDS,
  seconds: Math.round((Date.now() - started) / 1000),
  writesAnswered,
  killedMidBurst,
  windowStateWritten,
  temporariesAtMost: maxTemporaries,
  failures: failures.length,
}));
for (const failure of failures.slice(0, 20)) console.error(failure);
process.exit(failures.length === 0 ? 0 : 1);
