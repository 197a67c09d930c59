import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { countLines, launch, makeHome, startDisplay, startPlain, visibleQuillbox, waitFor } from './harness.mjs';
import { clickTrayItem, startSessionBus, trayItemProperty, trayMenu } from './support.mjs';

function choose(bus, menu, label) {
  const item = menu.items.find((i) => i.label === label);
  assert.ok(item, `no item "${label}" in ${JSON.stringify(menu.items)}`);
  clickTrayItem(bus, menu, item);
}

describe('the tray menu', () => {
  let display, home, bus, program, page, menu;
  before(async () => {
    display = await startDisplay();
    home = makeHome();
    bus = await startSessionBus(home);
    program = await launch({ display, home, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    page = program.session;
    menu = await waitFor(() => trayMenu(bus), { what: 'the tray menu on the bus' });
  });
  after(async () => {
    await program?.stop();
    bus?.stop();
    await display?.stop();
    home?.remove();
  });

  it('offers Show/Hide, Clear History and Quit, and shows the symbolic icon from the runtime folder', () => {
    assert.deepEqual(menu.items.map((i) => i.label), ['Show/Hide', 'Clear History', 'Quit']);
    const folder = join(home.XDG_RUNTIME_DIR, 'com.quillbox.clipboardapp');
    // The panel recolours the symbolic icon; the image with its light edge is a plain tray's.
    assert.equal(trayItemProperty(bus, menu, 'IconName'), "(<'com.quillbox.clipboardapp-symbolic'>,)");
    assert.equal(trayItemProperty(bus, menu, 'IconThemePath'), `(<'${folder}'>,)`);
    assert.match(readFileSync(join(folder, 'com.quillbox.clipboardapp-symbolic.svg'), 'utf8'), /^<svg /);
    assert.ok(existsSync(join(folder, 'tray-icon.png')));
  });

  it('Show/Hide toggles the window, twice in a row without a debounce', async () => {
    await waitFor(() => visibleQuillbox(display), { what: 'the Quillbox window' });
    choose(bus, menu, 'Show/Hide');
    await waitFor(() => !visibleQuillbox(display), { what: 'the window to hide' });
    choose(bus, menu, 'Show/Hide');
    await waitFor(() => visibleQuillbox(display), { what: 'the window to show' });
    const log = program.log();
    assert.equal(countLines(log, '[TRAY] Tray menu event: show_hide'), 2);
    assert.equal(countLines(log, '[WINDOW] handle_window_visibility called.'), 2);
  });

  it('Clear History asks the page to clear its history', async () => {
    await page.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__cleared = [];
      window.__QUILLBOX_HOST__.listen('tray-clear-history', (event) => window.__cleared.push(event.payload))
        .then(() => done(true));`);
    choose(bus, menu, 'Clear History');
    await waitFor(async () => (await page.execute('return window.__cleared.length;')) === 1, {
      what: 'tray-clear-history in the page',
    });
    assert.deepEqual(await page.execute('return window.__cleared;'), [null]);
    assert.match(program.log(), /\[TRAY\] Tray menu event: clear/);
  });
});

describe('the tray item Quit', () => {
  it('ends the program with exit code 0', async (t) => {
    const display = await startDisplay({ windowManager: false });
    const home = makeHome();
    const bus = await startSessionBus(home);
    const program = startPlain({ display, home, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    t.after(async () => {
      await program.stop();
      bus.stop();
      await display.stop();
      home.remove();
    });
    const menu = await waitFor(() => trayMenu(bus), { timeoutMs: 20000, what: 'the tray menu on the bus' });
    choose(bus, menu, 'Quit');
    const { code } = await program.exited;
    assert.equal(code, 0);
    const log = program.log();
    assert.match(log, /\[TRAY\] Tray menu event: quit\n.*\[TRAY\] Quit app triggered from tray menu\n.*\[APP\] Exit requested - allowing application to exit/);
  });
});
