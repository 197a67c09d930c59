// On demand: how many copies another program makes faster than the polling interval become entries,
// in Quillbox (at its default 2000 ms interval) and in CopyQ, side by side, at rest and beside CPU
// burners. Per program and load, in a fresh profile: 30 texts 300 ms apart, 10 texts 1 s apart and
// 30 texts 50 ms apart (xclip, each owning the clipboard at its time; with the xclips that died of an
// X error, which a read that destroys its window before the answer gives them), 8 rounds of a copy
// marked secret whose owner ends and an xclip copy at once, then a flood of 1,000 changes a second for 5 s (the
// test owner, host/tests/selection_owner.cpp), with the entries kept, the program's CPU time during the
// flood and the time a call to the program takes during it (Quillbox: a bridge call made in the page,
// timed there; CopyQ: its command-line client's `count`).
//
//   ninja -C build quillbox_selection_owner && dbus-run-session -- node tests/bench/copy-pace.mjs
//   (BENCH_LOADS=0,16 burners per round; BENCH_PROGRAMS=quillbox,copyq; QUILLBOX_BINARY=build/quillbox)
import { spawn, spawnSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, makeHome, startDisplay, track, waitFor } from '../e2e/harness.mjs';
import { copyAsOwner, processesOfHome, processSeconds, sectionEntries, startSelectionOwner, startSessionBus } from '../e2e/support.mjs';
import { copyqClient } from './copyq-program.mjs';
import { loadNow } from './floor.mjs';

const LOADS = (process.env.BENCH_LOADS ?? '0,16').split(',').map(Number);
const PROGRAMS = (process.env.BENCH_PROGRAMS ?? 'quillbox,copyq').split(',');
const FLOOD_SECONDS = 5;
const FLOOD_RATE = 1000;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Copies the texts `paceMs` apart, each made once the one before owns the clipboard; answers the
// xclips.
async function copyAtPace(display, texts, paceMs) {
  const start = Date.now();
  const copies = [];
  for (let i = 0; i < texts.length; i++) {
    const wait = start + i * paceMs - Date.now();
    if (wait > 0) await sleep(wait);
    const child = copyAsOwner(display, texts[i]);
    copies.push(child);
    await child.owning;
  }
  return copies;
}

// How many of the xclips (the last, which still owns the clipboard, left out) ended on an X error of
// theirs (a write into a requestor window that was gone), not on losing the clipboard.
async function died(copies) {
  const ends = await Promise.all(copies.slice(0, -1).map((child) => Promise.race([child.ended, sleep(5000).then(() => null)])));
  return ends.filter((end, i) => end && (end.code !== 0 || copies[i].said().includes('X Error'))).length;
}

// A copy marked secret (x-kde-passwordManagerHint), whose owner ends, then an xclip copy at once.
async function afterSecrets(display, home, rounds, prefix) {
  const copies = [];
  for (let i = 0; i < rounds; i++) {
    const secret = await startSelectionOwner(display, home.root, Buffer.from(`s3cret ${i}`), ['--hint', 'secret']);
    await sleep(500);
    secret.stop();
    const child = copyAsOwner(display, `${prefix}${String(i).padStart(2, '0')}`);
    copies.push(child);
    await child.owning;
    await sleep(1000);
  }
  return copies;
}

const quillbox = {
  async start(display, home) {
    const program = await launch({ display, home });
    await waitFor(() => program.log().includes('[APP_INIT] Application initialization complete'), { timeoutMs: 60000, what: 'the start-up' });
    return { program, page: program.session, stop: () => program.stop() };
  },
  async kept(run, prefix) {
    return (await sectionEntries(run.page, 'history')).map((entry) => entry.text).filter((text) => text.startsWith(prefix));
  },
  // A bridge call made and timed in the page: what the window's script thread makes it wait.
  async answer(run) {
    return run.page.executeAsync(`const done = arguments[arguments.length - 1];
      const at = performance.now();
      window.__QUILLBOX_HOST__.invoke('check_accessibility_permissions', {}).then(() => done(performance.now() - at), () => done(-1));`);
  },
  cpu: (run, home) => processesOfHome(home)
    .filter(({ comm }) => comm === 'quillbox' || (comm.startsWith('WebKit') && comm !== 'WebKitWebDriver'))
    .reduce((sum, { stat }) => sum + processSeconds(stat), 0),
};

