// The web engine's page process, ended or stopped under a running program: a page process killed
// (as the kernel's OOM killer does) is noticed, logged and replaced, the user is told once that the
// history before it was lost, and alt+v, the capture and the pins work again; a page process stopped
// a while and continued leaves a program that answers throughout and works on. PAGE_PROCESS_ROUNDS
// rounds of each (10); PAGE_STOP_MS how long each stop lasts (5000; 30000 tried by hand).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { readFileSync, writeFileSync } from 'node:fs';
import { childrenOf, commOf, countLines, displayAndHome, launch, plainProgram, signalOwnProcess, startPlain, visibleQuillbox, waitFor, x } from './harness.mjs';
import { copyAndPin, copyToClipboard, entryIdWithText, pinnedIds, pressHotKey, seedStoreFile, storedState, windowIs } from './support.mjs';

const ROUNDS = Number(process.env.PAGE_PROCESS_ROUNDS ?? 10);
const STOP_MS = Number(process.env.PAGE_STOP_MS ?? 5000);
const HISTORY = 'session-clipboard-store';
const READY = '[APP_INIT] Application initialization complete';
const ENDED = /\[WINDOW\] The page process of window main ended \(([^)]*)\)/g;
const DIALOG_LINE = '[DIALOG] Scripted message dialog: ';
const ENDED_LINE = '[WINDOW] The page process of window main ended';
const ADDED = '[CLIPBOARD_EVENTS] Added clipboard entry: ';
const RELOADED_TITLE = 'The window was reloaded';

const pinned = (text, index = 0) => ({ id: `seeded-${index}`, timestamp: 1_000 + index, content: text, contentType: 'text', pinned: true, obscured: false, metadata: {} });

// The program on a display and in a home of its own, with a pinned entry stored before it started
// and its dialogs answered by script (each logged).
async function startedProgram(t, seededPin) {
  let program;
  const { display, home } = await displayAndHome(t, { windowManager: false, stopFirst: () => program?.stop() });
  seedStoreFile(home, { [HISTORY]: { state: { entries: [pinned(seededPin)] }, version: 0 } });
  const dialogs = join(home.root, 'dialogs.json');
  writeFileSync(dialogs, '{}');
  program = await launch({ display, home, env: { QUILLBOX_DIALOG_SCRIPT: dialogs } });
  await waitLong(() => countLines(program.log(), READY) === 1, { what: 'the page start-up', timeoutMs: 60000 });
  await program.session.invoke('set_polling_interval', { intervalMs: 100 });
  return { display, home, program };
}

// A busy machine (load 30 and more) takes its time over each step.
const waitLong = (check, options) => waitFor(check, { timeoutMs: 30000, ...options });

const tail = (program) => () => program.log().split('\n').slice(-30).join('\n');

// alt+v hides and shows the window, whose page then draws the history with every pin in it; a copy
// becomes an entry, pinned and stored. Answers the new pin's text.
async function worksAgain({ display, home, program }, pins, label) {
  if (visibleQuillbox(display)) {
    await pressHotKey(display, program, windowIs(display, false), { what: `${label}: the window to hide`, explain: tail(program) });
  }
  await pressHotKey(display, program, windowIs(display, true), { what: `${label}: the window to show`, explain: tail(program) });
  for (const text of pins) {
    await waitLong(async () => {
      const id = await entryIdWithText(program.session, text);
      return id !== null && (await pinnedIds(program.session)).includes(id);
    }, { what: `${label}: "${text}" pinned in the window`, timeoutMs: 30000, explain: tail(program) });
  }
  const text = `copied after ${label}`;
  await copyAndPin(display, program.session, text, { timeoutMs: 30000 });
  // On disk before the next round: what the page has not written yet dies with it.
  await waitLong(() => storedState(home, HISTORY)?.entries.some((entry) => entry.content === text && entry.pinned), {
    what: `${label}: the new pin in the store file`,
  });
  return text;
}

