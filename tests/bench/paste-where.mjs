// On demand: where and when a pick lands, Quillbox beside CopyQ (Debian's `copyq`), at rest and beside
// CPU burners, each on a display of its own (Xvfb with openbox). For each program:
//   - Enter to text: from the pick to the entry in a Swing text area and in a GTK entry (median and
//     worst of BENCH_ROUNDS picks), with a letter typed 150 ms after the pick: how often it lands
//     after the entry, as the user typed them;
//   - the window left open over A, the user clicks into B, then back into the window and picks: how
//     often the entry lands in B;
//   - the window shown by a second start (Quillbox run again; `copyq show`) while B is active, after
//     an earlier show over A: how often the entry lands in B;
//   - the middle click after a paste into the GTK entry: how often PRIMARY still holds the selection
//     the user made elsewhere.
// Quillbox picks with hide_and_paste (what choosing an entry does); CopyQ with Return in its window.
// Then on other desktops, each pick as a person makes it (show, Return once its window has the
// keyboard or after 3 s, as the person would press it anyway): under xfwm4 a pick into xterm, then
// one into the Swing text area (how often each lands); under twm and without a window manager a pick
// into an xterm that had the keyboard (how often it lands, and how often Return reached the xterm).
//
//   dbus-run-session -- node tests/bench/paste-where.mjs
//       (BENCH_BURNERS=16, BENCH_ROUNDS=5, BENCH_PROGRAMS=quillbox,copyq, BENCH_DESKTOPS=openbox,xfwm4,twm,none,
//        QUILLBOX_BINARY)
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeHome, startDisplay, startPlain, track, visibleQuillbox, waitFor, x } from '../e2e/harness.mjs';
import { entryText, readPrimary, selectElsewhere, startPasteTarget, startSwingTarget, startTerminalReader } from '../e2e/support.mjs';
import { hiddenQuillbox, runningCopyq } from './paste-programs.mjs';
import { summary } from './support.mjs';

const BURNERS = Number(process.env.BENCH_BURNERS ?? 16);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 5);
const PROGRAMS = (process.env.BENCH_PROGRAMS ?? 'quillbox,copyq').split(',');
const DESKTOPS = (process.env.BENCH_DESKTOPS ?? 'openbox,xfwm4,twm,none').split(',');
const KEYBOARD_WAIT_MS = 3000;
const LETTER_AFTER_MS = 150;

const active = (display) => {
  try {
    return Number(x(display, 'xdotool', ['getactivewindow']).trim());
  } catch {
    return 0;
  }
};
const activate = async (display, window) => {
  x(display, 'xdotool', ['windowactivate', window]);
  await waitFor(() => active(display) === Number(window), { what: `window ${window} active`, timeoutMs: 20000 });
};
const windowNamed = (display, name) =>
  waitFor(() => x(display, 'xdotool', ['search', '--onlyvisible', '--name', `^${name}$`]).trim().split('\n')[0], {
    what: `the window "${name}"`, timeoutMs: 60000,
  });

// How each program shows its window and picks an entry; `front()` answers its window once in front.
const programs = {
  async quillbox(display, home) {
    const program = await hiddenQuillbox(display, home);
    const front = () => waitFor(() => {
      const id = visibleQuillbox(display);
      return id && active(display) === Number(id) && id;
    }, { what: 'Quillbox in front', timeoutMs: 20000 });
    return {
      name: 'Quillbox',
      title: /^Quillbox$/,
      front,
      show: () => program.session.invoke('show_app'),
      hide: () => program.session.invoke('hide_app'),
      async secondStart() {
        await startPlain({ display, home }).exited;
      },
      // Once the page has the entry, first in the list.
      async add(text) {
        const added = () => program.log().split('[CLIPBOARD_EVENTS] Added clipboard entry:').length;
        const before = added();
        await program.session.invoke('plugin:clipboard-manager|write_text', { text });
        await waitFor(() => added() > before, { what: `the capture of ${text}` });
      },
      pick: () => program.session.invoke('hide_and_paste'),
      stop: () => program.stop(),
    };
  },
  async copyq(display, home) {
    const { client, stop } = await runningCopyq(display, home);
    const front = () => waitFor(() => {
      const id = active(display);
      return id && /copyq/i.test(x(display, 'xprop', ['-id', String(id), 'WM_CLASS'])) && String(id);
    }, { what: 'CopyQ in front', timeoutMs: 20000 });
    return {
      name: 'CopyQ',
      title: /CopyQ/,
      front,
      show: () => client(['show']),
      hide: () => client(['hide']),
      secondStart: () => client(['show']),
      add(text) {
        client(['add', text]);
        client(['eval', 'selectItems(0)']);
      },
      pick: () => x(display, 'xdotool', ['key', 'Return']),
      stop,
    };
  },
};

