import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  countLines, launch, makeHome, plainProgram, repoRoot, screenshot, startDisplay, startPlain, track, visibleQuillbox, waitFor, x,
} from './harness.mjs';
import { clickTrayItem, selectionOwner, startSessionBus, trayItemProperty, trayMenu } from './support.mjs';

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

// A plain tray (tint2's, XEmbed) shows the icon's pixels as they are, at the size it gives the icon:
// the picture must be whole there at every scale, centred, at a whole multiple of its size.
describe('the plain tray icon', () => {
  const panel = '#202020';
  for (const scale of ['1', '2']) {
    it(`is drawn whole at GDK_SCALE=${scale}`, async (t) => {
      const { display, home, program } = await plainProgram(t, {
        env: { GDK_SCALE: scale },
        async prepare(home, display) {
          const rc = join(home.root, 'tint2rc');
          writeFileSync(rc, [
            'rounded = 0', 'border_width = 0', `background_color = ${panel} 100`, 'border_color = #000000 0',
            'panel_items = S', 'panel_size = 100% 30', 'panel_position = bottom center horizontal',
            'panel_background_id = 1', 'systray_padding = 4 2 4', 'systray_background_id = 0',
            'systray_icon_size = 0', '',
          ].join('\n'));
          const tray = track(spawn('tint2', ['-c', rc], { env: { ...process.env, DISPLAY: display.display }, stdio: 'ignore' }));
          t.after(() => tray.kill('SIGTERM'));
          await waitFor(() => selectionOwner(display, '_NET_SYSTEM_TRAY_S0') > 0, { what: 'the plain tray' });
        },
      });
      const explain = () => `--- log:\n${program.log()}\n--- stderr:\n${program.stderr()}`;
      // The icon's window: the program's small mapped window, embedded in the tray.
      const icon = await waitFor(() => {
        const ids = spawnSync('xdotool', ['search', '--onlyvisible', '--classname', 'quillbox'], {
          env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
        for (const id of ids) {
          const at = Object.fromEntries(x(display, 'xdotool', ['getwindowgeometry', '--shell', id]).trim().split('\n').map((l) => l.split('=')));
          if (Number(at.WIDTH) <= 64 && Number(at.HEIGHT) <= 64 && Number(at.Y) > 700) return at;
        }
        return null;
      }, { timeoutMs: 30000, what: 'the tray icon embedded in the tray', explain });
      const [width, height] = [Number(icon.WIDTH), Number(icon.HEIGHT)];
      const source = join(repoRoot, 'host', 'config', 'icons', 'tray.png');
      const side = Math.min(width, height);
      const drawn = side >= 22 ? Math.floor(side / 22) * 22 : side;
      const expected = x(display, 'convert', [source, '-filter', 'point', '-resize', `${drawn}x${drawn}`, '-background', panel,
        '-gravity', 'center', '-extent', `${width}x${height}`, '-flatten', '-depth', '8', 'rgb:-'], { input: Buffer.alloc(0) });
      let differing = -1;
      await waitFor(() => {
        const shot = screenshot(display, join(home.root, 'tray.png'));
        const there = x(display, 'convert', [shot, '-crop', `${width}x${height}+${icon.X}+${icon.Y}`, '+repage', '-depth', '8', 'rgb:-'],
          { input: Buffer.alloc(0) });
        differing = 0;
        for (let i = 0; i < expected.length; i++) if (Math.abs(expected[i] - there[i]) > 24) differing++;
        return differing === 0;
      }, {
        timeoutMs: 15000,
        what: `the tray picture whole in its ${width}x${height} window`,
        explain: () => `${differing} colour values differ from the picture ${drawn} pixels wide, centred\n${explain()}`,
      });
    });
  }
});
