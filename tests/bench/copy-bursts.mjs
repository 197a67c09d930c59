// Run on demand (not a test): bursts of one to three copies by other programs (xclip), started at once
// or a few ms apart, the earlier owner sometimes killed first (the clipboard then has no owner for a
// moment), beside CPU burners; after each burst the last owner's text must reach the history. Looks
// for a copy the watcher never reads (a lost or mis-ordered owner notice); prints the program's log
// tail and stops at the first.
//
//   dbus-run-session -- node tests/bench/copy-bursts.mjs   (BENCH_ROUNDS=300, BENCH_BURNERS=8,
//                                                            QUILLBOX_BINARY=build/quillbox)
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { launch, makeHome, startDisplay, track, waitFor } from '../e2e/harness.mjs';
import { copyAsOwner as copy } from '../e2e/support.mjs';

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 300);
const BURNERS = Number(process.env.BENCH_BURNERS ?? 8);

const display = await startDisplay({ windowManager: false });
const home = makeHome();
const burners = [];
let program;
try {
  program = await launch({ display, home });
  const page = program.session;
  await waitFor(() => program.log().includes('[APP_INIT] Application initialization complete'), { timeoutMs: 30000, what: 'the start-up' });
  await page.invoke('set_polling_interval', { intervalMs: 100 });
  for (let i = 0; i < BURNERS; i++) burners.push(track(spawn('sh', ['-c', 'exec yes > /dev/null'])));
  const shown = () => page.execute('return [...document.querySelectorAll(".clipboard-entry p")].map((p) => p.textContent);');
  console.log(`load ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
  let previous = null;
  let lost = null;
  for (let round = 0; round < ROUNDS && !lost; round++) {
    const owners = [];
    for (let j = 0; j <= round % 3; j++) {
      if ((round + j) % 2) previous?.kill('SIGKILL');
      previous = copy(display, `burst ${round} copy ${j}`);
      owners.push(previous.owning);
      if (j % 2) await new Promise((resolve) => setTimeout(resolve, (round * 7) % 40));
    }
    await Promise.all(owners);
    // Owners started together may take the clipboard in another order: the last one counts.
    const last = spawnSync('xclip', ['-selection', 'clipboard', '-o'], {
      env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8', timeout: 10000,
    }).stdout;
    try {
      await waitFor(async () => (await shown()).includes(last), { timeoutMs: 15000, intervalMs: 20, what: last });
    } catch {
      lost = last;
    }
  }
  console.log(`load ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
  if (lost) {
    console.log(`LOST "${lost}"; shown: ${JSON.stringify((await shown()).slice(0, 5))}`);
    console.log(program.log().split('\n').filter((line) => line.includes('CLIPBOARD')).slice(-40).join('\n'));
    process.exitCode = 1;
  } else {
    console.log(`${ROUNDS} bursts beside ${BURNERS} CPU burners: every last copy reached the history`);
  }
} finally {
  for (const burner of burners) burner.kill('SIGKILL');
  await program?.stop();
  await display.stop();
  home.remove();
}
process.exit();
