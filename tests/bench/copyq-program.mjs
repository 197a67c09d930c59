// CopyQ (Debian's `copyq`) as the benchmarks' black-box reference: started with the run's HOME, bus
// and display, driven by its command-line client, and a stored history that CopyQ fills itself once
// and that each run copies into its profile.
import { spawn, spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startDisplay, track, waitFor } from '../e2e/harness.mjs';
import { startSessionBus } from '../e2e/support.mjs';

/** Starts `command` with the run's HOME, bus and display; `output()` is what it wrote so far. */
export function startWatched(command, args, env, home, bus, display) {
  const child = track(spawn(command, args, {
    env: { ...process.env, ...home.env(), DISPLAY: display.display, DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  }));
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  return { child, output: () => output };
}

/** Ends a program started by startWatched and waits for its end. */
export async function stopWatched(run) {
  run.child.kill('SIGTERM');
  await new Promise((resolve) => (run.child.exitCode !== null || run.child.signalCode !== null ? resolve() : run.child.on('exit', resolve)));
}

export function copyqClient(home, bus, display, args) {
  return spawnSync('copyq', args, {
    env: { ...process.env, ...home.env(), DISPLAY: display.display, DBUS_SESSION_BUS_ADDRESS: bus.address },
    encoding: 'utf8',
    timeout: 60000,
  });
}

// Profiles with a stored history, by entries and room: filled once by CopyQ itself, copied for every run.
const templates = new Map();

export const copyq = {
  name: 'CopyQ',
  /** A stored history of `entries` texts (as storedHistory's) with room for `maxItems` in all. */
  async prepare(home, { entries, maxItems = entries }) {
    if (!entries) return;
    const key = `${entries}/${maxItems}`;
    if (!templates.has(key)) templates.set(key, await fillCopyq(entries, maxItems));
    const template = templates.get(key);
    for (const [from, to] of [[template.config, home.XDG_CONFIG_HOME], [template.data, home.XDG_DATA_HOME]]) {
      if (existsSync(from)) cpSync(from, join(to, 'copyq'), { recursive: true });
    }
  },
  start(home, bus, display) {
    const run = startWatched('copyq', [], { COPYQ_LOG_LEVEL: 'DEBUG', QT_QPA_PLATFORM: 'xcb' }, home, bus, display);
    return { ...run, ready: () => /Tab "&clipboard": (Creating new tab|Items loaded|Loading)/.test(run.output()) || run.output().includes('Starting callback: onStart') };
  },
  held: (run, home, bus, display) => `${copyqClient(home, bus, display, ['count']).stdout.trim()} held`,
  async hide(run, home, bus, display) {
    copyqClient(home, bus, display, ['hide']);
  },
  async show(run, home, bus, display) {
    copyqClient(home, bus, display, ['show']);
  },
};

async function fillCopyq(entries, maxItems) {
  const display = await startDisplay({ windowManager: false });
  const home = makeHome();
  const bus = await startSessionBus(home);
  const run = copyq.start(home, bus, display);
  try {
    await waitFor(run.ready, { what: 'CopyQ', timeoutMs: 60000 });
    copyqClient(home, bus, display, ['config', 'maxitems', String(maxItems)]);
    const script = `for (var i = ${entries - 1}; i >= 0; --i) add('stored entry ' + i + ' ' + 'words '.repeat(i % 40));`;
    copyqClient(home, bus, display, ['eval', script]);
    const count = Number(copyqClient(home, bus, display, ['count']).stdout.trim());
    if (count !== entries) throw new Error(`CopyQ holds ${count} entries, not ${entries}`);
    copyqClient(home, bus, display, ['exit']);
    await new Promise((resolve) => (run.child.exitCode !== null ? resolve() : run.child.on('exit', resolve)));
    const keep = join('/tmp', `copyq-bench-${process.pid}-${templates.size}`);
    mkdirSync(keep, { recursive: true });
    process.on('exit', () => rmSync(keep, { recursive: true, force: true }));
    for (const [from, to] of [[home.XDG_CONFIG_HOME, 'config'], [home.XDG_DATA_HOME, 'data']]) {
      if (existsSync(join(from, 'copyq'))) cpSync(join(from, 'copyq'), join(keep, to), { recursive: true });
    }
    return { config: join(keep, 'config'), data: join(keep, 'data') };
  } finally {
    run.child.kill('SIGTERM');
    bus.stop();
    await display.stop();
    home.remove();
  }
}