// The WebDriver session ends with the page process it drove: the program is started plainly here, and
// seen through the X server, its log and its store file.
test(`a page process killed is replaced, says so once, and the program works again (${ROUNDS} rounds)`, async (t) => {
  const seeded = ['pinned before the start', 'pinned too'];
  const { display, home, program } = await plainProgram(t, {
    prepare: (home) => seedStoreFile(home, { [HISTORY]: { state: { entries: seeded.map(pinned) }, version: 0 } }),
  });
  const explain = tail(program);
  await waitLong(() => countLines(program.log(), READY) === 1, { what: 'the page start-up', timeoutMs: 60000, explain });
  const pageProcess = () => childrenOf(program.child.pid).find((pid) => commOf(pid) === 'WebKitWebProces') ?? null;
  // The notice windows shown (xdotool fails when it finds none).
  const noticeWindows = () => {
    try {
      return x(display, 'xdotool', ['search', '--onlyvisible', '--name', `^${RELOADED_TITLE}$`]).trim().split('\n').filter(Boolean);
    } catch {
      return [];
    }
  };
  const notices = () => noticeWindows().length;
  const reloads = [];
  for (let round = 0; round < ROUNDS; round++) {
    const label = `kill ${round + 1}`;
    const page = pageProcess();
    assert.ok(page && signalOwnProcess(page, 'SIGKILL'), `${label}: the page process to kill`);
    const killedAt = Date.now();
    await waitLong(() => [...program.log().matchAll(ENDED)].length === round + 1, { what: `${label}: the end logged`, explain });
    await waitLong(() => countLines(program.log(), READY) === round + 2, { what: `${label}: the new page`, timeoutMs: 60000, explain });
    reloads.push(Date.now() - killedAt);
    const log = program.log().slice(program.log().lastIndexOf(ENDED_LINE));
    assert.match(log, new RegExp(`Hydration complete - ${seeded.length} pinned entries`), `${label}: the pins loaded again`);
    assert.notEqual(pageProcess(), page, `${label}: a new page process`);
    // Told once, in a dialog over the window; answered, it closes.
    // Counted in the search that found it: a second search just after came back empty once at load 30.
    const found = await waitLong(() => {
      const windows = noticeWindows();
      return windows.length > 0 ? windows : null;
    }, { what: `${label}: the notice`, explain });
    assert.equal(found.length, 1, `${label}: one notice`);
    const [notice] = found;
    x(display, 'xdotool', ['windowactivate', '--sync', notice, 'key', 'Return']);
    await waitLong(() => notices() === 0, { what: `${label}: the notice to close` });

    // alt+v hides and shows a window whose page is drawn.
    for (const shown of [false, true]) {
      await pressHotKey(display, program, windowIs(display, shown), { what: `${label}: the window ${shown ? 'shown' : 'hidden'}`, explain });
    }
    const shot = join(home.root, `round-${round}.png`);
    await waitLong(() => {
      x(display, 'import', ['-window', visibleQuillbox(display), shot]);
      return Number(x(display, 'convert', [shot, '-format', '%k', 'info:'])) > 50;
    }, { what: `${label}: the page drawn in the window` });
    // A copy becomes an entry of the new page, and the pins are still what it stores.
    const entriesAdded = () => program.log().split('\n').filter((line) => line.includes(ADDED)).length;
    const added = entriesAdded();
    copyToClipboard(display, `copied after ${label}`);
    await waitLong(() => entriesAdded() > added, {
      what: `${label}: the copy taken as an entry`,
      explain,
    });
    const stored = storedState(home, HISTORY).entries.map((entry) => entry.content);
    assert.deepEqual(stored.filter((content) => seeded.includes(content)).sort(), [...seeded].sort(), `${label}: the pins stored`);
  }
  const reasons = new Set([...program.log().matchAll(ENDED)].map((m) => m[1]));
  assert.deepEqual([...reasons], ['it crashed or was killed']);
  t.diagnostic(`kill to ready: ${reloads.join(', ')} ms`);
});

