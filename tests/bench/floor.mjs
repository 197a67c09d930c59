// The programs memory.mjs and startup.mjs compare: Quillbox and the web engine's floor (floor.c,
// `ninja -C build quillbox_bench_floor`), alone or with Quillbox's built page. Each is started plainly
// (no WebDriver) with the run's HOME and session bus; "ready" is its ready line in its output. With
// what the benchmarks copy and store: the 1920x1080 and 3840x2160 test images and a stored history.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { binary, makeHome, startDisplay, track, waitFor, x } from '../e2e/harness.mjs';
import { encodePng, processesOfHome, seedStoreFile, startSessionBus, uhdImage } from '../e2e/support.mjs';

export { uhdImage };

export const floorBinary = process.env.FLOOR_BINARY ?? join(dirname(binary), 'quillbox_bench_floor');
export const pageFolder = process.env.FLOOR_PAGE ?? join(dirname(binary), 'dist');

export const loadNow = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const READY = {
  quillbox: '[APP_INIT] Loading overlay hidden',
  floor: '[FLOOR] ready',
  'floor+page': '[FLOOR] ready',
};

export const PROGRAMS = Object.keys(READY);

// Other builds of the program to measure beside these, as BENCH_BUILDS="name=path,name=path" (the old
// build against the new in one run); each is a kind of its own, named "quillbox name".
export const OTHER_BUILDS = new Map(
  (process.env.BENCH_BUILDS ?? '').split(',').filter(Boolean).map((pair) => {
    const at = pair.indexOf('=');
    return [`quillbox ${pair.slice(0, at)}`, pair.slice(at + 1)];
  }),
);

/** Fails early, with the command that builds it, when the floor program is missing. */
export function checkFloorBuilt({ page = false } = {}) {
  if (!existsSync(floorBinary)) throw new Error(`${floorBinary} is missing: ninja -C ${dirname(binary)} quillbox_bench_floor`);
  if (page && !existsSync(join(pageFolder, 'index.html'))) throw new Error(`no built page in ${pageFolder}: tools/build.sh`);
}

/** Starts `kind` (quillbox, floor, floor+page, or another build); `readyAt` is the ms from the spawn to its ready line. */
export function start(kind, { display, home, bus, env = {} }) {
  const program = kind === 'quillbox' ? binary : OTHER_BUILDS.get(kind);
  const [command, args] = program ? [program, []] : [floorBinary, kind === 'floor+page' ? [pageFolder] : []];
  const t0 = performance.now();
  const child = track(spawn(command, args, {
    env: {
      ...process.env, ...home.env(), DISPLAY: display.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1',
      ...(bus ? { DBUS_SESSION_BUS_ADDRESS: bus.address } : {}), ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  }));
  let output = '';
  const run = { kind, child, readyAt: null, output: () => output };
  child.stdout.on('data', (chunk) => {
    output += chunk;
    if (run.readyAt === null && output.includes(READY[program ? 'quillbox' : kind])) run.readyAt = performance.now() - t0;
  });
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  run.ready = () => run.readyAt !== null;
  run.stop = async () => {
    const pids = processesOfHome(home).map(({ pid }) => pid);
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const deadline = Date.now() + 10000;
    while (child.exitCode === null && child.signalCode === null && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    for (const pid of pids) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // gone
      }
    }
    await exited;
  };
  return run;
}

// USS, PSS and private dirty (USS without the clean pages of mapped files: library code only this
// process has touched counts in USS on a quiet machine, and the kernel drops such pages at need).
function owned(pid) {
  let clean = 0;
  let dirty = 0;
  let pss = 0;
  let fileClean = 0;
  let fileBacked = false;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'latin1').split('\n')) {
    const mapping = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (mapping) {
      fileBacked = mapping[1].startsWith('/') && !mapping[1].startsWith('/memfd:') && !mapping[1].startsWith('/dev/shm/');
      continue;
    }
    const field = /^(Pss|Private_Clean|Private_Dirty):\s+(\d+) kB/.exec(line);
    if (!field) continue;
    const kib = Number(field[2]);
    if (field[1] === 'Pss') pss += kib;
    else if (field[1] === 'Private_Dirty') dirty += kib;
    else {
      clean += kib;
      if (fileBacked) fileClean += kib;
    }
  }
  return { pss: pss / 1024, uss: (clean + dirty) / 1024, dirty: (clean + dirty - fileClean) / 1024 };
}

/**
 * USS, PSS and private dirty in MiB summed over the processes of the run's HOME (the program and
 * its web processes, or CopyQ's), with each process's figures in `split`.
 */
export function memoryOf(home) {
  let uss = 0;
  let pss = 0;
  let dirty = 0;
  const split = [];
  for (const { pid, comm } of processesOfHome(home)) {
    if (comm === 'dbus-daemon') continue;
    try {
      const m = owned(pid);
      uss += m.uss;
      pss += m.pss;
      dirty += m.dirty;
      split.push(`${comm} ${m.uss.toFixed(1)}/${m.pss.toFixed(1)}/${m.dirty.toFixed(1)}`);
    } catch {
      // ended meanwhile
    }
  }
  return { uss, pss, dirty, split };
}

/** A 1920x1080 PNG whose pixels depend on `seed`. */
export function hdImage(seed) {
  const width = 1920;
  const height = 1080;
  const raw = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y++) {
    const row = y * (1 + width * 3);
    for (let x = 0; x < width; x++) raw.set([(x + seed * 31) & 0xff, (y * 3 + seed) & 0xff, (x ^ y) & 0xff], row + 1 + x * 3);
  }
  return encodePng(width, height, raw, 2);
}

/**
 * Runs `work({ run, display, home, load })` with `kind` started on a display and a session bus of its
 * own, in a fresh profile of 1,000 stored entries at a 500 ms poll (`pollingInterval`; with room for
 * `more` entries), ready and hidden by its hot key, as a user who goes on in other programs; then stops
 * it and removes its folders.
 */
export async function hiddenWithHistory(kind, more, work, { pollingInterval = 500 } = {}) {
  const display = await startDisplay();
  const home = makeHome();
  const bus = await startSessionBus(home);
  seedStoreFile(home, {
    'settings-store': { state: { pollingInterval, maxHistoryLength: 1000 + more }, version: 1 },
    'session-clipboard-store': storedHistory(1000),
  });
  const load = loadNow();
  const run = start(kind, { display, home, bus });
  try {
    await waitFor(run.ready, { what: 'ready', timeoutMs: 90000, explain: run.output });
    await waitFor(() => run.output().includes('Successfully registered alt+v'), { what: 'the hot key', timeoutMs: 60000 });
    x(display, 'xdotool', ['key', 'alt+v']);
    await waitFor(() => run.output().includes('[APP] Application hidden successfully'), { what: 'the hide', timeoutMs: 20000 });
    return await work({ run, display, home, load });
  } finally {
    await run.stop();
    bus.stop();
    await display.stop();
    home.remove();
  }
}

/** The history store's record of `count` stored texts (newest first). */
export function storedHistory(count) {
  return {
    state: {
      entries: Array.from({ length: count }, (_, i) => ({
        id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
        timestamp: 1_700_000_000_000 - i,
        content: `stored entry ${i} ${'words '.repeat(i % 40)}`.trim(),
        contentType: 'text',
        pinned: false,
        obscured: false,
        metadata: {},
      })),
    },
    version: 0,
  };
}
