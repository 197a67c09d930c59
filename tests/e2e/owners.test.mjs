// Owners of the clipboard as they are out there: texts offered under every text target and in
// bytes that are not what the target says, and owners that stop answering, answer slowly and go
// away, or die in the middle of a large transfer. None may keep the next copy from being captured.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { runningProgram, track, waitFor, x } from './harness.mjs';
import { copyAsOwner, copyToClipboard, readClipboard, startSelectionOwner } from './support.mjs';

const INTERVAL_MS = 200;
const STALL_LINE = "[CLIPBOARD] The clipboard's owner stopped answering";
const REPLACED_LINE = 'held bytes that are not valid UTF-8';

const startOwner = (run, bytes, args) => startSelectionOwner(run.display, run.home.root, bytes, args);

// The texts the history shows (the first 200 characters of each), newest first.
const shownTexts = (page) =>
  page.execute('return [...document.querySelectorAll(".clipboard-entry:not(.image-entry) p")].map((p) => p.textContent);');

async function waitForText(run, text, timeoutMs) {
  await waitFor(async () => (await shownTexts(run.page)).includes(text), {
    timeoutMs,
    intervalMs: 50,
    what: `an entry "${text}"`,
    explain: () => run.program.log().split('\n').slice(-25).join('\n'),
  });
}

// The program on a display of its own, started up and polling every INTERVAL_MS, for a suite.
function startedProgram() {
  const run = runningProgram({ windowManager: false });
  before(async () => {
    await waitFor(() => run.program.log().includes('[APP_INIT] Application initialization complete'), {
      timeoutMs: 20000,
      what: 'the page start-up',
    });
    await run.page.invoke('set_polling_interval', { intervalMs: INTERVAL_MS });
  });
  return run;
}

describe('texts under every text target', () => {
  const run = startedProgram();

  const latin1 = (text) => Buffer.from(text, 'latin1');
  const cases = [
    { name: 'only TEXT', bytes: Buffer.from('offered only as TEXT'), xclip: ['-t', 'TEXT'], text: 'offered only as TEXT' },
    { name: 'only text/plain, UTF-8', bytes: Buffer.from('plain ünïcödé €'), xclip: ['-t', 'text/plain'], text: 'plain ünïcödé €' },
    { name: 'only text/plain, Latin-1', bytes: latin1('plain café'), xclip: ['-t', 'text/plain'], text: 'plain café' },
    { name: 'only STRING', bytes: latin1('string café'), xclip: ['-t', 'STRING'], text: 'string café' },
    { name: 'TEXT answered as STRING', bytes: latin1('text as string café'), owner: ['--target', 'TEXT', '--type', 'STRING'], text: 'text as string café' },
    { name: 'Latin-1 bytes as UTF8_STRING', bytes: latin1('utf8 café'), xclip: [], text: 'utf8 caf\uFFFD', replaced: true },
    { name: 'a lone 0xFF as UTF8_STRING', bytes: Buffer.from([0x61, 0xff, 0x62]), xclip: [], text: 'a\uFFFDb', replaced: true },
  ];

  for (const c of cases) {
    it(`captures a text offered as ${c.name}`, async () => {
      const replacedBefore = run.program.log().split(REPLACED_LINE).length;
      let owner = null;
      if (c.owner) owner = await startOwner(run, c.bytes, c.owner);
      else copyToClipboard(run.display, c.bytes, c.xclip);
      try {
        await waitForText(run, c.text, 10000);
      } finally {
        owner?.stop();
      }
      const replacedAfter = run.program.log().split(REPLACED_LINE).length;
      // One warning for the content, however often it is read.
      assert.equal(replacedAfter - replacedBefore, c.replaced ? 1 : 0);
    });
  }
});

