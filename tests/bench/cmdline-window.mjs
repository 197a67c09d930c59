// Benchmark, run on demand (not a test): how long another user of the machine can read a sign-in
// link's token in the command line of a second start. A reader running as `nobody`
// (cmdline_reader.mjs) scans /proc while 20 second starts hand their link to the running program,
// and reports, for each start it caught with the token, the time from its first sight of the process
// to its last sight with the token. What is left is the time the system's loader takes to map the
// program's libraries before the program's first own code clears the link.
//
//   node tests/bench/cmdline-window.mjs      (BENCH_STARTS=20, QUILLBOX_BINARY=build/quillbox)
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot, startPlain, track } from '../e2e/harness.mjs';
import { withStartedProgram } from '../e2e/support.mjs';
import { summary } from './support.mjs';

const STARTS = Number(process.env.BENCH_STARTS ?? 20);

function startReader(link, secret) {
  const reader = track(
    spawn('setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups', process.execPath, join(repoRoot, 'tests', 'bench', 'cmdline_reader.mjs'), link, secret], {
      stdio: ['pipe', 'pipe', 'inherit'],
    }),
  );
  let out = '';
  reader.stdout.on('data', (d) => (out += d));
  const ended = new Promise((resolve) => reader.on('exit', resolve));
  return async () => {
    reader.stdin.end();
    await ended;
    return JSON.parse(out);
  };
}

await withStartedProgram({}, async ({ display, home }) => {
  console.log(`load ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
  const secret = `TOKEN${process.pid}X`;
  const finish = startReader('quillbox://auth/callback', secret);
  const pids = [];
  for (let i = 0; i < STARTS; i += 1) {
    const second = startPlain({ display, home, args: [`quillbox://auth/callback#access_token=${secret}${i}&state=s`] });
    pids.push(second.child.pid);
    await second.exited;
  }
  const seen = await finish();
  const caught = pids.filter((pid) => seen.withSecret.includes(pid));
  const read = pids.filter((pid) => seen.withLink.includes(pid)).length;
  console.log(`reader (uid ${seen.uid}) saw ${read} of ${STARTS} starts in ${seen.passes} passes; the token in ${caught.length}`);
  if (caught.length) console.log(`token readable for (ms, from first sight of the process): ${summary(caught.map((pid) => seen.secretSpans[pid]))}`);
  console.log(`load ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
});
