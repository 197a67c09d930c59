// Run on demand (not a test): rounds of a quit followed at once by a new start (tests/e2e/restarts.mjs),
// by the tray's Quit and by SIGTERM, beside CPU burners (`yes`, niced). Counts the rounds after which
// the new start is the one instance that runs; a round where the new start handed over to the ending
// instance leaves nothing running.
//
//   node tests/bench/restart-after-quit.mjs   (BENCH_ROUNDS=20, BENCH_BURNERS=16, BENCH_WAYS=tray,SIGTERM,
//                                              QUILLBOX_BINARY=build/quillbox)
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { makeHome, startDisplay, track, waitFor } from '../e2e/harness.mjs';
import { quitThenStartRounds } from '../e2e/restarts.mjs';
import { startSessionBus } from '../e2e/support.mjs';

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 20);
const BURNERS = Number(process.env.BENCH_BURNERS ?? 16);
const WAYS = (process.env.BENCH_WAYS ?? 'tray,SIGTERM').split(',');
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const burners = [];
for (let i = 0; i < BURNERS; i++) burners.push(track(spawn('nice', ['-n', '19', 'sh', '-c', 'exec yes > /dev/null'])));
try {
  // The one-minute load follows the burners slowly: the rounds begin once it has caught up.
  await waitFor(() => Number(load().split(' ')[0]) >= BURNERS * 0.8, { timeoutMs: 90000, intervalMs: 1000, what: 'the load' }).catch(() => {});
  for (const way of WAYS) {
    const display = await startDisplay({ windowManager: false });
    const home = makeHome();
    const bus = await startSessionBus(home);
    let last;
    const tally = { one: 0, handedOver: 0, ended: 0, more: 0 };
    const began = Date.now();
    try {
      await quitThenStartRounds({
        display, home, bus, way, rounds: ROUNDS,
        started: (program) => (last = program),
        each: ({ round, newEnd, running, newPid, output }) => {
          if (newEnd === 0) tally.handedOver += 1;
          else if (newEnd !== null) tally.ended += 1;
          if (newEnd !== null) console.log(`${way} round ${round}: the new start ended with ${newEnd}; ${output.split('\n').slice(-3).join(' | ')}`);
          if (newEnd === null && running.length === 1 && running[0] === newPid) tally.one += 1;
          else if (newEnd === null) tally.more += 1;
          return tally.more === 0;
        },
      });
      console.log(`${way}: ${ROUNDS} rounds beside ${BURNERS} burners in ${((Date.now() - began) / 1000).toFixed(0)} s: ` +
        `the new start the one instance ${tally.one}; nothing running: handed over to the ending instance (exit 0) ${tally.handedOver}, ` +
        `ended otherwise ${tally.ended}; more than one running ${tally.more}; load ${load()}`);
    } finally {
      await last?.stop();
      bus.stop();
      await display.stop();
      home.remove();
    }
  }
} finally {
  for (const burner of burners) burner.kill('SIGKILL');
}
