// End-to-end harness: the real program under Xvfb, driven through WebDriver (WebKitWebDriver), each
// run with its own HOME, XDG folders and runtime folder so that single-instance handling and store
// files never touch another run.
import { spawn, spawnSync } from 'node:child_process';
import { after, before } from 'node:test';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, chmodSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

// A process is known by its number and its start time (in clock ticks since boot, /proc/PID/stat): once
// a process has ended its number may be given to another program, which must never be signalled.
export const startTimes = new Map();

function startTime(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { state: fields[0], ppid: Number(fields[1]), start: fields[19] };
  } catch {
    return null;
  }
}

// Records the process now behind the number as ours (the first record of a number stays).
function remember(pid) {
  if (startTimes.has(pid)) return;
  const stat = startTime(pid);
  if (stat) startTimes.set(pid, stat.start);
}

// Whether the number still names the process recorded for it (or, unrecorded, any process).
function same(pid) {
  const stat = startTime(pid);
  if (!stat) return false;
  return !startTimes.has(pid) || startTimes.get(pid) === stat.start;
}

// Signals the process only while its number still names the process that was started; answers
// whether it did.
export function signalOwnProcess(pid, name) {
  if (!startTimes.has(pid) || !same(pid)) return false;
  try {
    process.kill(pid, name);
    return true;
  } catch {
    return false; // already gone
  }
}

// What a run started and has not seen end is killed when the test file's process ends, so that a failed
// test never leaves a program, a driver or a display behind (their pipes would keep the file's process
// alive). A test that wants a program gone ends it itself.
const spawned = new Set();
process.on('exit', () => {
  for (const pid of spawned) signalOwnProcess(pid, 'SIGKILL');
});

export function track(child) {
  if (child.pid) {
    remember(child.pid);
    spawned.add(child.pid);
    child.on('exit', () => spawned.delete(child.pid));
  }
  return child;
}

// A WebDriver request that gives up rather than hang: a stuck driver fails the test.
async function request(url, options = {}, timeoutMs = 90000) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error(`no answer to ${url} within ${timeoutMs} ms`)), timeoutMs);
  try {
    return await fetch(url, { ...options, signal: controller.signal });
  } finally {
    clearTimeout(timer);
  }
}

// Whether the process exists and has not ended (a zombie has ended, and a number given to another
// program names none of ours).
function alive(pid) {
  const stat = startTime(pid);
  return stat !== null && stat.state !== 'Z' && same(pid);
}

// The process's name as the kernel keeps it (15 bytes at most).
export function commOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return null;
  }
}

// The live children of a process, recorded as ours (so that signalOwnProcess reaches them).
export function childrenOf(pid) {
  const children = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = startTime(entry);
    if (stat?.ppid === pid) {
      remember(Number(entry));
      children.push(Number(entry));
    }
  }
  return children;
}

// Waits for the processes to end; kills those still there after the grace period.
async function ended(pids, graceMs = 5000) {
  const deadline = Date.now() + graceMs;
  while (pids.some(alive) && Date.now() < deadline) await sleep(50);
  for (const pid of pids.filter(alive)) signalOwnProcess(pid, 'SIGKILL');
  const hard = Date.now() + 2000;
  while (pids.some(alive) && Date.now() < hard) await sleep(50);
}

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../..');
export const binary = process.env.QUILLBOX_BINARY ?? join(repoRoot, 'build', 'quillbox');
export const identifier = 'com.quillbox.clipboardapp';
// The version stands in package.json alone; the build makes the program's from it.
export const version = JSON.parse(readFileSync(join(repoRoot, 'package.json'), 'utf8')).version;

export async function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