test(`a page process stopped ${STOP_MS} ms and continued leaves a program that answers and works on (${ROUNDS} rounds)`, async (t) => {
  const run = await startedProgram(t, 'pinned before the start');
  const { display, program } = run;
  const pins = ['pinned before the start'];
  for (let round = 0; round < ROUNDS; round++) {
    const label = `stop ${round + 1}`;
    const page = program.pageProcess();
    assert.ok(page && signalOwnProcess(page, 'SIGSTOP'), `${label}: the page process to stop`);
    try {
      const stoppedAt = Date.now();
      // The host answers meanwhile: alt+v hides and shows the window, a copy is taken from the clipboard.
      for (const shown of [false, true]) {
        await pressHotKey(display, program, windowIs(display, shown), { what: `${label}: the window ${shown ? 'shown' : 'hidden'} while stopped`, explain: tail(program) });
      }
      copyToClipboard(display, `copied while stopped ${round + 1}`);
      await waitFor(() => Date.now() - stoppedAt >= STOP_MS, { what: `${label}: the stop to last`, timeoutMs: STOP_MS + 1000 });
    } finally {
      signalOwnProcess(page, 'SIGCONT');
    }
    // The copy made while the page was stopped reaches it.
    await waitLong(async () => (await entryIdWithText(program.session, `copied while stopped ${round + 1}`)) !== null, {
      what: `${label}: the copy made while stopped`,
      timeoutMs: 30000,
      explain: tail(program),
    });
    pins.push(await worksAgain(run, pins, label));
  }
  assert.equal([...program.log().matchAll(ENDED)].length, 0, 'no page process ended');
});

// Page processes killed as they start, as an OOM killer in a small cgroup kills them: the web engine
// ended the whole program when a new page process ended before it had reported itself to it.
const GIVEN_UP = '[WINDOW] The page process of window main ended 5 times in a row before its page had loaded';
const GIVEN_UP_TITLE = 'The window stopped';
const BROUGHT_BACK = '[WINDOW] The page of window main is loaded again: the window was asked for';
const CHANGED = 'Clipboard changed! Emitting event';
const INITIAL = /\[CLIPBOARD_EVENTS\] Added initial clipboard entry: (\S+)/;
const ADDED_ID = /\[CLIPBOARD_EVENTS\] Added clipboard entry: (\S+) \(text\)/g;
const NOT_SHOWN_TWICE = `[DIALOG] "${RELOADED_TITLE}" is already open: not shown twice`;

