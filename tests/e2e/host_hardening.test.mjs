// The host against damaged state and a hostile neighbourhood: a window-state file asking for a huge or
// lost window, sign-in links in the process arguments, a runtime folder that is not the user's own,
// and the signals a session's end sends.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { identifier, plainProgram, startPlain, visibleQuillbox, waitFor, x } from './harness.mjs';

const started = (program) => program.log().includes('[SHORTCUT] ✅ Successfully registered alt+v');

async function withProgram(t, { prepare, args = [] } = {}) {
  const { display, home, program } = await plainProgram(t, { prepare, args });
  await waitFor(() => started(program), {
    what: 'the program to start',
    timeoutMs: 20000,
    explain: () => `${program.stderr()}\n${program.log()}`,
  });
  return { display, home, program };
}

function geometry(display, id) {
  const text = x(display, 'xdotool', ['getwindowgeometry', '--shell', id]);
  return Object.fromEntries(
    text
      .trim()
      .split('\n')
      .map((line) => line.split('='))
      .map(([key, value]) => [key, Number(value)]),
  );
}

describe('a restored window state', () => {
  const cases = [
    ['the largest size a record holds', { x: 0, y: 0, width: 2147483647, height: 2147483647 }],
    ['larger than the screen', { x: 10, y: 10, width: 40000, height: 40000 }],
    ['a negative position', { x: -5000, y: -3000, width: 800, height: 600 }],
    ['off the screen', { x: 90000, y: 70000, width: 800, height: 600 }],
  ];
  for (const [what, record] of cases) {
    it(`${what}: the window stays on the screen and the program answers`, async (t) => {
      const { display, program } = await withProgram(t, {
        prepare: (home) => {
          mkdirSync(home.configDir, { recursive: true });
          writeFileSync(join(home.configDir, '.window-state.json'), JSON.stringify({ main: { ...record, visible: true } }));
        },
      });
      const id = await waitFor(() => visibleQuillbox(display), { what: 'the Quillbox window' });
      const g = geometry(display, id);
      assert.ok(g.WIDTH >= 370 && g.WIDTH <= 1280 && g.HEIGHT >= 370 && g.HEIGHT <= 800, JSON.stringify(g));
      assert.ok(g.X >= 0 && g.Y >= 0 && g.X + g.WIDTH <= 1280 + 50 && g.Y + g.HEIGHT <= 800 + 50, JSON.stringify(g));
      // The X server still answers, and so does the program: a toggle hides the window.
      x(display, 'xdotool', ['key', 'alt+v']);
      await waitFor(() => visibleQuillbox(display) === '', { what: 'the toggle to hide the window' });
      assert.match(program.log(), /Window state restored during startup/);
    });
  }
});

describe('a sign-in link given on the command line', () => {
  it('leaves no token in the process arguments once read', async (t) => {
    const link = 'quillbox://auth/callback#access_token=TOKEN1&refresh_token=TOKEN2';
    const confirm = 'Quillbox://auth/confirm?token_hash=TOKEN3&type=signup';
    const { program } = await withProgram(t, { args: [link, confirm, '--other'] });
    const cmdline = readFileSync(`/proc/${program.child.pid}/cmdline`, 'latin1');
    assert.doesNotMatch(cmdline, /TOKEN/, JSON.stringify(cmdline));
    const args = cmdline.split('\0').filter(Boolean);
    assert.ok(args.includes('quillbox://auth/callback'), JSON.stringify(args));
    assert.ok(args.includes('Quillbox://auth/confirm'), JSON.stringify(args));
    assert.ok(args.includes('--other'));
  });
});

describe('a runtime folder that is not the user\'s own and closed', () => {
  it('carries nothing of the hand-over: a later start still reaches the running program', async (t) => {
    const folder = (home) => join(home.XDG_RUNTIME_DIR, identifier);
    const { display, home, program } = await withProgram(t, {
      prepare: (home) => {
        mkdirSync(folder(home), { recursive: true });
        chmodSync(folder(home), 0o777);
      },
    });
    assert.doesNotMatch(program.log(), /\[SINGLE_INSTANCE\]/);
    await waitFor(() => visibleQuillbox(display), { what: 'the Quillbox window' });
    const second = startPlain({ display, home, args: ['quillbox://auth/callback#access_token=TOKEN'] });
    t.after(() => second.stop());
    const { code } = await second.exited;
    assert.equal(code, 0, second.stderr());
    await waitFor(() => program.log().includes('App already running. Bringing main window to front.'), {
      what: 'the running program to take the later start',
    });
    assert.deepEqual(readdirSync(folder(home)).filter((name) => name.startsWith('instance')), [], 'nothing of the hand-over in the open folder');
  });
});

describe('a termination signal', () => {
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    it(`${signal} ends the program as Quit does, with exit code 0`, async (t) => {
      const { program } = await withProgram(t);
      program.child.kill(signal);
      const { code, signal: killedBy } = await program.exited;
      assert.equal(killedBy, null, 'ended by its own exit, not by the signal');
      assert.equal(code, 0);
      assert.match(program.log(), new RegExp(`\\[APP\\] ${signal} received - exiting application`));
      assert.match(program.log(), /\[APP\] Exit requested - allowing application to exit/);
    });
  }
});