// `explain` adds what helps to understand a timeout (the program's log, say) to its error.
export async function waitFor(check, { timeoutMs = 10000, intervalMs = 100, what = 'condition', explain } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(intervalMs);
  }
  const detail = explain ? `\n${explain()}` : '';
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}${detail}`);
}

function freeDisplayNumber() {
  for (let n = 70 + Math.floor(Math.random() * 200); n < 1000; n++) {
    if (!existsSync(`/tmp/.X${n}-lock`) && !existsSync(`/tmp/.X11-unix/X${n}`)) return n;
  }
  throw new Error('no free X display number');
}

// The window managers a display can run: each command, and what shows it has taken the screen.
const WINDOW_MANAGERS = {
  openbox: { command: ['openbox', '--sm-disable'], ready: null },
  // Xfce's, with the settings it ships (click to focus).
  xfwm4: { command: ['xfwm4', '--compositor=off', '--sm-client-disable'], ready: '_NET_SUPPORTING_WM_CHECK' },
  // Sets no _NET_ACTIVE_WINDOW and takes no activation requests; the focus follows the pointer.
  twm: { command: ['twm', '-f', join(dirname(fileURLToPath(import.meta.url)), 'twmrc')], ready: null },
};

// An Xvfb server with, optionally, a window manager (focus, minimize and keep-above need one):
// `windowManager` true for openbox or the name of one of WINDOW_MANAGERS.
export async function startDisplay({ windowManager = true, size = '1280x800x24' } = {}) {
  const number = freeDisplayNumber();
  const display = `:${number}`;
  const xvfb = track(spawn('Xvfb', [display, '-screen', '0', size, '-nolisten', 'tcp'], { stdio: 'ignore' }));
  await waitFor(() => existsSync(`/tmp/.X11-unix/X${number}`), { what: `Xvfb ${display}` });
  let wm = null;
  if (windowManager) {
    const { command: [program, ...args], ready } = WINDOW_MANAGERS[windowManager === true ? 'openbox' : windowManager];
    wm = track(spawn(program, args, { stdio: 'ignore', env: { ...process.env, DISPLAY: display } }));
    if (ready) {
      await waitFor(() => spawnSync('xprop', ['-root', ready], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' })
        .stdout.includes('window id'), { what: `${program} on ${display}`, timeoutMs: 60000 });
    }
    await sleep(300);
  }
  return {
    display,
    async stop() {
      wm?.kill('SIGTERM');
      xvfb.kill('SIGTERM');
      await ended([wm?.pid, xvfb.pid].filter(Boolean), 2000);
    },
  };
}

// Folders of one run: HOME and the XDG folders below one temporary root.
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'quillbox-e2e-'));
  const dirs = {
    root,
    HOME: root,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_STATE_HOME: join(root, 'state'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
  chmodSync(dirs.XDG_RUNTIME_DIR, 0o700);
  return {
    ...dirs,
    dataDir: join(dirs.XDG_DATA_HOME, identifier),
    configDir: join(dirs.XDG_CONFIG_HOME, identifier),
    logFile: join(dirs.XDG_STATE_HOME, identifier, 'logs', 'Quillbox.log'),
    env() {
      const { root: _root, ...vars } = dirs;
      return vars;
    },
    remove() {
      // The program's web processes may still be writing their caches for a moment.
      try {
        rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      } catch (error) {
        console.warn(`could not remove ${root}: ${error.message}`);
      }
    },
  };
}

// A display and a home for the test `t`, ended with it; `stopFirst` (the test's program) is stopped before them.
export async function displayAndHome(t, { stopFirst, ...displayOptions } = {}) {
  const display = await startDisplay(displayOptions);
  const home = makeHome();
  t.after(async () => {
    await stopFirst?.();
    await display.stop();
    home.remove();
  });
  return { display, home };
}

class WebDriverSession {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async request(method, path, body) {
    const response = await request(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) {
      // Some refusals come with an empty message: their error code says what it was.
      const error = new Error(json.value?.message || `WebDriver ${method} ${path} failed: ${json.value?.error ?? response.status}`);
      error.webdriver = json.value;
      throw error;
    }
    return json.value;
  }

  // Runs a function body in the page; `arguments` holds args.
  execute(script, args = []) {
    return this.request('POST', '/execute/sync', { script, args });
  }

  // Runs a function body whose last argument is the callback that ends it.
  executeAsync(script, args = []) {
    return this.request('POST', '/execute/async', { script, args });
  }

  // Invokes a command through the page's bridge; answers {ok, value} or {ok: false, error}.
  invoke(command, args = {}) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__QUILLBOX_HOST__.invoke(arguments[0], arguments[1])
         .then((value) => done({ ok: true, value: value instanceof ArrayBuffer ? { bytes: value.byteLength } : value }),
               (error) => done({ ok: false, error: String(error) }));`,
      [command, args],
    );
  }

  url() {
    return this.request('GET', '/url');
  }

  navigate(url) {
    return this.request('POST', '/url', { url });
  }

  setTimeouts(timeouts) {
    return this.request('POST', '/timeouts', timeouts);
  }
}

