// Pieces the end-to-end tests and the benchmarks share: test images, another program's clipboard
// and window, the WebDriver element calls, the program's processes and its tray menu.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { sendOnce } from './deliveries.mjs';
import { binary, launch, makeHome, startDisplay, track, visibleQuillbox, waitFor, x } from './harness.mjs';

const PNG_SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);

function pngChunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/**
 * An 8-bit PNG of `raw`, the image data as it goes into IDAT (each row led by its filter byte).
 * `colorType` 6 is RGBA, 2 is RGB.
 */
export function encodePng(width, height, raw, colorType = 6) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = colorType;
  return Buffer.concat([
    PNG_SIGNATURE,
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(raw)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

/** A photo-like 3840x2160 PNG (gradients with noise), different for each `seed`. */
export const uhdImage = (seed) => photoImage(seed, 3840, 2160);

/** A photo-like PNG of the size (gradients with noise), different for each `seed`. */
export function photoImage(seed, width, height) {
  const rowBytes = width * 4 + 1;
  const raw = Buffer.alloc(rowBytes * height);
  let state = 12345 + seed;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      state = (state * 1103515245 + 12345) >>> 0;
      const noise = (state >>> 28) & 7;
      const p = y * rowBytes + 1 + x * 4;
      raw[p] = ((x * 255) / width + noise + seed * 40) & 0xff;
      raw[p + 1] = ((y * 255) / height + noise) & 0xff;
      raw[p + 2] = ((x + y) >> 4) & 0xff;
      raw[p + 3] = 255;
    }
  }
  return encodePng(width, height, raw);
}

/** Puts `input` on the CLIPBOARD selection as another program; xclip serves it until replaced. */
export function copyToClipboard(display, input, args = []) {
  const child = track(spawn('xclip', ['-selection', 'clipboard', ...args, '-i'], {
    env: { ...process.env, DISPLAY: display.display },
    stdio: ['pipe', 'ignore', 'ignore'],
  }));
  child.stdin.end(input);
}

/**
 * Puts `text` on CLIPBOARD as another program (xclip, kept in the foreground so that it can be
 * killed); the answer's `owning` resolves once xclip owns the clipboard, or has ended, `ended` with
 * its exit status once it has ended, and `said()` is all it printed.
 */
export function copyAsOwner(display, text, args = []) {
  const child = track(spawn('xclip', ['-verbose', '-selection', 'clipboard', ...args, '-i'], {
    env: { ...process.env, DISPLAY: display.display },
    stdio: ['pipe', 'pipe', 'pipe'],
  }));
  let said = '';
  child.said = () => said;
  child.ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.owning = new Promise((resolve) => {
    const hear = (data) => {
      said += data;
      if (said.includes('Waiting for selection requests')) resolve();
    };
    child.stdout.on('data', hear);
    child.stderr.on('data', hear);
    child.on('exit', resolve);
  });
  child.stdin.end(text);
  return child;
}

// A clipboard owner built beside the program (host/tests/selection_owner.cpp).
const ownerBinary = join(dirname(binary), 'quillbox_selection_owner');

/**
 * Starts that owner on the display with `bytes` (written to a file in `dir`) and its `args`, once it
 * holds the clipboard; `output()` is what it printed so far, `errors()` what it printed on stderr
 * (shown as well), `ended` its exit status once it has ended.
 */
export async function startSelectionOwner(display, dir, bytes, args) {
  const file = join(dir, `owned-${Date.now()}-${Math.random().toString(16).slice(2)}`);
  writeFileSync(file, bytes);
  const child = track(spawn(ownerBinary, ['--file', file, ...args], {
    env: { ...process.env, DISPLAY: display.display },
    stdio: ['ignore', 'pipe', 'pipe'],
  }));
  let output = '';
  let errors = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => {
    errors += d;
    process.stderr.write(d);
  });
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  await waitFor(() => output.includes('ready\n'), { what: 'the owner to hold the clipboard' });
  return { child, output: () => output, errors: () => errors, ended, stop: () => child.kill('SIGKILL') };
}