async function measure(programName) {
  const display = await startDisplay();
  const home = makeHome();
  const dir = mkdtempSync(join(tmpdir(), 'quillbox-paste-where-'));
  const a = startPasteTarget(display, 'Window A');
  const b = startPasteTarget(display, 'Window B');
  const swing = startSwingTarget(display, dir, 'Swing target');
  const windows = {
    a: await windowNamed(display, 'Window A'),
    b: await windowNamed(display, 'Window B'),
    swing: await windowNamed(display, 'Swing target'),
  };
  const program = await programs[programName](display, home);
  const out = { program: program.name };
  try {
    for (const [name, window, text] of [['Swing text area', windows.swing, swing.text], ['GTK entry', windows.a, () => entryText(a)]]) {
      const times = [];
      let inOrder = 0;
      let missed = 0;
      for (let i = 0; i < ROUNDS; i++) {
        await activate(display, window);
        const before = text();
        await program.show();
        await program.front();
        const entry = `e${i}`;
        await program.add(entry);
        const start = performance.now();
        await program.pick();
        // The next letter 150 ms after Enter, as a person types on.
        setTimeout(() => x(display, 'xdotool', ['type', 'z']), Math.max(0, start + LETTER_AFTER_MS - performance.now()));
        const arrived = await waitFor(() => text().includes(entry), { what: `the entry in the ${name}`, timeoutMs: 20000, intervalMs: 5 })
          .then(() => true, () => false);
        if (arrived) times.push(performance.now() - start);
        else missed += 1;
        await waitFor(() => text().length >= before.length + entry.length + 1, { what: 'the letter', timeoutMs: 10000 }).catch(() => {});
        if (text().endsWith(`${entry}z`)) inOrder += 1;
        else console.log(`  ${name}: ${JSON.stringify(text().slice(before.length))} after the pick of ${entry}`);
      }
      out[name] = { times: times.length ? summary(times) : 'none arrived', inOrder, missed };
    }
    const landsInB = async (entry) => {
      await waitFor(() => entryText(a).endsWith(entry) || entryText(b).endsWith(entry), { what: entry, timeoutMs: 15000 }).catch(() => {});
      if (!entryText(b).endsWith(entry)) console.log(`  ${entry}: ${entryText(a).endsWith(entry) ? 'in A' : 'in neither'}`);
      return entryText(b).endsWith(entry) ? 1 : 0;
    };
    let leftOpen = 0;
    let second = 0;
    let primaryKept = 0;
    for (let i = 0; i < ROUNDS; i++) {
      await activate(display, windows.a);
      await program.show();
      const own = await program.front();
      await activate(display, windows.b);
      await activate(display, own);
      await program.add(`L${i}`);
      await program.pick();
      leftOpen += await landsInB(`L${i}`);

      await activate(display, windows.a);
      await program.show();
      await program.front();
      await program.hide();
      await activate(display, windows.b);
      await program.secondStart();
      await program.front();
      await program.add(`S${i}`);
      await program.pick();
      second += await landsInB(`S${i}`);

      await activate(display, windows.a);
      await selectElsewhere(display, 'selected elsewhere');
      await program.show();
      await program.front();
      await program.add(`P${i}`);
      await program.pick();
      await waitFor(() => entryText(a).endsWith(`P${i}`), { what: 'the paste', timeoutMs: 15000 }).catch(() => {});
      if (readPrimary(display) === 'selected elsewhere') primaryKept += 1;
    }
    Object.assign(out, { leftOpen, second, primaryKept });
  } finally {
    await program.stop();
    for (const target of [a, b, swing]) target.stop();
    await display.stop();
    home.remove();
    rmSync(dir, { recursive: true, force: true });
  }
  return out;
}

// The name of the window the keys go to: the focus, or under PointerRoot the window under the pointer.
function keyboardWindowName(display) {
  const env = { ...process.env, DISPLAY: display.display };
  const focus = spawnSync('xdotool', ['getwindowfocus', 'getwindowname'], { env, encoding: 'utf8' });
  if (focus.status === 0) return focus.stdout.trim();
  const under = spawnSync('xdotool', ['getmouselocation', 'getwindowname'], { env, encoding: 'utf8' });
  return under.status === 0 ? under.stdout.trim() : '';
}

// One pick as a person makes it: the entry added, the window shown, Return once it has the keyboard
// (or after KEYBOARD_WAIT_MS). Answers whether the entry arrived within 10 s.
async function pickByReturn(display, program, entry, received) {
  await program.add(entry);
  await program.show();
  await waitFor(() => program.title.test(keyboardWindowName(display)), { what: 'the keyboard', timeoutMs: KEYBOARD_WAIT_MS }).catch(() => {});
  x(display, 'xdotool', ['key', 'Return']);
  return waitFor(() => received().includes(entry), { what: entry, timeoutMs: 10000 }).then(() => true, () => false);
}

