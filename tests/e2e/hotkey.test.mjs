import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { countLines, runningProgram, visibleQuillbox, waitFor, x } from './harness.mjs';
import { copyToClipboard, pressHotKey, windowIs } from './support.mjs';

const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const triggered = '[SHORTCUT] ⚡ Global shortcut triggered: alt+v';

describe('the alt+v hot key and the window events', () => {
  const run = runningProgram();
  before(async () => {
    await waitFor(() => visibleQuillbox(run.display), { what: 'the Quillbox window' });
    await waitFor(() => run.program.log().includes('[SHORTCUT] ✅ Successfully registered alt+v'), {
      what: 'the hot key', explain: () => run.program.log(),
    });
    // The page keeps the window events it receives.
    await run.page.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__windowEvents = [];
      const host = window.__QUILLBOX_HOST__;
      Promise.all(['host://focus', 'host://blur', 'host://resize'].map((name) =>
        host.listen(name, (event) => window.__windowEvents.push({ name: event.event, payload: event.payload }))))
        .then(() => done(true));`);
  });

  const windowEvents = () => run.page.execute('return window.__windowEvents.splice(0);');
  const tail = () => `the program's log, from its end:\n${run.program.log().slice(-3000)}`;
  const hidden = () => waitFor(() => !visibleQuillbox(run.display), { what: 'the window to hide', explain: tail });

  // alt+v, and the window it leaves.
  const hide = () => pressHotKey(run.display, run.program, windowIs(run.display, false), { what: 'the window to hide', explain: tail });
  const show = () => pressHotKey(run.display, run.program, windowIs(run.display, true), { what: 'the window to show', explain: tail });

  it('hides and shows the window', async () => {
    await windowEvents();
    await hide();
    // The page hears of the hide as a resize, which GTK does not send for it.
    await waitFor(async () => (await windowEvents()).some((e) => e.name === 'host://resize'), {
      what: 'host://resize on hide',
    });
    await settle(300);
    await show();
    const names = (await waitFor(async () => {
      const events = await windowEvents();
      return events.some((e) => e.name === 'host://focus') && events;
    }, { what: 'host://focus after showing' })).map((e) => e.name);
    assert.ok(names.includes('host://focus'), names.join(', '));
  });

  it('ignores a second trigger inside 200 ms', async () => {
    await settle(300);
    const before = run.program.log();
    x(run.display, 'xdotool', ['key', '--delay', '60', 'alt+v', 'alt+v']);
    await hidden();
    await waitFor(() => /Ignoring rapid trigger \(\d+ms since last\)/.test(run.program.log().slice(before.length)), {
      what: 'the rapid-trigger line',
    });
    await settle(300);
    assert.equal(visibleQuillbox(run.display), '', 'the second trigger changed nothing');
    const added = run.program.log().slice(before.length);
    assert.equal(countLines(added, triggered), 2);
    assert.equal(countLines(added, '[WINDOW] handle_window_visibility called.'), 1);
    await show();
  });

  it('toggles once for a held key: auto-repeat is no trigger', async () => {
    await settle(300);
    const before = run.program.log().length;
    x(run.display, 'xdotool', ['keydown', 'alt+v']);
    await settle(1500);
    x(run.display, 'xdotool', ['keyup', 'alt+v']);
    await settle(300);
    assert.equal(countLines(run.program.log().slice(before), triggered), 1);
    await hidden();
    await settle(300);
    await show();
  });

  it('brings a minimized window back', async () => {
    await settle(300);
    await windowEvents();
    x(run.display, 'xdotool', ['windowminimize', visibleQuillbox(run.display)]);
    await hidden();
    // GTK sends no resize for a minimized window; the page is told all the same.
    const events = await waitFor(async () => {
      const got = await windowEvents();
      return got.some((e) => e.name === 'host://resize') && got;
    }, { what: 'host://resize on minimize' });
    const resize = events.find((e) => e.name === 'host://resize');
    assert.ok(resize.payload.width > 0 && resize.payload.height > 0, JSON.stringify(resize));
    await settle(300);
    await show();
    assert.match(run.program.log(), /\[WINDOW\] Window state: visible=false, minimized=true/);
  });

  it('hides the window on a close request, saves its state and keeps running', async () => {
    await settle(300);
    const id = visibleQuillbox(run.display);
    const stateFile = join(run.home.configDir, '.window-state.json');
    rmSync(stateFile, { force: true });  // the toggle saved it too
    x(run.display, 'xdotool', ['windowactivate', '--sync', id]);
    x(run.display, 'xdotool', ['key', 'alt+F4']);  // the window manager asks the window to close
    await hidden();
    await waitFor(() => run.program.log().includes('[WINDOW_EVENT] Close requested - hiding window instead of closing'), {
      what: 'the close request in the log',
    });
    assert.ok(existsSync(stateFile), 'the window state was saved');
    assert.equal(await run.page.execute('return 1 + 1;'), 2, 'the page still answers');
    assert.doesNotMatch(run.program.log(), /Exit requested/);
    await settle(300);
    await show();
  });

  it('captures every copy made between presses of the hot key, each read as the watcher saw it', async () => {
    assert.deepEqual(await run.page.invoke('set_polling_interval', { intervalMs: 100 }), { ok: true, value: null });
    const changed = () => countLines(run.program.log(), 'Clipboard changed! Emitting event');
    const lengths = [];
    // Copies a text of a length of its own (the page's line for the added entry names it) and waits
    // until the watcher has reported it.
    const copy = async (i) => {
      const text = `copy ${i} ${'x'.repeat(i)} ${process.pid}`;
      lengths.push(text.length);
      const seen = changed();
      copyToClipboard(run.display, text);
      await waitFor(() => changed() > seen, { what: `the watcher's report of copy ${i}`, explain: tail });
    };
    for (let round = 0; round < 10; round++) {
      // The page is slow to take the reports (as when it is busy showing the window on a loaded
      // machine): the next copy and the hot key come before its read of the first.
      const busy = run.page.execute('const end = Date.now() + 1500; while (Date.now() < end);').catch(() => {});
      await copy(2 * round);
      x(run.display, 'xdotool', ['key', 'alt+v']);
      await copy(2 * round + 1);
      await busy;
      await settle(50 + ((round * 37) % 150));
    }
    const added = () => run.program.log().match(/Adding entry with settings - type: text, length: \d+/g) ?? [];
    const missing = () => lengths.filter((n) => !added().includes(`Adding entry with settings - type: text, length: ${n}`));
    await waitFor(() => missing().length === 0, {
      what: 'an entry for every copy',
      timeoutMs: 30000,
      explain: () => `missing lengths ${missing()}\n${tail()}`,
    });
  });
});
