// Pastes into terminals and editors that all run at once, with the focus handed back late: with no
// window manager, a helper takes the focus away from every window as the paste starts and gives it to
// the target only 300 ms after Quillbox's window is gone, as a slow window manager would; on the way it
// may first land on a window without a class (the target's inner window, a window manager's own).
// The paste must still be exact, with Shift+Insert, and the entry on PRIMARY too for the terminals
// and gvim, which read PRIMARY on it; emacs and mousepad (whose selected text the paste replaces)
// paste CLIPBOARD and leave PRIMARY to the user's selection. Last, a keyboard layout without Latin letters and
// a keyboard map without Insert.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { binary, launch, makeHome, startDisplay, track, visibleQuillbox, waitFor, x } from './harness.mjs';
import { readPrimary, selectElsewhere, startPasteTarget, startTerminalReader } from './support.mjs';

const TEXT = 'first line\n\tafter a tab\nemoji 😀👍🏽 ünïcödé – “quotes”\nlast line';
const mover = join(dirname(binary), 'quillbox_focus_mover');
const utf8 = { LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' };

// The visible top-level window of that WM_CLASS, once there is one.
const windowOf = (display, windowClass) => waitFor(() => {
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--classname', `^${windowClass}$`], {
    env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8',
  }).stdout.trim().split('\n').filter(Boolean);
  return found.at(-1);
}, { what: `a window of ${windowClass}`, timeoutMs: 60000 });

function startProgram(display, dir, command, env = {}) {
  const [program, ...args] = command;
  return track(spawn(program, args, {
    cwd: dir,
    env: { ...process.env, ...utf8, DISPLAY: display.display, NO_AT_BRIDGE: '1', HOME: dir, ...env },
    stdio: 'ignore',
  }));
}

// `via`: where the focus rests first (see quillbox_focus_mover).
const terminal = (name, windowClass, command, via) => ({
  name,
  windowClass,
  via,
  primary: true,
  start: (display, dir) => startTerminalReader(display, dir, name, command),
});

// An editor whose file, saved by its own keys, is what it holds.
const editor = ({ name, windowClass, primary, command, prepare, save, initial = '', via }) => ({
  name,
  windowClass,
  primary,
  via,
  initial,
  async start(display, dir) {
    const file = join(dir, name);
    writeFileSync(file, initial);
    const child = startProgram(display, dir, command(file));
    return {
      prepare: prepare && ((window) => prepare(display, window)),
      async received() {
        save(display);
        await new Promise((resolve) => setTimeout(resolve, 300));
        return readFileSync(file, 'utf8').replace(/\n$/, '');
      },
      stop: () => child.kill('SIGTERM'),
    };
  },
});

const targets = [
  terminal('xterm', 'xterm', (reader, file) => ['xterm', '-u8', '-e', 'node', reader, file], 'child'),
  terminal('st', 'st-256color', (reader, file) => ['st', '-e', 'node', reader, file], 'holder'),
  terminal('kitty', 'kitty', (reader, file) => ['kitty', 'node', reader, file]),
  terminal('alacritty', 'Alacritty', (reader, file) => ['alacritty', '-e', 'node', reader, file]),
  terminal('lxterminal', 'lxterminal', (reader, file) => ['lxterminal', '-e', 'node', reader, file]),
  editor({
    name: 'emacs',
    windowClass: 'emacs',
    primary: false,
    command: (file) => ['emacs', '-Q', '--no-splash', file],
    save: (display) => x(display, 'xdotool', ['key', 'ctrl+x', 'ctrl+s']),
  }),
  editor({
    name: 'gvim',
    windowClass: 'gvim',
    primary: true,
    // The system's vimrc, as a user has it; no viminfo.
    command: (file) => ['gvim', '-f', '-N', '-i', 'NONE', file, '-c', 'startinsert'],
    save: (display) => {
      x(display, 'xdotool', ['key', 'Escape']);
      x(display, 'xdotool', ['type', ':w']);
      x(display, 'xdotool', ['key', 'Return']);
    },
  }),
  editor({
    // "AAA BBB" with BBB selected: the paste replaces the selection, which losing PRIMARY would drop.
    name: 'mousepad',
    windowClass: 'mousepad',
    primary: false,
    initial: 'AAA BBB',
    via: 'holder',
    command: (file) => ['mousepad', file],
    async prepare(display, window) {
      x(display, 'xdotool', ['windowfocus', '--sync', window]);
      x(display, 'xdotool', ['key', 'ctrl+End', 'shift+ctrl+Left']);
      await waitFor(() => readPrimary(display) === 'BBB', { what: 'BBB selected in mousepad' });
    },
    save: (display) => x(display, 'xdotool', ['key', 'ctrl+s']),
  }),
];