// Starts the program (`executable`, by default the build's) through WebKitWebDriver. Answers the session
// and the means to stop it; `stop` returns once the program has ended, so that a restart with the same
// folders is a first start again.
export async function launch({ display, home, env = {}, args = [], executable = binary }) {
  const port = await freePort();
  const driverEnv = {
    ...process.env,
    ...home.env(),
    DISPLAY: display.display,
    QUILLBOX_AUTOMATION: '1',
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    ...env,
  };
  const driver = track(
    spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'pipe', 'pipe'], env: driverEnv }),
  );
  let driverOutput = '';
  driver.stdout.on('data', (d) => (driverOutput += d));
  driver.stderr.on('data', (d) => (driverOutput += d));
  const base = `http://127.0.0.1:${port}`;
  let programs = [];
  const log = () => (existsSync(home.logFile) ? readFileSync(home.logFile, 'utf8') : '');
  // The web view's processes too: they write their caches into the run's folders until they end.
  // Found while the program still runs; once it has ended they belong to nobody.
  let webProcesses = [];
  const findWebProcesses = () => {
    webProcesses = [...new Set([...webProcesses, ...programs.filter(alive).flatMap(childrenOf)])];
  };
  const stop = async () => {
    programs = [...new Set([...programs, ...childrenOf(driver.pid)])];
    findWebProcesses();
    driver.kill('SIGTERM');
    await ended([driver.pid, ...programs, ...webProcesses]);
  };
  try {
    await waitFor(async () => (await request(`${base}/status`, {}, 2000)).ok, { what: 'WebKitWebDriver' });
    // WebKitWebDriver waits for ever for a program that ended before it connected: a session that has
    // had no live program for two seconds is given up, as is one that takes a minute.
    const abandon = new AbortController();
    const started = Date.now();
    let lastAlive = started;
    const watch = setInterval(() => {
      const children = childrenOf(driver.pid).filter(alive);
      programs = [...new Set([...programs, ...children])];
      if (children.length > 0) lastAlive = Date.now();
      if (Date.now() - lastAlive > 2000) abandon.abort(new Error('the program ended before WebKitWebDriver reached it'));
      if (Date.now() - started > 60000) abandon.abort(new Error('no WebDriver session within 60 s'));
    }, 100);
    let response;
    try {
      response = await fetch(`${base}/session`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: executable, args } } },
        }),
        signal: abandon.signal,
      });
    } finally {
      clearInterval(watch);
    }
    const created = await response.json();
    if (!response.ok) throw new Error(`no WebDriver session: ${JSON.stringify(created)}`);
    programs = childrenOf(driver.pid);
    for (const pid of programs) spawned.add(pid);
    const session = new WebDriverSession(base, created.value.sessionId);
    // The page is ready when its bridge object exists and the document has loaded.
    await waitFor(
      () => session.execute('return !!window.__QUILLBOX_HOST__ && document.readyState === "complete";'),
      { what: 'the page' },
    );
    return {
      session,
      driverOutput: () => driverOutput,
      log,
      // The pid of the program's live page process (the web engine's WebKitWebProcess), recorded as
      // ours so that a test may signal it; null while it has none.
      pageProcess() {
        findWebProcesses();
        return webProcesses.filter(alive).find((pid) => commOf(pid) === 'WebKitWebProces') ?? null;
      },
      async stop() {
        findWebProcesses();
        try {
          await request(`${base}/session/${session.id}`, { method: 'DELETE' }, 10000);
        } catch {
          // the program may already be gone
        }
        await stop();
      },
    };
  } catch (error) {
    await stop();
    error.message += `\n--- WebKitWebDriver:\n${driverOutput}\n--- program log:\n${log()}`;
    throw error;
  }
}