// The program started plainly with pins stored, ready; answers it with the means to find and kill its
// page processes and count its notice windows.
async function programWithPins(t, seeded) {
  const run = await plainProgram(t, {
    prepare: (home) => seedStoreFile(home, { [HISTORY]: { state: { entries: seeded.map(pinned) }, version: 0 } }),
  });
  const { display, program } = run;
  await waitLong(() => countLines(program.log(), READY) === 1, { what: 'the page start-up', timeoutMs: 60000, explain: tail(program) });
  const pageProcess = () => childrenOf(program.child.pid).find((pid) => commOf(pid) === 'WebKitWebProces') ?? null;
  const windowsNamed = (title) => {
    try {
      return x(display, 'xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).trim().split('\n').filter(Boolean);
    } catch {
      return [];
    }
  };
  // Kills each new page process `delayMs(n)` after it is first seen (n counts from 0), `count` of
  // them, or until `stop()`; answers how many it killed.
  const killNew = async (known, count, delayMs, stop = () => false) => {
    let killed = 0;
    const done = () => stop() || !alive(program);
    while (killed < count && !done()) {
      const fresh = await waitLong(() => {
        if (done()) return 'stop';
        const pid = pageProcess();
        return pid && !known.includes(pid) ? pid : null;
      }, { what: `new page process ${killed + 1}`, intervalMs: 2, explain: tail(program) });
      if (fresh === 'stop') break;
      known.push(fresh);
      const wait = delayMs(killed);
      if (wait > 0) await new Promise((done) => setTimeout(done, wait));
      assert.ok(signalOwnProcess(fresh, 'SIGKILL'), `new page process ${killed + 1} killed`);
      killed++;
    }
    return killed;
  };
  return { ...run, pageProcess, windowsNamed, killNew };
}

const alive = (program) => program.child.exitCode === null && program.child.signalCode === null;
const REPORTED_IN_PLACE = /\[WINDOW\] The web engine's (page|network) process ended before it reported itself: reported in its place/g;
const engineAbort = (program) => /readPIDFromPeer|SIGTRAP/.test(program.stderr() + program.log());

// alt+v hides and shows the window: the host answers.
async function windowAnswers(display, program, label) {
  for (const shown of [false, true]) {
    if (!!visibleQuillbox(display) === shown) continue;
    await pressHotKey(display, program, windowIs(display, shown), { what: `${label}: the window ${shown ? 'shown' : 'hidden'}`, explain: tail(program) });
  }
}

test('each new page process killed at once: the program lives, gives the page up after five ends in a row and says so once', async (t) => {
  const seeded = ['pinned before the start', 'pinned too'];
  const { display, home, program, pageProcess, windowsNamed, killNew } = await programWithPins(t, seeded);
  const first = pageProcess();
  assert.ok(first && signalOwnProcess(first, 'SIGKILL'), 'the page process to kill');
  const firstKillAt = Date.now();
  const known = [first];
  const killed = await killNew(known, 10, () => 0, () => program.log().includes(GIVEN_UP) || !alive(program));
  assert.ok(alive(program), `the program lives (${killed} new page processes killed)\n${tail(program)()}`);
  assert.ok(!engineAbort(program), 'no abort of the web engine');
  await waitLong(() => program.log().includes(GIVEN_UP), { what: 'the page given up', explain: tail(program) });
  t.diagnostic(`first kill to the page given up: ${Date.now() - firstKillAt} ms`);
  assert.equal([...program.log().matchAll(ENDED)].length, 5, 'five ends');
  assert.equal(killed, 4, 'four new page processes killed');
  // Told once, over the window; answered, it closes.
  const found = await waitLong(() => {
    const windows = windowsNamed(GIVEN_UP_TITLE);
    return windows.length > 0 ? windows : null;
  }, { what: 'the notice that the page is given up', explain: tail(program) });
  assert.equal(found.length, 1, 'one notice');
  // Given up is given up: no page process comes while the longest wait passes twice.
  const givenUpAt = Date.now();
  await waitFor(() => pageProcess() !== null || Date.now() - givenUpAt > 8000, { what: 'the quiet after the page was given up', timeoutMs: 10000 });
  assert.equal(pageProcess(), null, 'no page process started after the page was given up');
  assert.equal(windowsNamed(RELOADED_TITLE).length, 0, 'no reloaded notice without a page');
  x(display, 'xdotool', ['windowactivate', '--sync', found[0], 'key', 'Return']);
  await waitLong(() => windowsNamed(GIVEN_UP_TITLE).length === 0, { what: 'the notice to close' });
  // Copies made while the page is away, each seen by the watcher.
  const away = ['copied while away 1', 'copied while away 2', 'copied while away 3'];
  for (const text of away) {
    const seen = countLines(program.log(), CHANGED);
    copyToClipboard(display, text);
    await waitLong(() => countLines(program.log(), CHANGED) > seen, { what: `"${text}" seen by the watcher`, explain: tail(program) });
  }
  // Asked for by alt+v, the window brings the page back, and the copies made meanwhile reach it, in order.
  await windowAnswers(display, program, 'given up');
  assert.ok(program.log().includes(BROUGHT_BACK), 'brought back by the window asked for');
  // A link that comes before the new page listens waits for it.
  const link = 'quillbox://nowhere/while-away';
  const second = startPlain({ display, home, args: [link] });
  assert.equal((await second.exited).code, 0, `the start with a link taken\n${second.stderr()}`);
  await waitLong(() => countLines(program.log(), READY) === 2, { what: 'the page back after alt+v', timeoutMs: 60000, explain: tail(program) });
  // The new page reads the clipboard as it is (the last copy), then takes each copy in order: the
  // first two as new entries, the last as the entry it already has, moved up.
  const back = () => program.log().slice(program.log().lastIndexOf(BROUGHT_BACK));
  const initial = await waitLong(() => back().match(INITIAL)?.[1] ?? null, { what: "the new page's first read", explain: tail(program) });
  const taken = await waitLong(() => {
    const ids = [...back().matchAll(ADDED_ID)].map((m) => m[1]);
    return ids.length >= away.length ? ids : null;
  }, { what: 'the copies made while away taken by the page', explain: tail(program) });
  assert.equal(taken.length, away.length, 'one capture per copy made while away');
  assert.equal(new Set([...taken.slice(0, -1), initial]).size, away.length, 'the earlier copies are entries of their own');
  assert.equal(taken.at(-1), initial, 'the last copy is the current entry');
  await waitLong(() => back().includes(`[DEEP_LINK] Received deep link event: ${link}`), { what: 'the link that came meanwhile', explain: tail(program) });
  const stored = storedState(home, HISTORY).entries.map((entry) => entry.content);
  assert.deepEqual(stored.filter((content) => seeded.includes(content)).sort(), [...seeded].sort(), 'the pins stored');
  assert.equal(program.log().split(GIVEN_UP).length - 1, 1, 'given up once');
});

test('new page processes killed 30-200 ms after their start: the program lives and the page comes back, told once', async (t) => {
  const seeded = ['pinned before the start', 'pinned too'];
  const { display, program, pageProcess, windowsNamed, killNew } = await programWithPins(t, seeded);
  // With the running one, four ends in a row: one fewer than the page is given up at.
  const delays = [30, 200, 90];
  const page = pageProcess();
  assert.ok(page && signalOwnProcess(page, 'SIGKILL'), 'the page process to kill');
  const killedAt = Date.now();
  const killed = await killNew([page], delays.length, (n) => delays[n]);
  assert.ok(alive(program) && !engineAbort(program), `the program lives (${killed} new page processes killed)\n${tail(program)()}`);
  // The next one lives: the page is there again, with its pins.
  await waitLong(() => countLines(program.log(), READY) === 2, { what: 'the page back', timeoutMs: 60000, explain: tail(program) });
  t.diagnostic(`first kill to the page back: ${Date.now() - killedAt} ms`);
  assert.ok(alive(program) && !engineAbort(program), 'the program lives on');
  const log = program.log().slice(program.log().lastIndexOf(ENDED_LINE));
  assert.match(log, new RegExp(`Hydration complete - ${seeded.length} pinned entries`), 'the pins loaded again');
  assert.equal([...program.log().matchAll(ENDED)].length, 1 + delays.length, 'each end logged');
  // A burst of ends is told once.
  const found = await waitLong(() => {
    const windows = windowsNamed(RELOADED_TITLE);
    return windows.length > 0 ? windows : null;
  }, { what: 'the notice', explain: tail(program) });
  assert.equal(found.length, 1, 'one notice');
  // The page ends again while its notice is open: the next page's notice is the same one, not a second.
  const shown = pageProcess();
  assert.ok(shown && signalOwnProcess(shown, 'SIGKILL'), 'the page process under the notice to kill');
  await waitLong(() => countLines(program.log(), READY) === 3, { what: 'the page back again', timeoutMs: 60000, explain: tail(program) });
  const second = await waitLong(() => {
    if (program.log().includes(NOT_SHOWN_TWICE)) return windowsNamed(RELOADED_TITLE);
    const windows = windowsNamed(RELOADED_TITLE);
    return windows.length > 1 ? windows : null;
  }, { what: "the next page's notice", explain: tail(program) });
  assert.deepEqual(second, found, 'still the one notice');
  x(display, 'xdotool', ['windowactivate', '--sync', found[0], 'key', 'Return']);
  await waitLong(() => windowsNamed(RELOADED_TITLE).length === 0, { what: 'the notice to close' });
  await windowAnswers(display, program, 'back');
  // A copy becomes an entry of the new page.
  const added = program.log().split('\n').filter((line) => line.includes(ADDED)).length;
  copyToClipboard(display, 'copied after the burst');
  await waitLong(() => program.log().split('\n').filter((line) => line.includes(ADDED)).length > added, {
    what: 'the copy taken as an entry',
    explain: tail(program),
  });
});

// The processes under the program, its children first (each recorded as ours): a sandboxed page
// process is a grandchild, under bubblewrap.
const parentOf = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return null;
  }
};
function descendantsOf(pid) {
  const found = [];
  for (let queue = [pid]; queue.length > 0;) {
    const children = childrenOf(queue.shift());
    found.push(...children);
    queue.push(...children);
  }
  return found;
}

