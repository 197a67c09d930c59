// On demand: the program in a memory cgroup of BENCH_LIMIT_MIB (default 150) MiB, as on a desktop short
// of memory, with BENCH_COPIES (default 30) photo-like 1280x720 PNGs copied from another program
// BENCH_PACE_MS (default 1000) apart. Then the window is asked for (alt+v) and the page given BENCH_BACK_MS
// (default 60000) to come back. Tells how far the program got: whether it is still there, the page's
// ends and rests, the kernel's OOM kills in the group, the image entries the page took in all and
// since its last load, whether the page came back after alt+v with the copies made while it was away,
// and the group's peak. Needs the cgroup v1 memory controller at /sys/fs/cgroup/memory (or cgroup v2 at
// /sys/fs/cgroup with the memory controller), writable (root).
//
//   dbus-run-session -- node tests/bench/small-memory.mjs   (BENCH_LIMIT_MIB, BENCH_COPIES, BENCH_PACE_MS,
//                                                            BENCH_BACK_MS, QUILLBOX_BINARY)
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmdirSync, writeFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { binary, countLines, makeHome, startDisplay, startPlain, track, waitFor } from '../e2e/harness.mjs';
import { photoImage, pressHotKey, windowIs } from '../e2e/support.mjs';
import { loadNow } from './floor.mjs';

const LIMIT_MIB = Number(process.env.BENCH_LIMIT_MIB ?? 150);
const COPIES = Number(process.env.BENCH_COPIES ?? 30);
const PACE_MS = Number(process.env.BENCH_PACE_MS ?? 1000);
const BACK_MS = Number(process.env.BENCH_BACK_MS ?? 60000);
const READY = '[APP_INIT] Application initialization complete';
const ENDED = '[WINDOW] The page process of window main ended (';
const RESTED = 'the page rests';
const IMAGE_ADDED = /\[CLIPBOARD_EVENTS\] Added clipboard entry: \S+ \(image\)/g;

// The group, v1 or v2: its folder and how to read and set it.
function makeGroup(name) {
  const v1 = '/sys/fs/cgroup/memory';
  if (existsSync(join(v1, 'memory.limit_in_bytes'))) {
    const dir = join(v1, name);
    mkdirSync(dir);
    writeFileSync(join(dir, 'memory.limit_in_bytes'), String(LIMIT_MIB << 20));
    // Without swap the limit holds for memory and swap alike.
    if (existsSync(join(dir, 'memory.memsw.limit_in_bytes'))) writeFileSync(join(dir, 'memory.memsw.limit_in_bytes'), String(LIMIT_MIB << 20));
    return {
      dir,
      kills: () => Number(/oom_kill (\d+)/.exec(readFileSync(join(dir, 'memory.oom_control'), 'utf8'))?.[1] ?? NaN),
      peakMib: () => Number(readFileSync(join(dir, 'memory.max_usage_in_bytes'), 'utf8')) / 2 ** 20,
    };
  }
  const v2 = '/sys/fs/cgroup';
  if (existsSync(join(v2, 'cgroup.controllers')) && readFileSync(join(v2, 'cgroup.controllers'), 'utf8').includes('memory')) {
    const dir = join(v2, name);
    mkdirSync(dir);
    writeFileSync(join(dir, 'memory.max'), String(LIMIT_MIB << 20));
    writeFileSync(join(dir, 'memory.swap.max'), '0');
    return {
      dir,
      kills: () => Number(/oom_kill (\d+)/.exec(readFileSync(join(dir, 'memory.events'), 'utf8'))?.[1] ?? NaN),
      peakMib: () => (existsSync(join(dir, 'memory.peak')) ? Number(readFileSync(join(dir, 'memory.peak'), 'utf8')) / 2 ** 20 : NaN),
    };
  }
  throw new Error('no writable memory cgroup (v1 /sys/fs/cgroup/memory or v2 /sys/fs/cgroup)');
}

function offer(display, png) {
  const child = track(spawn('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i'], {
    env: { ...process.env, DISPLAY: display.display },
    stdio: ['pipe', 'ignore', 'ignore'],
  }));
  child.stdin.end(png);
}

const images = Array.from({ length: 5 }, (_, seed) => photoImage(seed, 1280, 720));
const group = makeGroup(`quillbox-bench-${process.pid}`);
const display = await startDisplay({ windowManager: false });
const home = makeHome();
// The program enters the group before it starts, so that its engine's processes are born in it.
const wrapper = join(home.root, 'in-group.sh');
writeFileSync(wrapper, `#!/bin/sh\necho $$ > ${join(group.dir, 'cgroup.procs')}\nexec ${binary} "$@"\n`);
chmodSync(wrapper, 0o755);
const program = startPlain({ display, home, executable: wrapper });
const alive = () => program.child.exitCode === null && program.child.signalCode === null;
const log = () => program.log();
const started = Date.now();
let firstReady = null;
try {
  await waitFor(() => !alive() || countLines(log(), READY) > 0, { what: 'the first page', timeoutMs: 120000 });
  firstReady = alive() ? Date.now() - started : null;
  console.log(`load ${loadNow()}; limit ${LIMIT_MIB} MiB; first page ready: ${firstReady ?? 'never'} ms`);
  for (let n = 0; n < COPIES && alive(); n++) {
    offer(display, images[n % images.length]);
    await sleep(PACE_MS);
  }
  const atEnd = { ends: log().split(ENDED).length - 1, rests: log().split(RESTED).length - 1, kills: group.kills() };
  console.log(`after ${COPIES} copies ${PACE_MS} ms apart: program ${alive() ? 'there' : `gone (${program.child.exitCode ?? program.child.signalCode})`}, ` +
    `page ends ${atEnd.ends}, rests ${atEnd.rests}, OOM kills ${atEnd.kills}, image entries taken ${(log().match(IMAGE_ADDED) ?? []).length}, ` +
    `pages loaded ${countLines(log(), READY)}; load ${loadNow()}`);
  if (alive()) {
    const readyBefore = countLines(log(), READY);
    const shown = !!windowIs(display, true)();
    if (shown) await pressHotKey(display, program, windowIs(display, false), { what: 'the window hidden' }).catch(() => {});
    await pressHotKey(display, program, windowIs(display, true), { what: 'the window shown' }).catch((error) => console.log(`alt+v: ${error.message.split('\n')[0]}`));
    const askedAt = Date.now();
    await waitFor(() => !alive() || countLines(log(), READY) > readyBefore || Date.now() - askedAt > BACK_MS, { what: 'the page back', timeoutMs: BACK_MS + 5000 });
    await sleep(5000);
    const since = log().slice(log().lastIndexOf(READY));
    console.log(`alt+v: page ${countLines(log(), READY) > readyBefore ? `loaded again after ${Date.now() - askedAt - 5000} ms` : 'not loaded again'}; ` +
      `program ${alive() ? 'there' : 'gone'}; image entries in the page since its last load ${(since.match(IMAGE_ADDED) ?? []).length}; ` +
      `page ends ${log().split(ENDED).length - 1}, OOM kills ${group.kills()}, group peak ${group.peakMib().toFixed(0)} MiB; load ${loadNow()}`);
  }
} finally {
  await program.stop();
  await sleep(500);
  try {
    rmdirSync(group.dir);
  } catch (error) {
    console.log(`the group stays: ${error.message}`);
  }
  process.exit(0);
}