/**
 * A display, a home (`prepare(home, display)` fills it or starts programs on the display first) and the
 * program started plainly in them, all ended with the test `t`.
 */
export async function plainProgram(t, { prepare, args = [], env = {} } = {}) {
  let program;
  const { display, home } = await displayAndHome(t, { stopFirst: () => program?.stop() });
  await prepare?.(home, display);
  program = startPlain({ display, home, args, env });
  return { display, home, program };
}

// Starts the program directly (no WebDriver), for start-up and second-start tests: `executable` (by
// default the build's; a bare name is looked up on the PATH of the environment) in the run's folders,
// on top of `environment` (by default this process's).
export function startPlain({ display, home, env = {}, args = [], executable = binary, environment = process.env }) {
  const child = track(
    spawn(executable, args, {
      env: { ...environment, ...home.env(), DISPLAY: display.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    }),
  );
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolveExit) => child.on('exit', (code, signal) => resolveExit({ code, signal })));
  // Once its output is read whole too: 'exit' may come before the last of it.
  const closed = new Promise((resolveClose) => child.on('close', (code, signal) => resolveClose({ code, signal })));
  return {
    child,
    exited,
    closed,
    stdout: () => stdout,
    stderr: () => stderr,
    log: () => (existsSync(home.logFile) ? readFileSync(home.logFile, 'utf8') : ''),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await ended([child.pid]);
      await exited;
    },
  };
}

// Runs an X client (xdotool, xclip, import) on the display and answers its output.
export function x(display, command, args, { input } = {}) {
  const result = spawnSync(command, args, {
    env: { ...process.env, DISPLAY: display.display },
    input,
    encoding: input instanceof Buffer ? 'buffer' : 'utf8',
    timeout: 10000,
  });
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(' ')} failed: ${result.stderr}`);
  }
  return result.stdout;
}

// The id of the visible Quillbox window, or '' while none is shown.
export function visibleQuillbox(display) {
  try {
    const ids = x(display, 'xdotool', ['search', '--onlyvisible', '--name', '^Quillbox$']).trim().split('\n');
    // The search ignores case, and a plain tray's icon window is named "quillbox".
    return ids.find((id) => x(display, 'xdotool', ['getwindowname', id]).trim() === 'Quillbox') ?? '';
  } catch {
    return '';
  }
}

// How many lines of the log end with the line.
export const countLines = (log, line) => log.split('\n').filter((l) => l.endsWith(line)).length;

export function screenshot(display, file) {
  x(display, 'import', ['-window', 'root', file]);
  return file;
}

// Inside a suite: starts the program on a display of its own before the suite's tests and stops it
// after them. The answer's display, home, program and page are set once it runs. `prepare` may write
// files into the run's folders first and answer more environment for the program.
export function runningProgram({ windowManager = true, args = [], env = {}, prepare, executable = binary } = {}) {
  const run = {};
  before(async () => {
    run.display = await startDisplay({ windowManager });
    run.home = makeHome();
    const prepared = prepare ? await prepare(run.home) : {};
    run.program = await launch({ display: run.display, home: run.home, args, env: { ...env, ...prepared }, executable });
    run.page = run.program.session;
  });
  after(async () => {
    await run.program?.stop();
    await run.display?.stop();
    run.home?.remove();
  });
  return run;
}
