// Benchmark, run on demand (not a test): how long another user of the machine can read a sign-in
// link's token in the command line of a second start. A reader running as `nobody`
// (cmdline_reader.mjs) scans /proc while 20 second starts hand their link to the running program,
// and reports, for each start it caught with the token, the time from its first sight of the process
// to its last sight with the token. What is left is the time the system's loader takes to map the
// program's libraries before the program's first own code clears the link.
//
// Started through the link launcher, as the desktop entry starts them, the program never has the token.
//
//   node tests/bench/cmdline-window.mjs      (BENCH_STARTS=20, QUILLBOX_BINARY=build/quillbox, BENCH_THROUGH=launcher)
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { binary, startPlain } from '../e2e/harness.mjs';
import { startCmdlineReader, withStartedProgram } from '../e2e/support.mjs';
import { summary } from './support.mjs';

const STARTS = Number(process.env.BENCH_STARTS ?? 20);
// BENCH_THROUGH=launcher starts each through the link launcher, as the desktop entry does.
const executable = process.env.BENCH_THROUGH === 'launcher' ? join(dirname(binary), 'quillbox-link') : binary;

await withStartedProgram({}, async ({ display, home }) => {
  console.log(`load ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
  const secret = `TOKEN${process.pid}X`;
  const { finish } = await startCmdlineReader('quillbox://auth/callback', secret, binary);
  const pids = [];
  for (let i = 0; i < STARTS; i += 1) {
    const second = startPlain({ display, home, executable, args: [`quillbox://auth/callback#access_token=${secret}${i}&state=s`] });
    pids.push(second.child.pid);
    await second.exited;
  }
  const seen = await finish();
  const caught = pids.filter((pid) => seen.withSecret.includes(pid));
  const read = pids.filter((pid) => seen.withLink.includes(pid)).length;
  const asProgram = pids.filter((pid) => seen.withMarker.includes(pid)).length;
  console.log(`started ${executable === binary ? 'directly' : 'through the link launcher'}`);
  console.log(`reader (uid ${seen.uid}) saw ${read} of ${STARTS} starts with the link, ${asProgram} as the program, in ${seen.passes} passes; the token in ${caught.length}`);
  if (caught.length) console.log(`token readable for (ms, from first sight of the process): ${summary(caught.map((pid) => seen.secretSpans[pid]))}`);
  console.log(`load ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
});
