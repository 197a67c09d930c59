// Benchmark, run on demand (not a test): after an owner of the clipboard that misbehaves, the time
// from a healthy program's copy (xclip) to its history entry, at a polling interval of 200 ms; goal:
// within the interval plus 1 s. The owners are host/tests/selection_owner.cpp (built with the tests).
//
//   node tests/bench/owners.mjs          (BENCH_RUNS=3 per owner, QUILLBOX_BINARY=build/quillbox)
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { binary, track, waitFor } from '../e2e/harness.mjs';
import { copyToClipboard, withStartedProgram } from '../e2e/support.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const INTERVAL_MS = 200;
const GOAL_MS = INTERVAL_MS + 1000;
const ownerBinary = join(dirname(binary), 'quillbox_selection_owner');

const OWNERS = [
  { name: 'dies after 1 MB of 5 MB (INCR)', mode: 'die-after:1048576', mb: 5, asked: 'request UTF8_STRING' },
  { name: 'hangs after 1 MB of 5 MB (INCR)', mode: 'stall-after:1048576', mb: 5, asked: 'request UTF8_STRING' },
  { name: 'answers slowly, then goes away', mode: 'slow-die:1500', mb: 0, asked: 'request UTF8_STRING' },
  { name: 'never answers', mode: 'silent', mb: 0, asked: 'request TARGETS' },
];

async function main() {
  await withStartedProgram({ intervalMs: INTERVAL_MS }, async ({ page, display, home }) => {
    const file = join(home.root, 'owned');
    const shown = () => page.execute('return [...document.querySelectorAll(".clipboard-entry p")].map((p) => p.textContent);');
    console.log(`load ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
    let n = 0;
    for (const owner of OWNERS) {
      const times = [];
      for (let run = 0; run < RUNS; run++) {
        writeFileSync(file, owner.mb ? Buffer.alloc(owner.mb * 1048576, 'x') : Buffer.from(`owned ${n}`));
        let output = '';
        const child = track(spawn(ownerBinary, ['--file', file, '--mode', owner.mode], {
          env: { ...process.env, DISPLAY: display.display },
          stdio: ['ignore', 'pipe', 'ignore'],
        }));
        child.stdout.on('data', (d) => (output += d));
        await waitFor(() => output.includes(owner.asked), { timeoutMs: 10000, intervalMs: 20, what: owner.asked });
        const healthy = `healthy ${n++}`;
        const copiedAt = Date.now();
        copyToClipboard(display, healthy);
        await waitFor(async () => (await shown()).includes(healthy), { timeoutMs: 60000, intervalMs: 20, what: healthy });
        times.push(Date.now() - copiedAt);
        child.kill('SIGKILL');
      }
      console.log(`${owner.name}: next copy captured in ${times.join(', ')} ms (goal ${GOAL_MS} ms)`);
    }
    console.log(`load ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
  });
}

main().then(() => process.exit(0), (error) => {
  console.error(error);
  process.exit(1);
});
