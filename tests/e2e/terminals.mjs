// Terminals from Debian that the paste tests and the paste bench type into, each running the terminal
// reader, and the four texts pasted into them.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { track, waitFor, x } from './harness.mjs';
import { startSessionBus, startTerminalReader } from './support.mjs';

const hundredKb = (() => {
  const lines = [];
  let size = 0;
  for (let i = 0; size < 100 * 1024; i++) {
    const line = `${i}\tpasted line ${'abcdefghij'.repeat(6)}\n`;
    lines.push(line);
    size += Buffer.byteLength(line);
  }
  return lines.join('') + 'the end';
})();

export const PASTE_TEXTS = [
  ['one line', 'one line of text'],
  ['tabs and lines', 'first line\n\tafter a tab\tand another\nlast line'],
  ['emoji, Hebrew, Arabic', 'emoji 😀👍🏽 עברית שלום العربية مرحبا – “mixed”'],
  ['100 KB', hundredKb],
];

// `command(reader, file)` answers the terminal's command line; `windowClass` matches its WM_CLASS;
// `question` names the window of a question the terminal asks before some pastes.
export const TERMINALS = [
  { name: 'xterm', windowClass: /"xterm"/i, command: (r, f) => ['xterm', '-u8', '-e', 'node', r, f] },
  {
    // Without its question before a paste of several lines, which waits for the person's answer.
    name: 'urxvt',
    windowClass: /"urxvt"/i,
    command: (r, f) => ['urxvt', '-pe', '-confirm-paste', '-e', 'node', r, f],
  },
  { name: 'st', windowClass: /"st-256color"/i, command: (r, f) => ['st', '-e', 'node', r, f] },
  { name: 'lxterminal', windowClass: /"lxterminal"/i, command: (r, f) => ['lxterminal', '-e', 'node', r, f] },
  {
    // It asks before it pastes more than 8,000 characters: the question is answered, as the person
    // would.
    name: 'konsole',
    windowClass: /"konsole"/i,
    question: 'Confirm Paste',
    command: (r, f) => ['konsole', '--nofork', '-e', 'node', r, f],
  },
  { name: 'qterminal', windowClass: /"qterminal"/i, command: (r, f) => ['qterminal', '-e', `node ${r} ${f}`] },
  { name: 'tilix', windowClass: /"tilix"/i, command: (r, f) => ['tilix', '-e', `node ${r} ${f}`] },
  { name: 'sakura', windowClass: /"sakura"/i, command: (r, f) => ['sakura', '-e', `node ${r} ${f}`] },
  {
    name: 'xfce4-terminal',
    windowClass: /"xfce4-terminal"/i,
    command: (r, f) => ['xfce4-terminal', '--disable-server', '-x', 'node', r, f],
  },
  { name: 'terminator', windowClass: /"terminator"/i, command: (r, f) => ['terminator', '-u', '-x', 'node', r, f] },
  {
    // Its windows belong to a server, started here on the test's display and a session bus of the
    // test's own; the bus would start it without one.
    name: 'gnome-terminal',
    windowClass: /"gnome-terminal/i,
    server: (display, appId) => ['/usr/libexec/gnome-terminal-server', '--app-id', appId],
    command: (r, f, appId) => ['gnome-terminal', '--app-id', appId, '--', 'node', r, f],
  },
];

/** Starts the terminal with the reader (see startTerminalReader); gnome-terminal's server first. */
export async function startTerminal(display, dir, terminal) {
  let server;
  let bus;
  const env = { QT_QPA_PLATFORM: 'xcb', HOME: join(dir, `${terminal.name}-home`) };
  const appId = `com.quillbox.test.Terminal${process.pid}x${Math.floor(Math.random() * 1e6)}`;
  if (terminal.server) {
    // Not the session's bus, which a plain node --test run has none of.
    bus = await startSessionBus({ root: mkdtempSync(join(dir, 'bus-')) });
    env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    const [program, ...args] = terminal.server(display, appId);
    server = track(spawn(program, args, {
      env: { ...process.env, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', DISPLAY: display.display, NO_AT_BRIDGE: '1', ...env },
      stdio: 'ignore',
    }));
    // A client that comes before the server has its name would ask the bus to start one.
    await waitFor(() => spawnSync('gdbus', ['call', '--address', bus.address, '--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', appId], { encoding: 'utf8' })
      .stdout.includes('true'), { what: `${terminal.name}'s server on the bus`, timeoutMs: 60000 });
  }
  const reader = await startTerminalReader(display, dir, terminal.name, (r, f) => terminal.command(r, f, appId), env);
  const answer = () => {
    if (!terminal.question) return;
    const asked = spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${terminal.question}`], {
      env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8',
    }).stdout.trim().split('\n').filter(Boolean);
    for (const window of asked) x(display, 'xdotool', ['windowactivate', '--sync', window, 'key', 'Return']);
  };
  // Whoever waits for what arrived answers the terminal's question on the way.
  return { ...reader, received: () => (answer(), reader.received()), stop: () => (reader.stop(), server?.kill('SIGTERM'), bus?.stop()) };
}
