// On demand: the paste matrix, Quillbox beside CopyQ (Debian's `copyq`). For each program, at rest and
// beside CPU burners: terminals from Debian (tests/e2e/terminals.mjs), editors (mousepad, FeatherPad,
// emacs) and a GTK text view, each with the
// four texts (one line; tabs and lines; emoji, Hebrew and Arabic; 100 KB), pasted as a person does:
// the target in front, the program's window shown, the entry chosen, the window hidden and the paste
// made into the window it was shown over. A paste counts when the target then holds exactly the texts
// pasted so far. Each program runs on a display of its own (Xvfb with openbox) and a bus of its own.
//
// Quillbox: show_app, the entry written, hide_and_paste (what choosing an entry does). CopyQ: `copyq
// show`, the entry added and selected, Return in its window (activating an item pastes it into the
// window CopyQ was shown over).
//
//   dbus-run-session -- node tests/bench/paste-matrix.mjs
//       (BENCH_BURNERS=8, BENCH_PROGRAMS=quillbox,copyq, BENCH_TARGETS=xterm,konsole,... , QUILLBOX_BINARY)
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { countLines, makeHome, startDisplay, track, waitFor, x } from '../e2e/harness.mjs';
import { activeWindowName, startPasteTarget } from '../e2e/support.mjs';
import { PASTE_TEXTS, startTerminal, TERMINALS } from '../e2e/terminals.mjs';
import { hiddenQuillbox, runningCopyq } from './paste-programs.mjs';

const BURNERS = Number(process.env.BENCH_BURNERS ?? 8);
const PROGRAMS = (process.env.BENCH_PROGRAMS ?? 'quillbox,copyq').split(',');
const WANTED = process.env.BENCH_TARGETS?.split(',');
const PASTE_SENT = '[HIDE_AND_PASTE] Paste triggered successfully - sequence complete';

const activeClass = (display) => {
  try {
    return x(display, 'xprop', ['-id', x(display, 'xdotool', ['getactivewindow']).trim(), 'WM_CLASS']);
  } catch {
    return '';
  }
};