/** PRIMARY's text as another program reads it ('' without an owner). */
export function readPrimary(display) {
  return spawnSync('xclip', ['-selection', 'primary', '-o'], {
    env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8', maxBuffer: 8 << 20, timeout: 20000,
  }).stdout ?? '';
}

/** A selection made in another program: xclip owns PRIMARY with `text` until it is replaced. */
export async function selectElsewhere(display, text) {
  const child = track(spawn('xclip', ['-selection', 'primary', '-i'], {
    env: { ...process.env, DISPLAY: display.display },
    stdio: ['pipe', 'ignore', 'ignore'],
  }));
  child.stdin.end(text);
  await waitFor(() => readPrimary(display) === text, { what: 'the selection made elsewhere' });
}

/** The CLIPBOARD selection as another program reads it: xclip's exit status and its text. */
export function readClipboard(display) {
  const result = spawnSync('xclip', ['-selection', 'clipboard', '-o'], {
    env: { ...process.env, DISPLAY: display.display },
    encoding: 'utf8',
    timeout: 10000,
  });
  return { status: result.status, text: result.stdout };
}

// A GTK window with one text entry that prints its text on every change (built beside the program).
const targetBinary = join(dirname(binary), 'quillbox_paste_target');

/**
 * Starts the paste target window (`args`: ['--text-view'] for a multi-line field); `output()` is all it
 * has printed so far.
 */
export function startPasteTarget(display, title = 'Paste target', args = []) {
  const child = track(spawn(targetBinary, [title, ...args], {
    env: { ...process.env, DISPLAY: display.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'pipe', 'ignore'],
  }));
  let output = '';
  // Decoded as a stream: a character whose bytes the pipe hands over in two reads stays whole.
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => (output += d));
  return { output: () => output, stop: () => child.kill('SIGTERM') };
}

/** The text a paste target holds now (its last line of text). */
export const entryText = (target) => target.output().match(/text: ([^\n]*)\n(?![^]*text: )/)?.[1] ?? '';

/**
 * Starts the Swing target window (tests/e2e/swing), compiled into `dir`; `text()` is what its text
 * area holds.
 */
export function startSwingTarget(display, dir, title = 'Swing target') {
  const source = join(dirname(new URL(import.meta.url).pathname), 'swing', 'SwingTarget.java');
  if (!existsSync(join(dir, 'SwingTarget.class'))) {
    const compiled = spawnSync('javac', ['-d', dir, source], { encoding: 'utf8', timeout: 180000 });
    if (compiled.status !== 0) throw new Error(`javac: ${compiled.stderr}`);
  }
  const child = track(spawn('java', ['-cp', dir, 'SwingTarget', title], {
    env: { ...process.env, DISPLAY: display.display },
    stdio: ['ignore', 'pipe', 'ignore'],
  }));
  let output = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => (output += d));
  return {
    text: () => entryText({ output: () => output }).replace(/\\(.)/g, (_, c) => (c === 'n' ? '\n' : c)),
    output: () => output,
    stop: () => child.kill('SIGTERM'),
  };
}

const readerScript = join(dirname(new URL(import.meta.url).pathname), 'terminal_reader.mjs');

/**
 * Starts a terminal running the reader (`command(reader, file)` answers the terminal's command line);
 * `received()` is the content of every bracketed paste so far, with the terminal's CR for each line
 * end turned back into LF. `env` adds to the terminal's environment (a HOME is made).
 */
