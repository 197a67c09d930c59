// The Debian package as a user meets it: installed with apt-get, the program started plainly from the
// PATH (nothing of the build folder in its environment), its scheme's handler, and nothing of it left
// once it is removed. It installs and removes a package on this machine, so it runs only when
// QUILLBOX_PACKAGE names the package file (tools/test.sh builds one with tools/package.sh and sets it).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import {
  identifier,
  launch,
  makeHome,
  repoRoot,
  screenshot,
  startDisplay,
  startPlain,
  visibleQuillbox,
  waitFor,
  x,
} from './harness.mjs';
import { copyToClipboard, pressHotKey, startSessionBus, windowIs } from './support.mjs';

const deb = process.env.QUILLBOX_PACKAGE ? resolve(process.env.QUILLBOX_PACKAGE) : '';
const skip = deb ? false : 'QUILLBOX_PACKAGE is not set: it names the .deb this test installs and removes (tools/test.sh sets it)';

// Nothing of this process's environment but what a desktop session gives every program.
const PLAIN_PATH = '/usr/local/bin:/usr/bin:/bin';

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', timeout: 900000, ...options });
  assert.equal(result.status, 0, `${command} ${args.join(' ')}:\n${result.stdout}\n${result.stderr}`);
  return result.stdout;
}

const apt = (...args) =>
  run('apt-get', ['-y', '-q', '-o', 'DPkg::Lock::Timeout=900', ...args], { env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } });
const installed = () =>
  spawnSync('dpkg-query', ['-W', '-f=${Status}', 'quillbox'], { encoding: 'utf8' }).stdout.includes('install ok installed');
// A path another installed package owns too (a shared folder such as /usr/share/icons/hicolor/32x32/apps).
const ownedByAnother = (path) => spawnSync('dpkg-query', ['-S', path], { encoding: 'utf8' }).status === 0;