// The processes under `pid`, from the kernel's lists of children of each main thread (the engine
// starts its processes from the program's main thread): read quickly enough to catch a process
// between its start and its first message.
function quickDescendants(pid) {
  const found = [];
  for (let queue = [pid]; queue.length > 0;) {
    const parent = queue.shift();
    let text = '';
    try {
      text = readFileSync(`/proc/${parent}/task/${parent}/children`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    for (const child of text.split(' ').filter(Boolean).map(Number)) {
      found.push(child);
      queue.push(child);
    }
  }
  return found;
}

// Kills the first process named `comm` under the program that is not `known`, as soon as it is
// seen (a process of the program's own tree: the pid was just read as its descendant). Answers its
// pid, 'ended' when the program ended first, or null after 30 s.
async function killAsItAppears(program, comm, known) {
  for (const until = Date.now() + 30000; Date.now() < until;) {
    if (!alive(program)) return 'ended';
    for (const pid of quickDescendants(program.child.pid)) {
      if (known.includes(pid) || commOf(pid) !== comm) continue;
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // ended by itself meanwhile
      }
      return pid;
    }
    await new Promise((next) => setImmediate(next));
  }
  return null;
}

// A fresh helper process of the web engine killed as it appears, before it reports itself to the
// engine: the network process (after the running one and the page process were killed, so that the
// page's reload starts a new one), and a page process in the engine's own sandbox.
for (const row of [
  { name: 'a new network process', process: 'network', env: {}, comm: 'WebKitNetworkPr', first: ['WebKitNetworkPr', 'WebKitWebProces'] },
  { name: 'a new sandboxed page process', process: 'page', env: { WEBKIT_FORCE_SANDBOX: '1' }, comm: 'WebKitWebProces', first: ['WebKitWebProces'] },
]) {
  test(`${row.name} killed at once, before it reports itself: the program lives and the page comes back`, async (t) => {
    const seeded = ['pinned before the start'];
    const run = await plainProgram(t, {
      env: row.env,
      prepare: (home) => seedStoreFile(home, { [HISTORY]: { state: { entries: seeded.map(pinned) }, version: 0 } }),
    });
    const { display, program } = run;
    await waitLong(() => countLines(program.log(), READY) === 1, { what: 'the page start-up', timeoutMs: 60000, explain: tail(program) });
    const named = (comm) => descendantsOf(program.child.pid).filter((pid) => commOf(pid) === comm);
    if (row.env.WEBKIT_FORCE_SANDBOX) {
      const page = named('WebKitWebProces')[0];
      assert.ok(page && commOf(parentOf(page)) === 'bwrap', 'the page process runs under bubblewrap');
    }
    const known = named(row.comm);
    for (const comm of row.first) {
      const [pid] = named(comm);
      assert.ok(pid && signalOwnProcess(pid, 'SIGKILL'), `the running ${comm} to kill`);
    }
    // Each fresh one killed as it is seen, until one was killed before it reported itself (the kill
    // can come too late on a quiet machine), three at most: with the first ends, fewer than give the page up.
    const inPlace = () => [...program.log().matchAll(REPORTED_IN_PLACE)].filter((m) => m[1] === row.process).length;
    for (let fresh = 1; fresh <= 3 && inPlace() === 0; fresh++) {
      const pid = await killAsItAppears(program, row.comm, known);
      assert.notEqual(pid, 'ended', `the program lives until ${row.name} starts\n${tail(program)()}`);
      assert.ok(pid, `${row.name} (${fresh}) seen and killed`);
      known.push(pid);
      const ends = [...program.log().matchAll(ENDED)].length;
      // Its end is seen: reported in its place, or the page's reload goes on (the page's end logged).
      await waitLong(() => !alive(program) || inPlace() > 0 || [...program.log().matchAll(ENDED)].length > ends || countLines(program.log(), READY) >= 2,
        { what: `the end of ${row.name} (${fresh})`, explain: tail(program) });
      if (countLines(program.log(), READY) >= 2) break;
    }
    await waitLong(() => !alive(program) || countLines(program.log(), READY) === 2, { what: 'the page back', timeoutMs: 60000, explain: tail(program) });
    t.diagnostic(`killed before they reported: ${inPlace()}`);
    assert.ok(alive(program) && !engineAbort(program), `the program lives\n${tail(program)()}`);
    assert.ok(inPlace() > 0, `a ${row.process} process that ended unreported was reported in its place`);
    const log = program.log().slice(program.log().lastIndexOf(ENDED_LINE));
    assert.match(log, new RegExp(`Hydration complete - ${seeded.length} pinned entries`), 'the pins loaded again');
    await windowAnswers(display, program, 'back');
    const entriesAdded = () => program.log().split('\n').filter((line) => line.includes(ADDED)).length;
    const added = entriesAdded();
    copyToClipboard(display, `copied after ${row.name}`);
    await waitLong(() => entriesAdded() > added, { what: 'the copy taken as an entry', explain: tail(program) });
  });
}