async function measureDesktop(programName, desktop) {
  const display = await startDisplay({ windowManager: desktop === 'none' ? false : desktop });
  const home = makeHome();
  const dir = mkdtempSync(join(tmpdir(), 'quillbox-paste-desktop-'));
  const stops = [];
  const program = await programs[programName](display, home);
  try {
    const xterm = await startTerminalReader(display, dir, 'xterm', (reader, file) =>
      ['xterm', '-u8', '-T', 'xterm reader', '-geometry', '40x5-0-0', '-e', 'node', reader, file]);
    stops.push(xterm.stop);
    const terminal = await windowNamed(display, 'xterm reader');
    const intoTerminal = async () => {
      if (desktop === 'twm') x(display, 'xdotool', ['mousemove', '--window', terminal, '20', '20']);
      else if (desktop === 'none') {
        x(display, 'xdotool', ['mousemove', '5', '795']);
        x(display, 'xdotool', ['windowfocus', terminal]);
      } else await activateOrClick(terminal);
    };
    // xfwm4 drops some of xdotool's requests to leave a Java window: then a click, as the person's.
    const activateOrClick = async (window) => {
      for (let i = 0; active(display) !== Number(window); i++) {
        if (i === 20) throw new Error(`window ${window} never became active`);
        x(display, 'xdotool', i % 2 ? ['mousemove', '--window', window, '20', '20', 'click', '1'] : ['windowactivate', window]);
        await waitFor(() => active(display) === Number(window), { what: 'the window active', timeoutMs: 1000 }).catch(() => {});
      }
    };
    const out = { program: program.name, terminal: 0, returnInTerminal: 0 };
    // A pick that went nowhere leaves the window open: hidden, so the next round starts alike.
    const hideIfShown = () => Promise.resolve().then(() => program.hide()).catch(() => {});
    let swing;
    if (desktop === 'xfwm4') {
      swing = startSwingTarget(display, dir, 'Swing target');
      stops.push(swing.stop);
      swing.window = await windowNamed(display, 'Swing target');
      out.swing = 0;
    }
    for (let i = 0; i < ROUNDS; i++) {
      await intoTerminal();
      if (await pickByReturn(display, program, `t${i}.`, xterm.received)) out.terminal += 1;
      await hideIfShown();
      if (swing) {
        await activateOrClick(swing.window);
        if (await pickByReturn(display, program, `s${i}.`, swing.text)) out.swing += 1;
        await hideIfShown();
      }
    }
    // A Return that reached the terminal's line instead of the list.
    out.returnInTerminal = (xterm.raw().replace(/\x1b\[200~[^]*?\x1b\[201~/g, '').match(/\r/g) ?? []).length;
    return out;
  } finally {
    await program.stop();
    for (const stop of stops) stop();
    await display.stop();
    home.remove();
    rmSync(dir, { recursive: true, force: true });
  }
}

const loadavg = () => readFileSync('/proc/loadavg', 'utf8').trim().split(' ').slice(0, 3).join(' ');
for (const burners of [0, BURNERS]) {
  const burning = [];
  for (let i = 0; i < burners; i++) burning.push(track(spawn('nice', ['sh', '-c', 'exec yes > /dev/null'])));
  try {
    for (const name of PROGRAMS) {
      for (const desktop of DESKTOPS.filter((d) => d !== 'openbox')) {
        const load = loadavg();
        const r = await measureDesktop(name, desktop);
        console.log(`\n${r.program} under ${desktop === 'none' ? 'no window manager' : desktop}, ${burners ? `beside ${burners} CPU burners` : 'at rest'} (load at start ${load}, at the end ${loadavg()}):`);
        console.log(`  picks into the xterm that had the keyboard: ${r.terminal} of ${ROUNDS}; a Return on the xterm's line ${r.returnInTerminal} times`);
        if (r.swing !== undefined) console.log(`  picks into the Swing text area right after one into the xterm: ${r.swing} of ${ROUNDS}`);
      }
      if (!DESKTOPS.includes('openbox')) continue;
      const load = loadavg();
      const r = await measure(name);
      console.log(`\n${r.program}, ${burners ? `beside ${burners} CPU burners` : 'at rest'} (load at start ${load}, at the end ${loadavg()}):`);
      for (const target of ['Swing text area', 'GTK entry']) {
        const s = r[target];
        console.log(`  Enter to text in the ${target}: ${s.times}${s.missed ? `, ${s.missed} not within 20 s` : ''}; the letter after the entry ${s.inOrder} of ${ROUNDS}`);
      }
      console.log(`  left open, a click into B, then the pick: in B ${r.leftOpen} of ${ROUNDS}`);
      console.log(`  shown by a second start while B is active: in B ${r.second} of ${ROUNDS}`);
      console.log(`  the user's PRIMARY kept after a paste into the GTK entry: ${r.primaryKept} of ${ROUNDS}`);
    }
  } finally {
    for (const burner of burning) burner.kill('SIGTERM');
  }
}
process.exit(0);
