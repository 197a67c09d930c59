// A chosen entry pasted into the window in front, for the programs people paste into: terminals from
// Debian (xterm, urxvt, st, the VTE ones, Konsole, QTerminal, Terminator, gnome-terminal's server) with
// four texts (one line; tabs and lines; emoji, Hebrew and Arabic; 100 KB), a GTK entry and text view
// (the paste target), a Qt editor (FeatherPad) and Chromium's textarea with texts of several lines
// and of 1 MiB.
// Every one gets Shift+Insert; the terminals, which read PRIMARY on it, get the entry on PRIMARY too,
// and the others leave the selection made elsewhere on it. Each target keeps what it received, so it
// must hold exactly the texts pasted so far, one after the other (or since it was emptied).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { launch, makeHome, startDisplay, track, waitFor, x } from './harness.mjs';
import { activeWindowName, readPrimary, selectElsewhere, startPasteTarget } from './support.mjs';
import { PASTE_TEXTS, startTerminal, TERMINALS } from './terminals.mjs';

const LINES = 'first line\n\tafter a tab\tand another\nemoji 😀👍🏽 ünïcödé – “quotes”\nlast line';
const BIG = (() => {
  const lines = [];
  let size = 0;
  for (let i = 0; size < 1024 * 1024; i++) {
    const line = `${i}\tline of a large entry 😀 ${'abcdefghij'.repeat(8)}\n`;
    lines.push(line);
    size += Buffer.byteLength(line);
  }
  return lines.join('') + 'the end';
})();

const utf8 = { LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' };

function activeWindowClass(display) {
  const id = x(display, 'xdotool', ['getactivewindow']).trim();
  return x(display, 'xprop', ['-id', id, 'WM_CLASS']);
}

const terminals = TERMINALS.map((terminal) => ({
  name: terminal.name,
  windowClass: terminal.windowClass,
  texts: [...PASTE_TEXTS.map(([, text]) => text), ...(terminal.name === 'xterm' ? [BIG] : [])],
  primary: true,
  start: (display, dir) => startTerminal(display, dir, terminal),
}));

const targets = [
  ...terminals,
  {
    // An entry holds at most 65,535 characters: no large text here.
    name: 'GTK entry',
    windowName: 'Paste target',
    texts: [LINES],
    async start(display) {
      const target = startPasteTarget(display, 'Paste target');
      return { received: () => target.output().match(/text: ([^]*)\n$/)?.[1] ?? '', stop: target.stop };
    },
  },
  {
    name: 'GTK text view',
    windowName: 'Paste target (text view)',
    async start(display) {
      const target = startPasteTarget(display, 'Paste target (text view)', ['--text-view']);
      return {
        received() {
          const output = target.output();
          const at = output.lastIndexOf('text: ', output.length - 1);
          return output.endsWith('\n') && at >= 0 ? output.slice(at + 6, -1) : '';
        },
        stop: target.stop,
      };
    },
  },
  {
    // The editor's file, saved with Control+S, is what it holds. Saving ends the text with a line end,
    // in the file and in the editor, so the editor is emptied before each paste.
    name: 'FeatherPad',
    windowClass: /featherpad/i,
    async start(display, dir) {
      const file = join(dir, 'featherpad.txt');
      writeFileSync(file, '');
      const child = track(spawn('featherpad', ['--standalone', file], {
        env: { ...process.env, ...utf8, DISPLAY: display.display, QT_QPA_PLATFORM: 'xcb', HOME: dir },
        stdio: 'ignore',
      }));
      return {
        empty: () => x(display, 'xdotool', ['key', 'ctrl+a', 'Delete']),
        received() {
          x(display, 'xdotool', ['key', 'ctrl+s']);
          return readFileSync(file, 'utf8').replace(/\n$/, '');
        },
        stop: () => child.kill('SIGTERM'),
      };
    },
  },
  {
    name: 'Chromium textarea',
    windowClass: /chromium/i,
    async start(display, dir) {
      const context = await chromium.launchPersistentContext(join(dir, 'chromium'), {
        executablePath: '/usr/bin/chromium',
        headless: false,
        env: { ...process.env, DISPLAY: display.display },
        args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
          '--disable-component-update', '--disable-sync', '--password-store=basic'],
        viewport: { width: 600, height: 400 },
      });
      const page = context.pages()[0] ?? (await context.newPage());
      await page.setContent('<textarea style="width: 95vw; height: 90vh"></textarea>');
      await page.bringToFront();
      await page.focus('textarea');
      return { received: () => page.$eval('textarea', (t) => t.value), stop: () => context.close() };
    },
  },
];

test('a chosen entry arrives exactly in terminals, GTK and Qt text fields and Chromium', { timeout: 600000 }, async (t) => {
  const display = await startDisplay();
  const home = makeHome();
  const dir = mkdtempSync(join(tmpdir(), 'quillbox-paste-targets-'));
  let program;
  t.after(async () => {
    await program?.stop();
    await display.stop();
    home.remove();
    rmSync(dir, { recursive: true, force: true });
  });
  program = await launch({ display, home });

  for (const target of targets.filter((t) => !process.env.ONLY || t.name.includes(process.env.ONLY))) {
    await t.test(target.name, async () => {
      const running = await target.start(display, dir);
      try {
        // Found by name where a window of the same class was there before.
        await waitFor(() => (target.windowName ? activeWindowName(display) === target.windowName : target.windowClass.test(activeWindowClass(display))), {
          what: `${target.name} in front`,
          timeoutMs: 30000,
          explain: () => activeWindowClass(display),
        });
        let expected = '';
        for (const text of target.texts ?? [LINES, BIG]) {
          const what = `${JSON.stringify(text.slice(0, 20))} (${text.length} characters) in ${target.name}`;
          if (running.empty) {
            running.empty();
            expected = '';
          }
          assert.deepEqual(await program.session.invoke('show_app'), { ok: true, value: null });
          await waitFor(() => activeWindowName(display) === 'Quillbox', {
            what: 'Quillbox in front',
            explain: () => activeWindowClass(display),
          });
          // PRIMARY is left to the selection made elsewhere until a paste reads it.
          await selectElsewhere(display, 'selected elsewhere');
          assert.deepEqual(await program.session.invoke('plugin:clipboard-manager|write_text', { text }), { ok: true, value: null });
          assert.equal(readPrimary(display), 'selected elsewhere');
          const lines = program.log().split('\n').length;
          assert.deepEqual(await program.session.invoke('hide_and_paste'), { ok: true, value: null });
          expected += text;
          await waitFor(async () => (await running.received()) === expected, {
            what,
            timeoutMs: 60000,
            intervalMs: 300,
            explain: () => `in front: ${activeWindowClass(display)}\n${program.log().split('\n').slice(lines - 1).join('\n')}`,
          });
          const sent = program.log().split('\n').slice(lines - 1).join('\n');
          assert.match(sent, target.primary
            ? /\[NATIVE_PASTE\] Sending Shift\+Insert to the window of class "[^"]+", the entry on PRIMARY too/
            : /\[NATIVE_PASTE\] Sending Shift\+Insert to the window of class "[^"]+", which pastes CLIPBOARD and runs no terminal: PRIMARY is left to the user's selection/);
          assert.ok(readPrimary(display) === (target.primary ? text : 'selected elsewhere'), `PRIMARY after the paste into ${target.name}`);
        }
      } finally {
        await running.stop();
      }
    });
  }
});