export async function startTerminalReader(display, dir, name, command, env = {}) {
  const file = join(dir, `${name}.out`);
  const [program, ...args] = command(readerScript, file);
  if (env.HOME) mkdirSync(env.HOME, { recursive: true });
  const child = track(spawn(program, args, {
    env: { ...process.env, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', DISPLAY: display.display, NO_AT_BRIDGE: '1', ...env },
    stdio: 'ignore',
  }));
  await waitFor(() => existsSync(`${file}.ready`), { what: `${name} to run the reader`, timeoutMs: 60000 });
  return {
    child,
    received() {
      const raw = readFileSync(file, 'utf8');
      return [...raw.matchAll(/\x1b\[200~([^]*?)\x1b\[201~/g)].map((m) => m[1]).join('').replace(/\r\n?/g, '\n');
    },
    // Everything that arrived, pasted or not (a stray ^V shows here).
    raw: () => readFileSync(file, 'utf8'),
    stop: () => child.kill('SIGTERM'),
  };
}

const HOT_KEY_DEBOUNCE_MS = 250;
// Mod1, where the X server's default map has Alt.
const ALT_MASK = 8;
const lastHotKeyPress = new WeakMap();

/** Whether a record of the X server's deliveries (deliveries.py) is a press of alt+v. */
export const isHotKeyPress = (r) => r.press === 'key' && r.keysym === 'v' && (r.state & ALT_MASK) !== 0;

/** A check that the Quillbox window is shown (`shown` true) or not. */
export const windowIs = (display, shown) => () => !!visibleQuillbox(display) === shown;

/**
 * Presses alt+v once and answers when `effect()` holds (a check such as windowIs). Pressed again only
 * when the X server is known to have delivered the press to nobody or to another client: what the
 * program does with a press it got is the test.
 */
export async function pressHotKey(display, program, effect, { what = 'the effect of alt+v', explain, timeoutMs } = {}) {
  if (typeof effect !== 'function') throw new TypeError('pressHotKey takes the check of the effect it waits for');
  // A press within the program's debounce of the one before is ignored, as it should be.
  await waitFor(() => Date.now() - (lastHotKeyPress.get(program) ?? 0) > HOT_KEY_DEBOUNCE_MS, { what: 'the debounce to pass' });
  const log = () => `the program's log, from its end:\n${program.log().slice(-3000)}`;
  try {
    return await sendOnce(display, {
      send: () => x(display, 'xdotool', ['key', 'alt+v']),
      delivered: isHotKeyPress,
      effect,
      what,
      explain: explain ?? log,
      timeoutMs,
    });
  } finally {
    lastHotKeyPress.set(program, Date.now());
  }
}

export const activeWindowName = (display) => x(display, 'xdotool', ['getactivewindow', 'getwindowname']).trim();

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/** The WebDriver reference of the first element the CSS selector finds. */
export async function element(page, selector) {
  const found = await page.request('POST', '/element', { using: 'css selector', value: selector });
  return found[ELEMENT];
}

export const click = async (page, selector) => page.request('POST', `/element/${await element(page, selector)}/click`, {});
export const typeInto = async (page, selector, text) =>
  page.request('POST', `/element/${await element(page, selector)}/value`, { text });

/** The element id of the history entry whose text is `text`, or null. */
export const entryIdWithText = (page, text) =>
  page.execute(
    'return [...document.querySelectorAll(".clipboard-entry")].find((el) => el.querySelector("p")?.textContent === arguments[0])?.id ?? null;',
    [text],
  );

/** The element ids of the pinned section's entries, in order. */
export const pinnedIds = (page) =>
  page.execute('return [...document.querySelectorAll(\'[data-section="pinned"] + .entries-list > .clipboard-entry\')].map((el) => el.id);');

/**
 * A page script's body, true once the drag library has bound every reorderable list drawn. The
 * library loads with the first such list, a moment after it is drawn; a drag before that would move
 * nothing. The library marks each list it binds with a property of its own name.
 */
export const DRAG_BOUND_SCRIPT =
  "const lists = document.querySelectorAll('.sortable-list'); return lists.length > 0 && [...lists].every((list) => Object.keys(list).some((key) => key.startsWith('Sortable')));";

/**
 * Every entry of a section ('history', 'pinned') in display order, collected while scrolling #app from
 * top to bottom as a user would: the list draws only what is near the viewport.
 */
export async function sectionEntries(page, section) {
  const seen = new Map();
  await page.execute('document.getElementById("app").scrollTo({ top: 0, behavior: "instant" });');
  for (let step = 0; step < 400; step++) {
    await new Promise((resolve) => setTimeout(resolve, 60));
    const { entries, atEnd } = await page.execute(
      `const app = document.getElementById('app');
       const entries = [...document.querySelectorAll('[data-section="${section}"] + .entries-list > .clipboard-entry')]
         .map((el) => ({ id: el.id, text: el.querySelector('p')?.textContent ?? '', label: el.querySelector('.entry-label-indicator')?.textContent ?? null,
                         image: el.querySelector('img')?.getAttribute('src')?.startsWith('data:image/') ?? false }));
       const atEnd = app.scrollTop + app.clientHeight >= app.scrollHeight - 2;
       app.scrollBy({ top: Math.round(app.clientHeight * 0.6), behavior: 'instant' });
       return { entries, atEnd };`,
    );
    for (const entry of entries) seen.set(entry.id, entry);
    if (atEnd) break;
  }
  await page.execute('document.getElementById("app").scrollTo({ top: 0, behavior: "instant" });');
  return [...seen.values()];
}

/** Pins or unpins the entry through its actions popup, as the user does. */
export const togglePin = (page, id) => entryAction(page, id, 'toggle-pin');

/** Picks `action` (a `data-action` value: toggle-pin, delete-entry, ...) in the entry's actions popup. */
export async function entryAction(page, id, action) {
  // Brought into the list's view first: the driver does not scroll the list's own scroller to an entry
  // below its fold, and a new drawing of the list may scroll it back before the click.
  const button = `#${id} .menu-toggle-button`;
  await waitFor(async () => {
    await page.execute('document.querySelector(arguments[0]).scrollIntoView({ block: "center" });', [button]);
    try {
      await click(page, button);
      return true;
    } catch (error) {
      if (error.webdriver?.error === 'element not interactable') return false;
      throw error;
    }
  }, { what: 'a click on the entry\'s menu button' });
  await waitFor(() => page.execute('return !!document.querySelector("dialog.entry-dialog[open]");'), { what: 'the actions popup' });
  await click(page, `dialog.entry-dialog [data-action="${action}"]`);
}

/** Copies the text in another program, pins its entry once it is there, and answers the entry's id. */
export async function copyAndPin(display, page, text, { timeoutMs = 10000 } = {}) {
  copyToClipboard(display, text);
  let id = null;
  await waitFor(async () => (id = await entryIdWithText(page, text)) !== null, { what: `an entry for "${text}"`, timeoutMs });
  await togglePin(page, id);
  await waitFor(async () => (await pinnedIds(page)).includes(id), { what: 'the entry in the pinned section' });
  return id;
}

// Counts the page's trusted clicks inside the element from now on, at the document before any handler
// of the page's can stop them.
const WATCH_CLICKS = `
  const [selector, token] = arguments;
  const seen = (window.__quillboxPointerClicks ??= {});
  seen[token] = 0;
  document.addEventListener('click', (event) => {
    if (event.isTrusted && document.querySelector(selector)?.contains(event.target)) seen[token]++;
  }, true);`;
const MIDDLE = 'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];';
let pointerClicks = 0;

/**
 * A pointer click on the middle of the element, through the X server as a user's would come; answers
 * once the page has seen it on the element. Sent again only when the X server is known to have
 * delivered the click to nobody or to another client: what the page does with a click it got is the test.
 */
export async function pointerClick(display, page, selector) {
  const token = `click-${++pointerClicks}`;
  await page.execute(WATCH_CLICKS, [selector, token]);
  const [left, top] = await page.execute(MIDDLE, [selector]);
  const window = await waitFor(() => visibleQuillbox(display), { what: 'the Quillbox window' });
  return sendOnce(display, {
    send: () => x(display, 'xdotool', ['mousemove', '--window', window, String(Math.round(left)), String(Math.round(top)), 'click', '1']),
    delivered: (r) => r.press === 'button' && r.button === 1,
    effect: async () => (await page.execute('return window.__quillboxPointerClicks[arguments[0]];', [token])) > 0,
    what: `the page to see a click on ${selector}`,
  });
}

/** The processes started with this run's HOME: pid, name, state letter and the whole stat line. */
export function processesOfHome(home) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (!readFileSync(`/proc/${name}/environ`, 'latin1').includes(`HOME=${home.root}\0`)) continue;
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
      found.push({ pid: Number(name), comm, state, stat });
    } catch {
      // gone meanwhile, or not ours
    }
  }
  return found;
}