const targets = [
  ...TERMINALS.map((terminal) => ({
    name: terminal.name,
    inFront: (display) => terminal.windowClass.test(activeClass(display)),
    start: (display, dir) => startTerminal(display, dir, terminal),
  })),
  // Editors whose file, saved by their own keys, is what they hold.
  ...[
    ['mousepad', /"mousepad"/i, (file) => ['mousepad', file], ['ctrl+s']],
    // Its save ends the text with a line end, in the editor too: it is emptied before each paste.
    ['FeatherPad', /featherpad/i, (file) => ['featherpad', '--standalone', file], ['ctrl+s'], ['ctrl+a', 'Delete']],
    ['emacs', /"emacs"/i, (file) => ['emacs', '-Q', '--no-splash', file], ['ctrl+x', 'ctrl+s']],
  ].map(([name, windowClass, command, save, empty]) => ({
    name,
    inFront: (display) => windowClass.test(activeClass(display)),
    async start(display, dir) {
      const file = join(dir, `${name}.txt`);
      writeFileSync(file, '');
      const [program, ...args] = command(file);
      const child = track(spawn(program, args, {
        cwd: dir,
        env: { ...process.env, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', DISPLAY: display.display, NO_AT_BRIDGE: '1', HOME: dir, QT_QPA_PLATFORM: 'xcb' },
        stdio: 'ignore',
      }));
      return {
        empty: empty && (() => x(display, 'xdotool', ['key', ...empty])),
        received() {
          if (windowClass.test(activeClass(display))) x(display, 'xdotool', ['key', ...save]);
          return readFileSync(file, 'utf8').replace(/\n$/, '');
        },
        stop: () => child.kill('SIGTERM'),
      };
    },
  })),
  {
    name: 'GTK text view',
    inFront: (display) => activeWindowName(display) === 'Paste target',
    async start(display) {
      const target = startPasteTarget(display, 'Paste target', ['--text-view']);
      return {
        received() {
          const output = target.output();
          const at = output.lastIndexOf('text: ');
          return output.endsWith('\n') && at >= 0 ? output.slice(at + 6, -1) : '';
        },
        stop: target.stop,
      };
    },
  },
].filter((target) => !WANTED || WANTED.includes(target.name));

// How each program pastes an entry into the window in front.
const programs = {
  async quillbox(display, home) {
    const program = await hiddenQuillbox(display, home);
    return {
      name: 'Quillbox',
      async paste(text) {
        await program.session.invoke('show_app');
        await waitFor(() => activeWindowName(display) === 'Quillbox', { what: 'Quillbox in front', timeoutMs: 20000 });
        await program.session.invoke('plugin:clipboard-manager|write_text', { text });
        const sent = countLines(program.log(), PASTE_SENT);
        await program.session.invoke('hide_and_paste');
        // The keys that read what arrived (an editor's save) go after the paste's.
        await waitFor(() => countLines(program.log(), PASTE_SENT) > sent, { what: 'the paste keystroke', timeoutMs: 20000 });
      },
      stop: () => program.stop(),
    };
  },
  async copyq(display, home) {
    const { client, stop } = await runningCopyq(display, home);
    return {
      name: 'CopyQ',
      async paste(text) {
        client(['show']);
        await waitFor(() => /copyq/i.test(activeClass(display)), { what: 'CopyQ in front', timeoutMs: 20000 });
        client(['add', text]);
        client(['eval', 'selectItems(0)']);
        x(display, 'xdotool', ['key', 'Return']);
        // CopyQ says nothing of its keystroke: the time it takes to send it, once its window is gone.
        await waitFor(() => !/copyq/i.test(activeClass(display)), { what: 'CopyQ hidden', timeoutMs: 20000 });
        await sleep(1000);
      },
      stop,
    };
  },
};

async function matrix(programName, burners) {
  const display = await startDisplay();
  const home = makeHome();
  const dir = mkdtempSync(join(tmpdir(), 'quillbox-paste-matrix-'));
  const program = await programs[programName](display, home);
  const results = [];
  try {
    for (const target of targets) {
      let running;
      try {
        running = await target.start(display, dir);
        await waitFor(() => target.inFront(display), { what: `${target.name} in front`, timeoutMs: 30000 });
      } catch (error) {
        results.push({ target: target.name, exact: 0, of: PASTE_TEXTS.length, note: `did not start: ${error.message.split('\n')[0]}` });
        running?.stop();
        continue;
      }
      let expected = '';
      let exact = 0;
      const missed = [];
      for (const [what, text] of PASTE_TEXTS) {
        if (running.empty) {
          running.empty();
          expected = '';
        }
        try {
          await program.paste(text);
          expected += text;
          await waitFor(async () => (await running.received()) === expected, { what, timeoutMs: 15000, intervalMs: 200 });
          exact += 1;
        } catch {
          missed.push(what);
          expected = await running.received();  // what the next paste adds to
        }
        await waitFor(() => target.inFront(display), { what: `${target.name} in front again`, timeoutMs: 5000 }).catch(() => {});
      }
      results.push({ target: target.name, exact, of: PASTE_TEXTS.length, note: missed.length ? `missed: ${missed.join(', ')}` : '' });
      running.stop();
    }
  } finally {
    await program.stop();
    await display.stop();
    home.remove();
    rmSync(dir, { recursive: true, force: true });
  }
  return { program: program.name, burners, results };
}

for (const burners of [0, BURNERS]) {
  const burning = [];
  for (let i = 0; i < burners; i++) burning.push(track(spawn('sh', ['-c', 'exec yes > /dev/null'])));
  // The one-minute load catches up with the burners first.
  const loadOne = () => Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[0]);
  if (burners) await waitFor(() => loadOne() >= burners * 0.9, { what: 'the load', timeoutMs: 120000, intervalMs: 1000 }).catch(() => {});
  try {
    for (const name of PROGRAMS) {
      const load = readFileSync('/proc/loadavg', 'utf8').trim();
      const { program, results } = await matrix(name, burners);
      const after = readFileSync('/proc/loadavg', 'utf8').trim();
      const total = results.reduce((sum, r) => sum + r.exact, 0);
      const of = results.reduce((sum, r) => sum + r.of, 0);
      console.log(`\n${program}, ${burners ? `beside ${burners} CPU burners` : 'at rest'} (load at start ${load}, at the end ${after}): ${total} of ${of} exact`);
      for (const r of results) console.log(`  ${r.target.padEnd(16)} ${r.exact}/${r.of} ${r.note}`);
    }
  } finally {
    for (const burner of burning) burner.kill('SIGTERM');
  }
}
process.exit(0);