describe('owners that misbehave', () => {
  const run = startedProgram();

  const FIVE_MB = Buffer.alloc(5 * 1024 * 1024, 'x');
  // The toolkit's own time-out was 30 s; the next copy must come well within the interval plus 1 s
  // of a healthy machine. The bound here leaves room for a busy one.
  const CAPTURE_BOUND_MS = 5000;
  const cases = [
    { name: 'dies after 1 MB of a 5 MB transfer', mode: 'die-after:1048576', bytes: FIVE_MB, asked: 'request UTF8_STRING' },
    { name: 'hangs after 1 MB of a 5 MB transfer', mode: 'stall-after:1048576', bytes: FIVE_MB, asked: 'request UTF8_STRING' },
    { name: 'answers slowly, then goes away', mode: 'slow-die:1500', bytes: Buffer.from('slow'), asked: 'request UTF8_STRING' },
    { name: 'never answers', mode: 'silent', bytes: Buffer.from('silent'), asked: 'request TARGETS' },
  ];

  for (const [i, c] of cases.entries()) {
    it(`captures the next copy at once after an owner that ${c.name}`, async (t) => {
      const owner = await startOwner(run, c.bytes, ['--mode', c.mode, '--chunk', '65536']);
      try {
        await waitFor(() => owner.output().includes(c.asked), { what: `the program to ask the owner (${c.asked})` });
        const healthy = `healthy copy ${i}`;
        const copiedAt = Date.now();
        copyToClipboard(run.display, healthy);
        await waitForText(run, healthy, CAPTURE_BOUND_MS);
        t.diagnostic(`captured ${Date.now() - copiedAt} ms after the copy`);
      } finally {
        owner.stop();
      }
    });
  }

  it('abandons a transfer without progress, logs it once and asks that owner no more', async (t) => {
    const linesBefore = run.program.log().split(STALL_LINE).length;
    const owner = await startOwner(run, Buffer.from('never'), ['--mode', 'silent']);
    try {
      const askedAt = Date.now();
      await waitFor(() => run.program.log().split(STALL_LINE).length > linesBefore, {
        timeoutMs: 10000,
        what: 'the stalled transfer to be abandoned',
      });
      t.diagnostic(`abandoned ${Date.now() - askedAt} ms after the owner took the clipboard`);
      // Later cycles, of the text and of the image read, do not ask it again.
      const requests = () => owner.output().split('\n').filter((line) => line.startsWith('request')).length;
      const asked = requests();
      // An absence takes a stretch of time to show: five cycles.
      await sleep(INTERVAL_MS * 5);
      copyToClipboard(run.display, 'after the silent owner');
      await waitForText(run, 'after the silent owner', CAPTURE_BOUND_MS);
      assert.equal(requests(), asked, owner.output());
      assert.equal(run.program.log().split(STALL_LINE).length - linesBefore, 1);
    } finally {
      owner.stop();
    }
  });
});

// A password manager marks a copied password with a hint target; such content is left out of the
// history and of the log, and the copies before and after it are captured as always.
describe('content its owner marks secret', () => {
  const run = startedProgram();
  const SECRET_LINE = '[CLIPBOARD_POLLER] Poll #';
  const SECRET_END = 'Clipboard content marked secret by its owner, not recorded';
  const secretLines = () => run.program.log().split('\n').filter((line) => line.includes(SECRET_LINE) && line.endsWith(SECRET_END)).length;
  const storeText = () => {
    const file = join(run.home.dataDir, 'app-store.json');
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  };

  // What is left out must not show up once a later copy has gone all the way into the history.
  async function assertLeftOut(secret, after) {
    copyToClipboard(run.display, after);
    await waitForText(run, after, 10000);
    assert.ok(!(await shownTexts(run.page)).some((text) => text.includes(secret)));
    assert.ok(!run.program.log().includes(secret), 'the log holds the secret');
    assert.ok(!storeText().includes(secret), 'the store file holds the secret');
  }

  const cases = [
    { name: 'the hint "secret"', hint: ['--hint', 'secret'], recorded: false },
    { name: 'another hint', hint: ['--hint', 'public'], recorded: true },
    { name: 'no hint', hint: [], recorded: true },
  ];
  for (const [i, c] of cases.entries()) {
    it(`${c.recorded ? 'captures' : 'leaves out'} a text offered with ${c.name}`, async () => {
      const text = `pa55-${i}-${Math.random().toString(36).slice(2)}`;
      const before = secretLines();
      const owner = await startOwner(run, Buffer.from(text), c.hint);
      try {
        if (c.recorded) {
          await waitForText(run, text, 10000);
          assert.equal(secretLines(), before);
        } else {
          await waitFor(() => secretLines() > before, { what: 'the secret content to be left out' });
          // Its text was never even asked for.
          assert.ok(!owner.output().includes('request UTF8_STRING'), owner.output());
        }
      } finally {
        owner.stop();
      }
      if (!c.recorded) await assertLeftOut(text, `after the secret ${i}`);
    });
  }

  // KeePassXC's own window marks what it copies; its command-line `clip` hands the text to xclip,
  // which marks nothing.
  it('leaves out a password copied in KeePassXC', async () => {
    const password = `kpx-${Math.random().toString(36).slice(2)}`;
    const database = join(run.home.root, 'passwords.kdbx');
    const cli = (args, input) => {
      const result = spawnSync('keepassxc-cli', args, { input, encoding: 'utf8', env: { ...process.env, HOME: run.home.root } });
      assert.equal(result.status, 0, `keepassxc-cli ${args[0]}: ${result.stderr}`);
    };
    cli(['db-create', '-p', database], 'master\nmaster\n');
    cli(['add', '-p', database, 'mail'], `master\n${password}\n`);
    // KeePassXC keeps one instance per user through a lock and a socket in its temporary folder: one
    // of its own, else a KeePassXC already running elsewhere takes the database and this one ends.
    const temporary = join(run.home.root, 'keepassxc-tmp');
    mkdirSync(temporary, { mode: 0o700 });
    const keepassxc = track(spawn('keepassxc', ['--pw-stdin', database], {
      env: { ...run.home.env(), PATH: process.env.PATH, DISPLAY: run.display.display, QT_QPA_PLATFORM: 'xcb', TMPDIR: temporary },
      stdio: ['pipe', 'ignore', 'ignore'],
    }));
    keepassxc.stdin.end('master\n');
    try {
      const window = await waitFor(() => x(run.display, 'xdotool', ['search', '--name', '^passwords.kdbx - KeePassXC$']).trim().split('\n')[0], {
        timeoutMs: 30000,
        what: 'the KeePassXC window with the database open',
      });
      const before = secretLines();
      // Ctrl+C copies the selected entry's password: into the window, through the pointer's focus.
      await waitFor(() => {
        x(run.display, 'xdotool', ['windowraise', window, 'mousemove', '--window', window, '400', '200', 'key', 'ctrl+c']);
        return secretLines() > before;
      }, { timeoutMs: 20000, intervalMs: 1000, what: 'the copied password to be left out' });
      const targets = x(run.display, 'xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS']);
      assert.match(targets, /x-kde-passwordManagerHint/);
      await assertLeftOut(password, 'after the password manager');
    } finally {
      keepassxc.kill('SIGKILL');
    }
  });
});