// One paste with the focus handed back late; answers the log lines the paste wrote.
async function pasteWithLateFocus(display, program, window, via) {
  // The user is in the target when they show the window: without a window manager the focus goes back
  // there once the window is hidden, and the helper's late hand-back comes on top.
  x(display, 'xdotool', ['windowfocus', window]);
  assert.deepEqual(await program.session.invoke('show_app'), { ok: true, value: null });
  const quillbox = await waitFor(() => visibleQuillbox(display), { what: 'Quillbox shown' });
  const from = program.log().length;
  const helper = track(spawn(mover, ['hand-back', quillbox, window, '300', ...(via ? [via] : [])], {
    env: { ...process.env, DISPLAY: display.display }, stdio: ['ignore', 'pipe', 'inherit'],
  }));
  let said = '';
  helper.stdout.on('data', (d) => (said += d));
  await waitFor(() => said.includes('none'), { what: 'the focus taken away' });
  assert.deepEqual(await program.session.invoke('hide_and_paste'), { ok: true, value: null });
  await waitFor(() => said.includes('focused'), { what: 'the focus handed back', timeoutMs: 20000 });
  const log = () => program.log().slice(from);
  // The keys that read what arrived go after the paste's.
  await waitFor(() => /\[HIDE_AND_PASTE\] Paste (triggered successfully|failed)/.test(log()), {
    what: 'the paste keystroke', explain: log,
  });
  return log;
}

test('pastes land exactly, with the keystroke of the window that receives them, when the focus comes back late', { timeout: 600000 }, async (t) => {
  const display = await startDisplay({ windowManager: false });
  const home = makeHome();
  const dir = mkdtempSync(join(tmpdir(), 'quillbox-paste-focus-'));
  let program;
  const running = new Map();
  t.after(async () => {
    for (const target of running.values()) target.stop();
    await program?.stop();
    await display.stop();
    home.remove();
    rmSync(dir, { recursive: true, force: true });
  });
  program = await launch({ display, home });
  await waitFor(() => program.log().includes('[APP_INIT] Application initialization complete'), {
    what: 'the page start-up', timeoutMs: 60000,
  });

  // All at once, as on a desktop: their start-up is where the focus race shows.
  const chosen = targets.filter((target) => !process.env.ONLY || target.name.includes(process.env.ONLY));
  await Promise.all(chosen.map(async (target) => running.set(target.name, await target.start(display, dir))));

  for (const target of chosen) {
    await t.test(target.name, async () => {
      const it = running.get(target.name);
      const window = await windowOf(display, target.windowClass);
      await it.prepare?.(window);
      if (!it.prepare) await selectElsewhere(display, 'selected elsewhere');
      const before = readPrimary(display);
      assert.deepEqual(await program.session.invoke('plugin:clipboard-manager|write_text', { text: TEXT }), { ok: true, value: null });
      // A copy alone leaves PRIMARY to the selection made elsewhere.
      assert.equal(readPrimary(display), before);
      const log = await pasteWithLateFocus(display, program, window, target.via);
      const expected = target.initial ? target.initial.replace(/BBB$/, TEXT) : TEXT;
      await waitFor(async () => (await it.received()) === expected, {
        what: `the paste in ${target.name}`,
        timeoutMs: 30000,
        intervalMs: 500,
        explain: () => `${target.name} holds ${JSON.stringify(it.raw?.() ?? '')}, PRIMARY ${JSON.stringify(readPrimary(display))}\n${log()}`,
      });
      assert.match(log(), new RegExp(`\\[NATIVE_PASTE\\] The focus is on a window of class "[^"]+" after \\d+ms`));
      assert.match(log(), /\[NATIVE_PASTE\] Sending Shift\+Insert to the window of class "[^"]+"/);
      assert.doesNotMatch(log(), /window of class ""/);
      assert.equal(readPrimary(display) === TEXT, target.primary, `PRIMARY holds the entry after the paste into ${target.name}`);
    });
  }

  await t.test('a layout without Latin letters and a map without Insert: Insert on a spare key code, given back afterwards', async () => {
    x(display, 'setxkbmap', ['ru']);
    x(display, mover, ['forget-key', 'Insert']);
    const mapped = () => Number(x(display, mover, ['mapped-keys']).trim());
    const keys = mapped();
    const target = startPasteTarget(display, 'Paste target');
    running.set('paste target', target);
    const entry = await windowOf(display, 'quillbox_paste_target');
    const pastes = [['the GTK entry', entry, () => target.output().includes(`text: ${TEXT}\n`)]];
    const xterm = running.get('xterm');
    if (xterm) pastes.push(['xterm', await windowOf(display, 'xterm'), () => xterm.received().endsWith(TEXT + TEXT)]);
    for (const [name, window, received] of pastes) {
      assert.deepEqual(await program.session.invoke('plugin:clipboard-manager|write_text', { text: TEXT }), { ok: true, value: null });
      const log = await pasteWithLateFocus(display, program, window);
      await waitFor(received, { what: `the paste in ${name} with the ru layout`, timeoutMs: 30000, explain: log });
    }
    assert.match(program.log(), /\[NATIVE_PASTE\] The keyboard map has no Insert key: typing it on the spare key code \d+/);
    await waitFor(() => mapped() === keys && program.log().includes('is spare again'), {
      what: 'the spare key code given back', timeoutMs: 15000, explain: () => `${mapped()} keys mapped, ${keys} before`,
    });
  });
});