const copyq = {
  async start(display, home) {
    const bus = await startSessionBus(home);
    const child = track(spawn('copyq', [], {
      env: { ...process.env, ...home.env(), DISPLAY: display.display, DBUS_SESSION_BUS_ADDRESS: bus.address, QT_QPA_PLATFORM: 'xcb' },
      stdio: 'ignore',
    }));
    const run = { display, home, bus, child, stop: async () => { child.kill('SIGTERM'); await sleep(500); bus.stop(); } };
    await waitFor(() => copyqClient(home, bus, display, ['count']).status === 0, { timeoutMs: 60000, what: 'CopyQ' });
    return run;
  },
  async kept(run, prefix) {
    const script = `var out = []; for (var i = 0; i < count(); ++i) { var t = str(read(i)); if (t.indexOf(${JSON.stringify(prefix)}) === 0) out.push(t); } print(JSON.stringify(out));`;
    return JSON.parse(copyqClient(run.home, run.bus, run.display, ['eval', script]).stdout || '[]');
  },
  async answer(run) {
    const at = performance.now();
    copyqClient(run.home, run.bus, run.display, ['count']);
    return performance.now() - at;
  },
  cpu: (run, home) => processesOfHome(home).filter(({ comm }) => comm === 'copyq').reduce((sum, { stat }) => sum + processSeconds(stat), 0),
};

const kinds = { quillbox, copyq };

async function measure(name, burners) {
  const kind = kinds[name];
  const display = await startDisplay({ windowManager: false });
  const home = makeHome();
  let run;
  try {
    run = await kind.start(display, home);
    const result = { program: name, burners, load: loadNow() };
    for (const [label, count, pace] of [['30 texts 300 ms apart', 30, 300], ['10 texts 1 s apart', 10, 1000], ['30 texts 50 ms apart', 30, 50]]) {
      const prefix = `${label} #`;
      const texts = Array.from({ length: count }, (_, i) => `${prefix}${String(i).padStart(2, '0')}`);
      const copies = await copyAtPace(display, texts, pace);
      await sleep(3000);  // more than one polling interval after the last copy
      const kept = await kind.kept(run, prefix);
      const inOrder = JSON.stringify(kept) === JSON.stringify(texts.filter((text) => kept.includes(text)).reverse());
      result[label] = `${kept.length} of ${count}${inOrder ? '' : ' (out of order)'}, last kept: ${kept[0] === texts.at(-1)}, ` +
        `xclips dead of an X error: ${await died(copies)}`;
    }
    {
      const label = '8 copies each at once after a secret whose owner ended';
      const prefix = `${label} #`;
      const copies = await afterSecrets(display, home, 8, prefix);
      await sleep(3000);
      const kept = await kind.kept(run, prefix);
      result[label] = `${kept.length} of 8 kept, xclips dead of an X error: ${await died(copies)}`;
    }
    const cpuBefore = kind.cpu(run, home);
    const owner = await startSelectionOwner(display, home.root, Buffer.from('flood'), ['--flood', `${FLOOD_SECONDS * FLOOD_RATE}:${FLOOD_RATE}`]);
    const answers = [];
    const floodStart = Date.now();
    while (!owner.output().includes('flooded') && Date.now() - floodStart < FLOOD_SECONDS * 4000) {
      answers.push(await kind.answer(run));
      await sleep(200);
    }
    const floodSeconds = (Date.now() - floodStart) / 1000;
    const cpu = kind.cpu(run, home) - cpuBefore;
    await sleep(3000);
    owner.stop();
    const kept = await kind.kept(run, 'flood ');
    result.flood = `${FLOOD_SECONDS * FLOOD_RATE} changes in ${floodSeconds.toFixed(1)} s: ${kept.length} entries kept, ` +
      `newest "${kept[0] ?? ''}", ${cpu.toFixed(2)} CPU-s during it, a call answered in median ${median(answers).toFixed(0)} ms, ` +
      `max ${Math.max(...answers).toFixed(0)} ms (${answers.length} calls)`;
    result.loadAfter = loadNow();
    return result;
  } finally {
    await run?.stop();
    await display.stop();
    home.remove();
  }
}

for (const burnerCount of LOADS) {
  const burners = [];
  for (let i = 0; i < burnerCount; i++) burners.push(track(spawn('nice', ['sh', '-c', 'exec yes > /dev/null'])));
  try {
    for (const name of PROGRAMS) console.log(JSON.stringify(await measure(name, burnerCount), null, 1));
  } finally {
    for (const burner of burners) burner.kill('SIGKILL');
  }
}
process.exit(0);
