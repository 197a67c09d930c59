// Every way out (the tray's Quit, SIGTERM, exit_app) ends the program only once what the user made is
// on disk: a pin made just before the quit, in a profile whose record takes long to write, is there
// at the next start; and the window's place as it was at the quit is what the next start restores,
// with the window open, also after a quit while it was hidden.
// QUIT_ROUNDS rounds of pin-then-quit (20 when run by hand; fewer in the full suite).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, signalOwnProcess, startDisplay, visibleQuillbox, waitFor, x } from './harness.mjs';
import { clickTrayItem, copyAndPin, entryIdWithText, pinnedIds, programProcesses, seedStoreFile, startSessionBus, storedState, trayMenu } from './support.mjs';

const ROUNDS = Number(process.env.QUIT_ROUNDS ?? 3);
// One pinned text of this many MiB: each write of the record carries it.
const LARGE_MIB = Number(process.env.QUIT_LARGE_MIB ?? 40);
const HISTORY = 'session-clipboard-store';

// The three ways out, each as the user or the session takes it.
const WAYS = {
  tray: ({ bus, program }) => clickTrayItem(bus, program.menu, program.menu.items.find((item) => item.label === 'Quit')),
  SIGTERM: ({ home }) => {
    const own = programProcesses(home).find(({ comm }) => comm === 'quillbox');
    assert.ok(own && signalOwnProcess(own.pid, 'SIGTERM'), 'the program to signal');
  },
  // The page's answer may be lost as the program ends.
  exit_app: ({ program }) => void program.session.invoke('exit_app').catch(() => {}),
};

