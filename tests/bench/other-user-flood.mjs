// Run on demand (not a test): another local user (uid 65534, through setpriv; run as root) connects to
// the running program's hand-over and closes at once, in 4 loops for 10 s, at the socket file and at
// the abstract name an earlier build listened at (named after the lock file). Prints how many of its
// connections got through, how much the log grew and the host's CPU time meanwhile.
//
//   dbus-run-session -- node tests/bench/other-user-flood.mjs   (BENCH_SECONDS=10, BENCH_LOOPS=4,
//                                                                QUILLBOX_BINARY=build/quillbox)
import { spawn } from 'node:child_process';
import { chmodSync, readFileSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { makeHome, startDisplay, startPlain, track, waitFor } from '../e2e/harness.mjs';
import { processSeconds } from '../e2e/support.mjs';

const SECONDS = process.env.BENCH_SECONDS ?? '10';
const LOOPS = process.env.BENCH_LOOPS ?? '4';
const otherUser = join(dirname(new URL(import.meta.url).pathname), '..', 'e2e', 'other_user.py');
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const display = await startDisplay({ windowManager: false });
const home = makeHome();
// A home others may look into, as Debian makes them.
for (const dir of [home.root, home.XDG_DATA_HOME, home.XDG_RUNTIME_DIR, home.XDG_STATE_HOME]) chmodSync(dir, 0o755);
const program = startPlain({ display, home });
try {
  await waitFor(() => program.stdout().includes('[APP_INIT] Application initialization complete'), { timeoutMs: 90000, what: 'the start' });
  const lock = statSync(join(home.dataDir, 'instance.lock'), { bigint: true });
  const abstract = `@quillbox-instance/0/${lock.dev.toString(16)}-${lock.ino.toString(16)}`;
  const cpu = () => processSeconds(readFileSync(`/proc/${program.child.pid}/stat`, 'utf8'));
  const logBytes = () => statSync(home.logFile).size;
  const [cpuBefore, logBefore, loadBefore] = [cpu(), logBytes(), load()];
  const flood = track(spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', '/usr/bin/python3', otherUser,
    'flood', SECONDS, LOOPS, join(home.dataDir, 'instance.sock'), abstract], { stdio: ['ignore', 'pipe', 'inherit'] }));
  let report = '';
  flood.stdout.on('data', (d) => (report += d));
  await new Promise((resolve) => flood.on('close', resolve));
  // The instance may still be writing what the last connections brought.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const { attempts, connected } = JSON.parse(report);
  console.log(`${LOOPS} loops for ${SECONDS} s: ${attempts} attempts, ${connected} connected; log ${logBefore} -> ${logBytes()} bytes; ` +
    `host CPU ${(cpu() - cpuBefore).toFixed(2)} s; load before ${loadBefore}, after ${load()}`);
} finally {
  await program.stop();
  await display.stop();
  home.remove();
}