describe('the Debian package', { skip }, () => {
  let files = [];
  before(() => {
    apt('install', deb);
    files = run('dpkg-query', ['-L', 'quillbox']).split('\n').filter((line) => line.startsWith('/') && line !== '/.');
  });
  after(() => {
    if (installed()) apt('remove', 'quillbox');
  });

  it('puts the program, its extension, entry, icons and metadata where the system looks', () => {
    for (const file of [
      '/usr/bin/quillbox',
      '/usr/lib/quillbox/quillbox-link',
      '/usr/lib/quillbox/web-extensions/quillbox-memory.so',
      '/usr/lib/quillbox/installer-kind',
      `/usr/share/applications/${identifier}.desktop`,
      `/usr/share/metainfo/${identifier}.metainfo.xml`,
      `/usr/share/icons/hicolor/32x32/apps/${identifier}.png`,
      `/usr/share/icons/hicolor/128x128/apps/${identifier}.png`,
      '/usr/share/doc/quillbox/copyright',
      '/usr/share/doc/quillbox/changelog.gz',
      '/usr/share/man/man1/quillbox.1.gz',
    ]) {
      assert.ok(files.includes(file), `${file} in the package:\n${files.join('\n')}`);
      assert.ok(statSync(file).isFile(), file);
    }
    // Every icon the source provides, the symbolic ones among them.
    const icons = files.filter((file) => file.startsWith('/usr/share/icons/hicolor/') && /\.(png|svg)$/.test(file));
    const sources = readdirSync(join(repoRoot, 'host', 'config', 'icons')).filter((name) => /\.(png|svg)$/.test(name));
    assert.equal(icons.length, sources.length, `icons ${icons.join(' ')} for ${sources.join(' ')}`);
    for (const symbolic of sources.filter((name) => name.endsWith('-symbolic.svg'))) {
      assert.ok(icons.some((icon) => icon.startsWith('/usr/share/icons/hicolor/symbolic/apps/') && icon.endsWith(symbolic)), symbolic);
    }

    const entry = readFileSync(`/usr/share/applications/${identifier}.desktop`, 'utf8');
    // Links go through the launcher, which hands them to the program in its environment.
    assert.match(entry, /^Exec=\/usr\/lib\/quillbox\/quillbox-link %u$/m);
    assert.match(entry, /^MimeType=x-scheme-handler\/quillbox;$/m);
    assert.match(entry, new RegExp(`^Icon=${identifier.replaceAll('.', '\\.')}$`, 'm'));
    run('desktop-file-validate', [`/usr/share/applications/${identifier}.desktop`]);
    run('appstreamcli', ['validate', '--no-net', `/usr/share/metainfo/${identifier}.metainfo.xml`]);
  });

  describe('started plainly from the PATH', () => {
    let display;
    let home;
    let bus;
    let program;
    before(async () => {
      display = await startDisplay();
      home = makeHome();
      bus = await startSessionBus(home);
      const environment = { PATH: PLAIN_PATH, LANG: 'C.UTF-8', DBUS_SESSION_BUS_ADDRESS: bus.address };
      program = startPlain({ display, home, executable: 'quillbox', environment });
    });
    after(async () => {
      await program?.stop();
      bus?.stop();
      await display?.stop();
      home?.remove();
    });
    const log = () => program.log();
    const explain = () => `--- log:\n${log()}\n--- stderr:\n${program.stderr()}`;

    it('shows its window on alt+v, with its extension found below /usr/lib', async () => {
      await waitFor(() => log().includes('[MAIN] Application startup complete'), {
        timeoutMs: 30000,
        what: 'the page start-up',
        explain,
      });
      assert.equal(readFileSync(`/proc/${program.child.pid}/cmdline`, 'utf8').split('\0')[0], 'quillbox');
      assert.equal(spawnSync('readlink', [`/proc/${program.child.pid}/exe`], { encoding: 'utf8' }).stdout.trim(), '/usr/bin/quillbox');
      // The window opens at start; alt+v hides it and shows it again.
      await waitFor(() => visibleQuillbox(display), { what: 'the window at start', explain });
      await pressHotKey(display, program, windowIs(display, false), { what: 'the window to hide', explain });
      await pressHotKey(display, program, windowIs(display, true), { what: 'the window to show', explain });
      const id = visibleQuillbox(display);
      // Panels that group windows by their desktop entry tie the window to the entry's icon by its class.
      const entry = readFileSync(`/usr/share/applications/${identifier}.desktop`, 'utf8');
      const wmClass = entry.match(/^StartupWMClass=(.*)$/m)?.[1];
      assert.equal(x(display, 'xprop', ['-id', id, 'WM_CLASS']).trim(), `WM_CLASS(STRING) = "quillbox", "${wmClass}"`);
      await waitFor(
        () => {
          const file = screenshot(display, join(home.root, 'installed.png'));
          const geometry = x(display, 'xdotool', ['getwindowgeometry', '--shell', id]);
          const at = Object.fromEntries(geometry.trim().split('\n').map((line) => line.split('=')));
          const crop = `${at.WIDTH}x${at.HEIGHT}+${at.X}+${at.Y}`;
          return Number(x(display, 'convert', [file, '-crop', crop, '-format', '%k', 'info:'])) > 2;
        },
        { timeoutMs: 15000, what: 'the page drawn in the window' },
      );
      await waitFor(() => /\[MEMORY\] Free memory given back .* the page's process \d+ -> \d+ KiB$/m.test(log()), {
        timeoutMs: 30000,
        what: "the page process's extension answering",
        explain,
      });
      assert.doesNotMatch(log(), /No page-process extension/);
    });

    it('captures a copy', async () => {
      copyToClipboard(display, 'copied after an install from the package');
      await waitFor(() => log().includes('[CLIPBOARD_EVENTS] Added clipboard entry'), {
        timeoutMs: 20000,
        what: 'the copy in the history',
        explain,
      });
    });

    it('is the handler of quillbox: links, which xdg-open hands to the running instance', async () => {
      const env = { PATH: PLAIN_PATH, ...home.env(), DISPLAY: display.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
      assert.equal(run('xdg-mime', ['query', 'default', 'x-scheme-handler/quillbox'], { env }).trim(), `${identifier}.desktop`);
      run('xdg-open', ['quillbox://package/check'], { env, timeout: 30000 });
      await waitFor(() => log().includes('[DEEP_LINK] Received deep link URLs: 1 link(s): ["quillbox://package/check"]'), {
        timeoutMs: 20000,
        what: 'the opened link in the running instance',
        explain,
      });
      assert.match(log(), /App already running\. Bringing main window to front\./);
    });
  });

  it('answers "DEB" to bundle_type and names /usr/bin/quillbox in the entry "Start on system boot" writes', async () => {
    const display = await startDisplay({ windowManager: false });
    const home = makeHome();
    let program;
    try {
      program = await launch({ display, home, executable: '/usr/bin/quillbox' });
      assert.deepEqual(await program.session.invoke('plugin:app|bundle_type'), { ok: true, value: 'DEB' });
      assert.deepEqual(await program.session.invoke('plugin:autostart|enable'), { ok: true, value: null });
      const entry = readFileSync(join(home.XDG_CONFIG_HOME, 'autostart', `${identifier}.desktop`), 'utf8');
      assert.match(entry, /^Exec=\/usr\/bin\/quillbox$/m);
      // The icon the session's autostart settings show beside it: the installed application icon.
      const icon = entry.match(/^Icon=(.*)$/m)?.[1];
      assert.equal(icon, identifier);
      assert.ok(files.includes(`/usr/share/icons/hicolor/32x32/apps/${icon}.png`), icon);
    } finally {
      await program?.stop();
      await display.stop();
      home.remove();
    }
  });

  it('leaves none of its files once removed', () => {
    apt('remove', 'quillbox');
    assert.equal(installed(), false);
    const left = files.filter((path) => existsSync(path) && !(statSync(path).isDirectory() && ownedByAnother(path)));
    assert.deepEqual(left, [], 'what the package installed and removing it left behind');
    assert.equal(existsSync('/usr/lib/quillbox'), false);
  });
});
