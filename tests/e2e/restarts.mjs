// Rounds of a quit (by the tray's Quit or SIGTERM) followed at once by a new start, in one home: after
// each, the new start must be the instance, and the only one. Shared by the end-to-end test
// (single_instance.test.mjs) and the benchmark (tests/bench/restart-after-quit.mjs).
import { startPlain, waitFor } from './harness.mjs';
import { clickTrayItem, processesOfHome, trayMenu } from './support.mjs';

const READY = '[APP_INIT] Application initialization complete';
const STARTED = 'Starting application';
const tail = (text, lines = 40) => text.split('\n').slice(-lines).join('\n');

// A child the program forks to start a process of the web engine is named quillbox too until its
// exec: only a quillbox whose parent is not one counts as a program.
const parentOf = (stat) => Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
const runningPrograms = (home) => {
  const programs = processesOfHome(home).filter(({ comm, state }) => comm === 'quillbox' && state !== 'Z');
  const pids = new Set(programs.map(({ pid }) => pid));
  return programs.filter(({ stat }) => !pids.has(parentOf(stat))).map(({ pid }) => pid);
};

/**
 * Runs `rounds` rounds on the display and home, the program on the session bus `bus`. `each(result)`
 * is called after each round with { round, oldEnd: {code, signal}, newEnd (null while it runs),
 * running: the pids of the programs running, newPid, output } and answers whether to go on. A round
 * whose start ended is followed by a fresh start. `started(program)` hears of each start, so that the
 * caller can stop the last one whatever happens.
 */
export async function quitThenStartRounds({ display, home, bus, way, rounds, each, started = () => {} }) {
  const env = { DBUS_SESSION_BUS_ADDRESS: bus.address };
  // Each start's own lines, on its standard output: the log file is begun anew once it is large.
  const start = () => {
    const program = startPlain({ display, home, env });
    started(program);
    return program;
  };
  let current = start();
  const explain = () => `the start's output:\n${tail(current.stdout())}\n${current.stderr()}`;
  let menuName = null;
  for (let round = 1; round <= rounds; round += 1) {
    await waitFor(() => current.stdout().includes(READY), { timeoutMs: 90000, what: `start ${round} to be up`, explain });
    const old = current;
    if (way === 'tray') {
      // The menu of this start, not of the one before it.
      const menu = await waitFor(() => {
        const found = trayMenu(bus);
        return found && found.name !== menuName ? found : null;
      }, { timeoutMs: 30000, what: `the tray menu of start ${round}`, explain });
      menuName = menu.name;
      clickTrayItem(bus, menu, menu.items.find((item) => item.label === 'Quit'));
    } else {
      old.child.kill('SIGTERM');
    }
    current = start();
    const oldEnd = await old.exited;
    await waitFor(() => current.stdout().includes(STARTED) || current.child.exitCode !== null, {
      timeoutMs: 60000,
      what: `the start of round ${round} to become the instance`,
      explain,
    });
    const result = { round, oldEnd, newEnd: current.child.exitCode, running: runningPrograms(home), newPid: current.child.pid, output: explain() };
    if (!(await each(result))) return;
    if (result.newEnd !== null) current = start();
  }
}