// A window manager that takes activation requests but, at the hide, gives the focus to nobody or to
// another window (xfwm4 gives it to a window kept on top): the paste asks for the window that was
// the user made active last, and lands there alone.
test('the focus given to nobody or to another window at the hide goes back to the window the user made active last', { timeout: 300000 }, async (t) => {
  const display = await startDisplay({ windowManager: false });
  const home = makeHome();
  let program;
  const stops = [];
  t.after(async () => {
    for (const stop of stops) stop();
    await program?.stop();
    await display.stop();
    home.remove();
  });
  const target = startPasteTarget(display, 'Paste target');
  const other = startPasteTarget(display, 'Kept on top');
  stops.push(target.stop, other.stop);
  const targetWindow = await waitFor(() => x(display, 'xdotool', ['search', '--name', '^Paste target$']).trim(), { what: 'the target', timeoutMs: 60000 });
  const otherWindow = await waitFor(() => x(display, 'xdotool', ['search', '--name', '^Kept on top$']).trim(), { what: 'the other window', timeoutMs: 60000 });
  const active = () => {
    const found = x(display, 'xprop', ['-root', '_NET_ACTIVE_WINDOW']).match(/0x[0-9a-f]+/);
    return found ? Number(found[0]) : 0;
  };

  for (const atHide of ['nobody', 'other']) {
    await t.test(`the focus given to ${atHide === 'nobody' ? 'nobody' : 'another window'}`, async () => {
      // The stand-in comes before the program's next start: GDK asks whether there is a window manager
      // when it begins.
      const wm = track(spawn(mover, ['wm', atHide, ...(atHide === 'other' ? [otherWindow] : [])], {
        env: { ...process.env, DISPLAY: display.display }, stdio: ['ignore', 'pipe', 'inherit'],
      }));
      let said = '';
      wm.stdout.on('data', (d) => (said += d));
      stops.push(() => wm.kill('SIGTERM'));
      await waitFor(() => said.includes('ready'), { what: 'the window manager stand-in' });
      program = await launch({ display, home });
      await waitFor(() => program.log().includes('[APP_INIT] Application initialization complete'), {
        what: 'the page start-up', timeoutMs: 60000,
      });
      x(display, 'xdotool', ['windowactivate', targetWindow]);
      await waitFor(() => active() === Number(targetWindow), { what: 'the target active' });
      assert.deepEqual(await program.session.invoke('show_app'), { ok: true, value: null });
      const quillbox = await waitFor(() => visibleQuillbox(display), { what: 'Quillbox shown' });
      await waitFor(() => active() === Number(quillbox), { what: 'Quillbox active', explain: () => said });
      const text = `pasted back ${atHide}`;
      assert.deepEqual(await program.session.invoke('plugin:clipboard-manager|write_text', { text }), { ok: true, value: null });
      const from = program.log().length;
      const saidFrom = said.length;
      assert.deepEqual(await program.session.invoke('hide_and_paste'), { ok: true, value: null });
      // The entry keeps the paste before.
      await waitFor(() => target.output().includes(`${text}\n`), {
        what: 'the paste in the window the user made active last',
        timeoutMs: 20000,
        explain: () => `${said}\n${program.log().slice(from)}`,
      });
      assert.match(said.slice(saidFrom), new RegExp(`activate 0x0*${Number(targetWindow).toString(16)} source 2`));
      assert.doesNotMatch(other.output(), /text: /);
      assert.match(program.log().slice(from), /asking the window manager for the window the user made active last/);
      await program.stop();
      program = undefined;
      wm.kill('SIGTERM');
    });
  }
});