/** The program's own process and the web view's (not the driver), found by the run's HOME. */
export function programProcesses(home) {
  return processesOfHome(home).filter(
    ({ comm }) => (comm === 'quillbox' || comm.startsWith('WebKit')) && comm !== 'WebKitWebDriver',
  );
}

/**
 * The run times in seconds of the live threads of the program's processes (schedstat, in
 * nanoseconds: finer than the ticks of stat), as { pid, comm, tid, name, cpu }; `name` is the thread's.
 */
export function programThreads(home) {
  const found = [];
  for (const { pid, comm } of programProcesses(home)) {
    try {
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const cpu = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'latin1').split(' ')[0]) / 1e9;
        const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'latin1').trim();
        found.push({ pid, comm, tid, name, cpu });
      }
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

/** utime + stime of a process from its stat line, its ended threads included (ticks of 10 ms). */
export function processSeconds(stat) {
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// The tray publishes its menu over D-Bus (com.canonical.dbusmenu), as a panel reads it: a session bus
// of the run's own, and the items chosen the way a panel chooses them.
const TRAY_MENU = '/org/ayatana/NotificationItem/quillbox/Menu';

/** A session bus in the run's HOME; the program joins it by DBUS_SESSION_BUS_ADDRESS=`address`. */
export async function startSessionBus(home) {
  const address = `unix:path=${join(home.root, 'bus')}`;
  const daemon = track(spawn('dbus-daemon', ['--session', '--nofork', `--address=${address}`], { stdio: 'ignore' }));
  await waitFor(() => existsSync(join(home.root, 'bus')), { what: 'the session bus' });
  return { address, stop: () => daemon.kill('SIGTERM') };
}

function gdbus(bus, args) {
  const result = spawnSync('gdbus', ['call', '--address', bus.address, ...args], { encoding: 'utf8', timeout: 10000 });
  if (result.status !== 0) throw new Error(`gdbus ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}

/** The tray menu's items in order, as {id, label}, and the bus name that serves them; null before it is there. */
export function trayMenu(bus) {
  // The newest first: the program joins the bus after the others a test starts, some of which answer
  // the look-up slowly or not at all.
  const names = (gdbus(bus, ['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.ListNames']).match(/:\d+\.\d+/g) ?? [])
    .sort((a, b) => Number(b.split('.')[1]) - Number(a.split('.')[1]));
  for (const name of names) {
    let layout;
    try {
      layout = gdbus(bus, ['--dest', name, '--object-path', TRAY_MENU, '--method', 'com.canonical.dbusmenu.GetLayout',
        '--', '0', '-1', '@as []']);
    } catch {
      continue;
    }
    const items = [...layout.matchAll(/\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map((m) => ({ id: Number(m[1]), label: m[2] }));
    return { name, items };
  }
  return null;
}

/** The window that owns the X selection `name` (0 for none), as any client asks the X server. */
export function selectionOwner(display, name) {
  const script = [
    'import ctypes, sys',
    "x = ctypes.CDLL('libX11.so.6')",
    'x.XOpenDisplay.restype = ctypes.c_void_p',
    'x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]',
    'x.XInternAtom.restype = ctypes.c_ulong',
    'x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]',
    'x.XGetSelectionOwner.restype = ctypes.c_ulong',
    'd = x.XOpenDisplay(None)',
    'print(x.XGetSelectionOwner(d, x.XInternAtom(d, sys.argv[1].encode(), 0)) if d else -1)',
  ].join('\n');
  return Number(x(display, 'python3', ['-c', script, name]).trim());
}

/** A property of the tray's item (org.kde.StatusNotifierItem) as a panel reads it, in gdbus's text form. */
export function trayItemProperty(bus, menu, property) {
  return gdbus(bus, ['--dest', menu.name, '--object-path', TRAY_MENU.replace(/\/Menu$/, ''), '--method',
    'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', property]).trim();
}

/** Clicks a tray menu item as a panel does. */
export function clickTrayItem(bus, menu, item) {
  gdbus(bus, ['--dest', menu.name, '--object-path', TRAY_MENU, '--method', 'com.canonical.dbusmenu.Event',
    '--', String(item.id), 'clicked', '<0>', '0']);
}

// The page's store file: each key holds one store's record, itself JSON text of { state, version }.
const storeFile = (home) => join(home.dataDir, 'app-store.json');

/** The state of one store as the program last wrote it; null while the file or the record is missing. */
export function storedState(home, key) {
  if (!existsSync(storeFile(home))) return null;
  const record = JSON.parse(readFileSync(storeFile(home), 'utf8'))[key];
  return record ? JSON.parse(record).state : null;
}

/** Writes the store file before a start, from { key: { state, version } }. */
export function seedStoreFile(home, records) {
  mkdirSync(home.dataDir, { recursive: true });
  const file = Object.fromEntries(Object.entries(records).map(([key, record]) => [key, JSON.stringify(record)]));
  writeFileSync(storeFile(home), JSON.stringify(file));
}

/**
 * Runs `body({ program, page, display, home })` with the program started up on a display of its own
 * (polling every `intervalMs` when given), then stops it and removes its folders.
 */
export async function withStartedProgram({ intervalMs, windowManager = false } = {}, body) {
  const display = await startDisplay({ windowManager });
  const home = makeHome();
  let program;
  try {
    program = await launch({ display, home });
    await waitFor(() => program.log().includes('[APP_INIT] Application initialization complete'), {
      timeoutMs: 30000,
      what: 'the page start-up',
    });
    if (intervalMs !== undefined) await program.session.invoke('set_polling_interval', { intervalMs });
    return await body({ program, page: program.session, display, home });
  } finally {
    await program?.stop();
    await display.stop();
    home.remove();
  }
}

// Reads the command line of every new process as another user (`nobody`) would, as fast as it can
// (cmdline_reader.mjs), from its first pass on (when this answers) until `finish()` is called; that
// answers what it saw. `pass()` answers once the reader has made a whole pass begun after the call.
export async function startCmdlineReader(link, secret, marker = '') {
  const script = join(dirname(new URL(import.meta.url).pathname), 'cmdline_reader.mjs');
  const reader = track(
    spawn('setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups', process.execPath, script, link, secret, marker], {
      stdio: ['pipe', 'pipe', 'inherit'],
    }),
  );
  let out = '';
  reader.stdout.on('data', (d) => (out += d));
  const ended = new Promise((resolve) => reader.on('exit', resolve));
  await waitFor(() => out.startsWith('reading\n') || reader.exitCode !== null, { timeoutMs: 60000, what: 'the reader’s first pass' });
  let asked = 0;
  return {
    async pass() {
      asked += 1;
      reader.stdin.write('\n');
      await waitFor(() => out.split('pass\n').length - 1 >= asked, { timeoutMs: 60000, what: 'a whole pass of the reader' });
    },
    async finish() {
      reader.stdin.end();
      await ended;
      return JSON.parse(out.slice(out.lastIndexOf('\n') + 1));
    },
  };
}