// Owners without an X error handler of their own die of an error of theirs, as xclip does: one that
// writes its answer into a requestor window we destroyed. No read of ours may make one die, and the
// copy that stays the clipboard's last content is recorded.
describe('owners that an X error ends', () => {
  const run = startedProgram();
  const SECRET_END = 'Clipboard content marked secret by its owner, not recorded';
  const secretLines = () => run.program.log().split('\n').filter((line) => line.endsWith(SECRET_END)).length;
  const died = (end, said) => end.code !== 0 || said.includes('BadWindow');

  // The next copy comes as the reader may still be at the secret one, or at its owner's end.
  const copiers = [
    {
      name: "the tests' owner",
      copy: async (text) => {
        const owner = await startOwner(run, Buffer.from(text), ['--x-errors', 'fatal']);
        return { ended: owner.ended, said: owner.errors, stop: owner.stop };
      },
    },
    {
      name: 'xclip',
      copy: async (text) => {
        const child = copyAsOwner(run.display, text);
        await child.owning;
        return { ended: child.ended, said: child.said, stop: () => child.kill('SIGKILL') };
      },
    },
  ];
  for (const copier of copiers) {
    it(`records a copy by ${copier.name} made at once after a secret one whose owner ended`, async () => {
      const rounds = [];
      for (let round = 0; round < 20; round++) {
        const before = secretLines();
        const secret = await startOwner(run, Buffer.from(`s3cret-${round}-${Math.random().toString(36).slice(2)}`), ['--hint', 'secret']);
        await waitFor(() => secretLines() > before, { what: 'the secret content to be left out', timeoutMs: 10000 });
        const text = `copied after a secret by ${copier.name}, round ${round}`;
        secret.stop();
        // From at once to 38 ms on: one of them meets the reader as it reads for the owner's end.
        await sleep(2 * round);
        const copy = await copier.copy(text);
        rounds.push(copy);
        await waitForText(run, text, 10000);
        assert.equal(readClipboard(run.display).text, text);
      }
      rounds.at(-1).stop();
      // Each copy ended as the next secret took the clipboard, on its own.
      const ends = await Promise.all(rounds.slice(0, -1).map((copy) => copy.ended));
      const dead = ends.map((end, i) => ({ round: i, ...end, said: rounds[i].said() })).filter((end) => died(end, end.said));
      assert.deepEqual(dead, []);
    });
  }

  it('leaves every xclip of copies 50 ms apart alive, and records the last', async () => {
    const copies = [];
    for (let i = 0; i < 30; i++) {
      const child = copyAsOwner(run.display, `paced copy ${i}`);
      await child.owning;
      copies.push(child);
      await sleep(50);
    }
    await waitForText(run, 'paced copy 29', 10000);
    assert.equal(readClipboard(run.display).text, 'paced copy 29');
    copies.at(-1).kill('SIGKILL');
    const ends = await Promise.all(copies.slice(0, -1).map((child) => child.ended));
    const dead = ends.map((end, i) => ({ copy: i, ...end, said: copies[i].said() })).filter((end) => died(end, end.said));
    assert.deepEqual(dead, []);
  });
});