async function startProgram(display, home, bus, { tray = true } = {}) {
  const program = await launch({ display, home, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  await waitFor(() => program.log().includes('[APP_INIT] Application initialization complete'), {
    what: 'the page start-up',
    timeoutMs: 120000,
    explain: () => program.log().split('\n').slice(-20).join('\n'),
  });
  // Looked up once: the bus's other clients make each look-up slow.
  if (tray) program.menu = await waitFor(() => trayMenu(bus), { what: 'the tray menu on the bus', timeoutMs: 30000 });
  return program;
}

async function quitAndWait(way, context) {
  WAYS[way](context);
  await waitFor(() => !programProcesses(context.home).some(({ comm }) => comm === 'quillbox'), {
    what: 'the program to end',
    timeoutMs: 120000,
    explain: () => context.program.log().split('\n').filter((l) => l.includes('[QUIT]') || l.includes('[APP]')).join('\n'),
  });
}

// A display, folders and a session bus of the test's own, taken down after it with the program
// last started (`run.program`).
async function session(t, { windowManager }) {
  const run = { display: await startDisplay({ windowManager }), home: makeHome() };
  run.bus = await startSessionBus(run.home);
  t.after(async () => {
    await run.program?.stop();
    run.bus.stop();
    await run.display.stop();
    run.home.remove();
  });
  return run;
}

// Starts the program again in the run's folders: its window is shown at `place`.
async function restartsAt(run, place) {
  const program = run.program = await startProgram(run.display, run.home, run.bus);
  const again = await waitFor(() => visibleQuillbox(run.display), {
    what: 'the restarted window',
    explain: () => program.log().split('\n').filter((l) => l.includes('[WINDOW')).join('\n'),
  });
  await waitFor(() => x(run.display, 'xdotool', ['getwindowgeometry', again]).includes(`Position: ${place[0]},${place[1]}`), {
    what: `the window back at ${place}`,
    explain: () => x(run.display, 'xdotool', ['getwindowgeometry', again]),
  });
}

test(`a pin made just before the quit is on disk after it, beside a pinned text of ${LARGE_MIB} MiB (${ROUNDS} rounds)`, async (t) => {
  const run = await session(t, { windowManager: false });
  const { display, home, bus } = run;
  let program;
  const large = `large ${'0123456789abcdef'.repeat(LARGE_MIB * 65536)}`;
  seedStoreFile(home, {
    [HISTORY]: {
      state: { entries: [{ id: 'large-1', timestamp: 1_000, content: large, contentType: 'text', pinned: true, obscured: false, metadata: {} }] },
      version: 0,
    },
  });

  const ways = Object.keys(WAYS);
  const timings = [];
  for (let round = 0; round < ROUNDS; round++) {
    const way = ways[round % ways.length];
    const text = `pinned in round ${round}, quit by ${way}`;
    program = run.program = await startProgram(display, home, bus);
    // What the earlier rounds pinned came back.
    for (let earlier = 0; earlier < round; earlier++) {
      const before = `pinned in round ${earlier}, quit by ${ways[earlier % ways.length]}`;
      await waitFor(async () => {
        const id = await entryIdWithText(program.session, before);
        return id !== null && (await pinnedIds(program.session)).includes(id);
      }, { what: `round ${round}: "${before}" pinned after the restart`, timeoutMs: 30000 });
    }
    await program.session.invoke('set_polling_interval', { intervalMs: 100 });
    await copyAndPin(display, program.session, text, { timeoutMs: 30000 });
    const quitAt = Date.now();
    await quitAndWait(way, { bus, home, program });
    // This run's lines: from its start on.
    const whole = program.log();
    const log = whole.slice(whole.lastIndexOf('Starting application'));
    const last = (pattern) => [...log.matchAll(pattern)].at(-1)?.[1];
    timings.push(`${way} ${Date.now() - quitAt}ms (${last(/\[QUIT\] Quit requested: (\d+) characters/g)} characters pending, ` +
      `written in ${last(/store writes finished (\d+)ms/g)}ms)`);

    const entries = storedState(home, HISTORY).entries;
    assert.ok(entries.some((entry) => entry.content === text && entry.pinned), `round ${round} (${way}): the pin is in the store file`);
    assert.ok(entries.some((entry) => entry.content === large), `round ${round}: the large pin is still stored`);
    assert.match(log, /\[QUIT\] The page's store writes finished \d+ms after the quit request/);
    assert.doesNotMatch(log, /\[QUIT\] Ending without waiting longer/);
    await program.stop();
    program = run.program = undefined;
  }
  t.diagnostic(`quits: ${timings.join(', ')}`);
});

test('the window as it was at a quit from the tray is what the file records and the next start restores', async (t) => {
  const run = await session(t, { windowManager: true });
  const { display, home, bus } = run;
  let program;
  const file = join(home.configDir, '.window-state.json');
  program = run.program = await startProgram(display, home, bus);
  const id = await waitFor(() => visibleQuillbox(display), { what: 'the Quillbox window' });
  const position = () => x(display, 'xdotool', ['getwindowgeometry', id]).match(/Position: (\d+),(\d+)/).slice(1).map(Number);
  // A hide records the first place.
  const start = position();
  x(display, 'xdotool', ['windowmove', id, '100', '90']);
  await waitFor(() => position().join() !== start.join(), { what: 'the first move' });
  await program.session.invoke('handle_tray_toggle_window');
  await waitFor(() => visibleQuillbox(display) === '', { what: 'the window to hide' });
  const atHide = JSON.parse(readFileSync(file, 'utf8')).main;
  await program.session.invoke('handle_tray_toggle_window');
  await waitFor(() => visibleQuillbox(display) === id, { what: 'the window to show again' });

  x(display, 'xdotool', ['windowmove', id, '300', '150']);
  await waitFor(() => position()[0] !== atHide.x || position()[1] !== atHide.y, { what: 'the window to move' });
  const moved = position();
  await quitAndWait('tray', { bus, home, program });
  const atQuit = JSON.parse(readFileSync(file, 'utf8')).main;
  assert.notDeepEqual([atQuit.x, atQuit.y], [atHide.x, atHide.y], 'the quit recorded the new place');
  await program.stop();

  await restartsAt(run, moved);
});

test('a quit from the tray while the window is hidden keeps the place the hide saved', async (t) => {
  const run = await session(t, { windowManager: true });
  const { display, home, bus } = run;
  const file = join(home.configDir, '.window-state.json');
  const program = run.program = await startProgram(display, home, bus);
  const id = await waitFor(() => visibleQuillbox(display), { what: 'the Quillbox window' });
  const position = () => x(display, 'xdotool', ['getwindowgeometry', id]).match(/Position: (\d+),(\d+)/).slice(1).map(Number);
  const start = position();
  x(display, 'xdotool', ['windowmove', id, '260', '140']);
  await waitFor(() => position().join() !== start.join(), { what: 'the window to move' });
  const moved = position();
  await program.session.invoke('handle_tray_toggle_window');
  await waitFor(() => visibleQuillbox(display) === '', { what: 'the window to hide' });
  const atHide = JSON.parse(readFileSync(file, 'utf8')).main;
  assert.deepEqual([atHide.x, atHide.y], moved, 'the hide recorded the place');

  await quitAndWait('tray', { bus, home, program });
  const atQuit = JSON.parse(readFileSync(file, 'utf8')).main;
  assert.deepEqual([atQuit.x, atQuit.y, atQuit.visible], [...moved, false], 'the quit kept the place and said hidden');
  await program.stop();

  await restartsAt(run, moved);
});

// The window opens at every start, also after a quit while it was hidden, at the place its hide saved.
// The start's show and the restore of the saved state must not race: each start is checked.
test('after a quit while the window is hidden, every one of ten starts shows it at the place the hide saved', async (t) => {
  const run = await session(t, { windowManager: true });
  const { display, home, bus } = run;
  const file = join(home.configDir, '.window-state.json');
  const hiddenStarts = [];
  let place = null;
  for (let start = 0; start < 10; start++) {
    const program = run.program = await startProgram(display, home, bus, { tray: false });
    const id = await waitFor(() => visibleQuillbox(display), { what: `start ${start}: the window`, timeoutMs: 15000 }).catch(() => '');
    const position = () => x(display, 'xdotool', ['getwindowgeometry', id]).match(/Position: (\d+),(\d+)/).slice(1).map(Number);
    if (!id) {
      hiddenStarts.push(start);
    } else {
      if (place) {
        await waitFor(() => position().join() === place.join(), {
          what: `start ${start}: the window back at ${place}`,
          explain: () => x(display, 'xdotool', ['getwindowgeometry', id]),
        });
      }
      // A place of its own each round, recorded by the hide.
      const before = position();
      place = [120 + 30 * start, 60 + 10 * start];
      x(display, 'xdotool', ['windowmove', id, String(place[0]), String(place[1])]);
      await waitFor(() => position().join() !== before.join(), { what: `start ${start}: the move` });
      place = position();
      await program.session.invoke('handle_tray_toggle_window');
      await waitFor(() => visibleQuillbox(display) === '', { what: `start ${start}: the hide` });
    }
    await quitAndWait('exit_app', { bus, home, program });
    await program.stop();
    run.program = undefined;
    const saved = JSON.parse(readFileSync(file, 'utf8')).main;
    assert.deepEqual([saved.x, saved.y, saved.visible], [place?.[0], place?.[1], false], `start ${start}: the quit kept the hidden window's place`);
  }
  assert.deepEqual(hiddenStarts, [], 'the starts that left the window hidden');
});
