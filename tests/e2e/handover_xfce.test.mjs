// Quitting beside Xfce's own keepers of the clipboard, as an Xfce session runs them: xfsettingsd,
// which owns CLIPBOARD_MANAGER and takes the content of a program that ends, and xfce4-clipman,
// which keeps a history of its own (its icon in a system tray). Every quit, from the tray or by SIGTERM, with a text or an image
// of ours on the clipboard, hands the content over: both programs live on and the content reads back
// exactly. HANDOVER_ROUNDS rounds of each way and content (20 when run by hand; one in the full suite).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { randomFillSync } from 'node:crypto';
import { launch, makeHome, signalOwnProcess, startDisplay, track, waitFor } from './harness.mjs';
import { clickTrayItem, encodePng, programProcesses, readClipboard, selectionOwner, startSessionBus, trayMenu } from './support.mjs';

const ROUNDS = Number(process.env.HANDOVER_ROUNDS ?? 1);

// A photo-like image, large for the clipboard: about 1.4 MB of PNG that compresses no further.
function noiseImage() {
  const width = 800;
  const height = 600;
  const raw = randomFillSync(Buffer.alloc((width * 3 + 1) * height));
  for (let y = 0; y < height; y++) raw[y * (width * 3 + 1)] = 0;
  return encodePng(width, height, raw, 2);
}

function clipboardBytes(display, target) {
  const result = spawnSync('xclip', ['-selection', 'clipboard', '-t', target, '-o'], {
    env: { ...process.env, DISPLAY: display.display },
    maxBuffer: 64 << 20,
    timeout: 10000,
  });
  return result.status === 0 ? result.stdout : null;
}

// Started as a session starts them, on the run's bus; `exit` is set once one ends.
function startXfceProgram(name, args, env) {
  const child = track(spawn(name, args, { env, stdio: ['ignore', 'pipe', 'pipe'] }));
  const run = { name, child, output: '', exit: null };
  child.stdout.on('data', (d) => (run.output += d));
  child.stderr.on('data', (d) => (run.output += d));
  child.on('exit', (code, signal) => (run.exit = { code, signal }));
  return run;
}

const CONTENTS = {
  text: {
    async write(program, round) {
      const text = `handed over in round ${round}\n\twith a tab and 😀`;
      assert.deepEqual(await program.session.invoke('plugin:clipboard-manager|write_text', { text }), { ok: true, value: null });
      return Buffer.from(text);
    },
    read: (display) => clipboardBytes(display, 'UTF8_STRING'),
  },
  image: {
    async write(program) {
      const png = noiseImage();
      const answer = await program.session.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__QUILLBOX_HOST__.invoke('plugin:clipboard-manager|write_image', new Uint8Array(arguments[0]))
           .then(() => done('written'), (error) => done(String(error)));`,
        [[...png]],
      );
      assert.equal(answer, 'written');
      return png;
    },
    read: (display) => clipboardBytes(display, 'image/png'),
  },
};

const WAYS = {
  tray: ({ bus, menu }) => clickTrayItem(bus, menu, menu.items.find((item) => item.label === 'Quit')),
  SIGTERM: ({ home }) => {
    const own = programProcesses(home).find(({ comm }) => comm === 'quillbox');
    assert.ok(own && signalOwnProcess(own.pid, 'SIGTERM'), 'the program to signal');
  },
};

test(`quits beside xfsettingsd and xfce4-clipman hand the content over and harm neither (${ROUNDS} rounds)`, async (t) => {
  const display = await startDisplay({ windowManager: false });
  const home = makeHome();
  const bus = await startSessionBus(home);
  const env = { ...process.env, ...home.env(), DISPLAY: display.display, DBUS_SESSION_BUS_ADDRESS: bus.address, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' };
  // xfce4-clipman ends a minute after its start when no system tray has taken its icon.
  const tray = startXfceProgram('trayer', [], env);
  await waitFor(() => selectionOwner(display, '_NET_SYSTEM_TRAY_S0') > 0, { what: 'the system tray', timeoutMs: 30000 });
  const keepers = [startXfceProgram('xfsettingsd', ['--disable-wm-check'], env), startXfceProgram('xfce4-clipman', [], env)];
  let program;
  t.after(async () => {
    await program?.stop();
    for (const keeper of [...keepers, tray]) keeper.child.kill('SIGTERM');
    bus.stop();
    await display.stop();
    home.remove();
  });
  await waitFor(() => selectionOwner(display, 'CLIPBOARD_MANAGER') > 0, { what: 'xfsettingsd to own CLIPBOARD_MANAGER', timeoutMs: 30000 });

  const times = [];
  for (let round = 0; round < ROUNDS; round++) {
    for (const way of Object.keys(WAYS)) {
      for (const [kind, content] of Object.entries(CONTENTS)) {
        const what = `round ${round}, ${kind}, ${way}`;
        program = await launch({ display, home, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
        const menu = way === 'tray' ? await waitFor(() => trayMenu(bus), { what: 'the tray menu', timeoutMs: 30000 }) : null;
        const written = await content.write(program, round);
        await waitFor(() => content.read(display)?.equals(written), { what: `${what}: our content on the clipboard` });

        WAYS[way]({ bus, menu, home });
        await waitFor(() => !programProcesses(home).some(({ comm }) => comm === 'quillbox'), {
          what: `${what}: the program to end`,
          timeoutMs: 30000,
        });
        const log = program.log();
        const handed = log.match(/\[CLIPBOARD\] Handed the clipboard's content to the clipboard manager in (\d+)ms/g)?.at(-1);
        assert.ok(handed, `${what}: ${log.split('\n').filter((line) => line.includes('[CLIPBOARD]')).slice(-3).join('\n')}`);
        times.push(handed.match(/in (\d+)ms/)[1]);
        await program.stop();
        program = undefined;

        for (const keeper of keepers) assert.equal(keeper.exit, null, `${what}: ${keeper.name} ended: ${JSON.stringify(keeper.exit)}\n${keeper.output}`);
        // The keepers serve it now, byte for byte.
        await waitFor(() => content.read(display)?.equals(written), {
          what: `${what}: the content read back after the quit`,
          timeoutMs: 5000,
        });
      }
    }
  }
  // Once more after the last quit: a keeper that dies of one does so a moment later.
  await waitFor(() => selectionOwner(display, 'CLIPBOARD_MANAGER') > 0, { what: 'xfsettingsd still owning CLIPBOARD_MANAGER' });
  for (const keeper of keepers) assert.equal(keeper.exit, null, `${keeper.name} ended: ${JSON.stringify(keeper.exit)}\n${keeper.output}`);
  assert.equal(tray.exit, null, `the system tray ended: ${tray.output}`);
  t.diagnostic(`hand-over times (ms): ${times.join(' ')}`);
});
