// The stores beside damage, in the running program: whatever form an unreadable app-store.json or
// record takes, the program starts, the damage is kept byte for byte, the user is told where, and
// nothing readable is lost (a pin made then is there at the next start); stored settings are read
// within the dialog's bounds; a write that fails is shown once, until a write succeeds again.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, openSync, closeSync, ftruncateSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, startDisplay, waitFor } from './harness.mjs';
import { copyAndPin, copyToClipboard, entryIdWithText, pinnedIds, seedStoreFile, storedState, togglePin } from './support.mjs';

const STORE = 'app-store.json';
const HISTORY = 'session-clipboard-store';
const SETTINGS = 'settings-store';
const PROMPTS = 'prompts-store-v3';
const DIALOG_LINE = '[DIALOG] Scripted message dialog: ';

const pinnedEntry = (content) => ({
  id: '00000000-0000-4000-8000-000000000001',
  timestamp: 1_700_000_000_000,
  content,
  contentType: 'text',
  pinned: true,
  obscured: false,
  metadata: {},
});

// A sound store file as an earlier run wrote it, for the truncated form.
const soundFile = JSON.stringify({
  [HISTORY]: JSON.stringify({ state: { entries: [pinnedEntry('pinned before the damage')] }, version: 0 }),
  [SETTINGS]: JSON.stringify({ state: { themePreference: 'dark' }, version: 1 }),
}, null, 2);

// Each message dialog the program showed, as the scripted dialogs logged it.
const dialogsShown = (log) =>
  log.split('\n').filter((line) => line.includes(DIALOG_LINE)).map((line) => JSON.parse(line.slice(line.indexOf(DIALOG_LINE) + DIALOG_LINE.length)));

describe('stores beside damage in the running program', () => {
  let display;
  before(async () => {
    display = await startDisplay({ windowManager: false });
  });
  after(async () => {
    await display?.stop();
  });

  async function start(home) {
    const dialogs = join(home.root, 'dialogs.json');
    if (!existsSync(dialogs)) writeFileSync(dialogs, '{}');
    const program = await launch({ display, home, env: { QUILLBOX_DIALOG_SCRIPT: dialogs } });
    await waitFor(() => program.log().includes('[APP_INIT] Application initialization complete'), {
      what: 'the page start-up',
      timeoutMs: 60000,
      explain: () => program.log().split('\n').slice(-30).join('\n'),
    });
    await program.session.invoke('set_polling_interval', { intervalMs: 100 });
    return program;
  }

  // The forms of a store file that holds no store. `kept(copy)` checks the copy set aside against
  // what was put there.
  const bytes = (buffer) => ({ make: (file) => writeFileSync(file, buffer), kept: (copy) => assert.deepEqual(readFileSync(copy), buffer) });
  const fileForms = [
    { name: 'truncated', ...bytes(Buffer.from(soundFile.slice(0, Math.floor(soundFile.length / 2)))) },
    { name: 'empty', ...bytes(Buffer.alloc(0)) },
    { name: 'invalid UTF-8', ...bytes(Buffer.from([0x7b, 0x22, 0x61, 0x22, 0x3a, 0x22, 0xff, 0xfe, 0xc3, 0x22, 0x7d])) },
    { name: 'a JSON array', ...bytes(Buffer.from(`[${soundFile}]`)) },
    {
      // Sparse: 200 MB to the program, nothing on the disk. Renamed aside, it is the same file.
      name: '200 MB of NUL bytes',
      make(file) {
        const fd = openSync(file, 'w');
        ftruncateSync(fd, 200 * 1024 * 1024);
        closeSync(fd);
        this.stat = statSync(file);
      },
      kept(copy) {
        const now = statSync(copy);
        assert.deepEqual([now.ino, now.size, now.mtimeMs], [this.stat.ino, this.stat.size, this.stat.mtimeMs]);
      },
    },
    {
      name: 'a directory in its place',
      make: (file) => {
        mkdirSync(join(file, 'inside'), { recursive: true });
        writeFileSync(join(file, 'inside', 'note'), 'left here');
      },
      kept: (copy) => assert.equal(readFileSync(join(copy, 'inside', 'note'), 'utf8'), 'left here'),
    },
  ];

  for (const form of fileForms) {
    it(`an app-store.json that is ${form.name}: set aside, told, and a pin made then is there at the next start`, async () => {
      const home = makeHome();
      let program;
      try {
        mkdirSync(home.dataDir, { recursive: true });
        const file = join(home.dataDir, STORE);
        const copy = `${file}.unreadable`;
        form.make(file);

        program = await start(home);
        const told = await waitFor(() => dialogsShown(program.log()).at(0), { what: 'the dialog', explain: program.log });
        assert.equal(told.title, 'Stored data could not be read');
        assert.equal(told.kind, 'warning');
        assert.ok(told.message.includes(`It is kept unchanged as ${copy};`), told.message);
        form.kept(copy);

        const text = `pinned beside ${form.name} ${process.pid}`;
        await copyAndPin(display, program.session, text);
        await waitFor(() => storedState(home, HISTORY)?.entries.some((entry) => entry.content === text), {
          what: 'the pin in the new app-store.json',
        });
        await program.stop();

        // The next start reads the file the pin went to; nothing more to tell, the copy untouched.
        program = await start(home);
        await waitFor(async () => (await entryIdWithText(program.session, text)) !== null, { what: 'the pin after the restart' });
        assert.equal((await pinnedIds(program.session)).length, 1);
        assert.equal(dialogsShown(program.log()).length, 1);
        form.kept(copy);
        assert.equal(existsSync(`${copy}-2`), false);
      } finally {
        await program?.stop();
        home.remove();
      }
    });
  }

  // Records of a sound file that cannot be read (in full): each is kept under `<key>.backup`, the
  // readable records load as stored.
  const damagedPrompts = JSON.stringify({
    state: { prompts: [{ id: 'mine', timestamp: 5, description: 'Mine', content: 'Keep {clipboard}' }, { id: 42 }], defaultsInitialized: true },
    version: 0,
  });
  const recordForms = [
    { name: 'a history record that is not JSON', key: HISTORY, text: '{"state":{"entries":[{"id":', name_: 'pinned entries' },
    { name: 'a settings record that is a JSON array', key: SETTINGS, text: '[{"state":{}}]', name_: 'settings' },
    { name: 'a prompts record with a prompt that cannot be read', key: PROMPTS, text: damagedPrompts, name_: 'prompts' },
  ];

  for (const form of recordForms) {
    it(`${form.name}: kept under ${form.key}.backup, told, the other records loaded`, async () => {
      const home = makeHome();
      let program;
      try {
        const sound = {
          [HISTORY]: JSON.stringify({ state: { entries: [pinnedEntry('a readable pin')] }, version: 0 }),
          [SETTINGS]: JSON.stringify({ state: { themePreference: 'dark' }, version: 1 }),
          [PROMPTS]: JSON.stringify({ state: { prompts: [], defaultsInitialized: true }, version: 0 }),
        };
        mkdirSync(home.dataDir, { recursive: true });
        writeFileSync(join(home.dataDir, STORE), JSON.stringify({ ...sound, [form.key]: form.text }));

        program = await start(home);
        const told = await waitFor(() => dialogsShown(program.log()).at(0), { what: 'the dialog', explain: program.log });
        assert.equal(told.title, 'Stored data could not be read');
        assert.ok(told.message.includes(`The stored ${form.name_} could not be read in full.`), told.message);
        assert.ok(told.message.includes(`kept under "${form.key}.backup" in app-store.json`), told.message);
        const file = await waitFor(() => {
          const values = JSON.parse(readFileSync(join(home.dataDir, STORE), 'utf8'));
          return values[`${form.key}.backup`] !== undefined && values;
        }, { what: 'the copy in app-store.json' });
        assert.equal(file[`${form.key}.backup`], form.text);

        if (form.key !== SETTINGS) {
          assert.equal(await program.session.execute('return document.documentElement.getAttribute("data-theme");'), 'dark');
        }
        if (form.key !== HISTORY) {
          await waitFor(async () => (await entryIdWithText(program.session, 'a readable pin')) !== null, { what: 'the readable pin' });
        }
        if (form.key === PROMPTS) {
          // The readable prompt is loaded; the record keeps it, and the copy keeps the one that is not.
          assert.deepEqual(JSON.parse(file[PROMPTS]).state.prompts.map((prompt) => prompt.id), ['mine', 42]);
        }
      } finally {
        await program?.stop();
        home.remove();
      }
    });
  }

  it('a record an earlier build left in local storage is kept in app-store.json, and told', async () => {
    const home = makeHome();
    let program;
    try {
      program = await start(home);
      const left = JSON.stringify({ state: { entries: [pinnedEntry('pinned while the file was unreadable')] }, version: 0 });
      // Where earlier builds wrote while app-store.json could not be read.
      await program.session.execute('localStorage.setItem(arguments[0], arguments[1]);', [HISTORY, left]);
      await program.stop();

      program = await start(home);
      const told = await waitFor(() => dialogsShown(program.log()).at(0), { what: 'the dialog', explain: program.log });
      assert.ok(told.message.includes(`That copy is now kept under "${HISTORY}.local-storage" in app-store.json.`), told.message);
      const values = JSON.parse(readFileSync(join(home.dataDir, STORE), 'utf8'));
      assert.equal(values[`${HISTORY}.local-storage`], left);
      assert.equal(await program.session.execute('return localStorage.getItem(arguments[0]);', [HISTORY]), null);
    } finally {
      await program?.stop();
      home.remove();
    }
  });

  it('reads a stored history length of -5 as 1: a copy is kept, not dropped', async () => {
    const home = makeHome();
    let program;
    try {
      seedStoreFile(home, { [SETTINGS]: { state: { maxHistoryLength: -5, pollingInterval: 5 }, version: 1 } });
      program = await start(home);
      const text = `kept beside a length of -5 ${process.pid}`;
      copyToClipboard(display, text);
      await waitFor(async () => (await entryIdWithText(program.session, text)) !== null, { what: 'the copied entry' });
      assert.match(program.log(), /Stored maxHistoryLength -5 is out of bounds; using 1/);
      assert.equal(dialogsShown(program.log()).length, 0);
    } finally {
      await program?.stop();
      home.remove();
    }
  });

  it('shows a failed write once, and again only after a write has succeeded', async () => {
    const home = makeHome();
    let program;
    try {
      program = await start(home);
      const file = join(home.dataDir, STORE);
      await waitFor(() => existsSync(file), { what: 'app-store.json' });
      // A folder in the file's place fails every save, whoever runs the program (root too).
      const breakFile = () => {
        rmSync(file);
        mkdirSync(join(file, 'in the way'), { recursive: true });
      };
      breakFile();

      const text = `pinned on a failing disk ${process.pid}`;
      const id = await copyAndPin(display, program.session, text);
      const failed = await waitFor(() => dialogsShown(program.log()).at(0), { what: 'the dialog', explain: program.log });
      assert.equal(failed.kind, 'error');
      assert.equal(failed.title, 'Changes could not be saved');
      assert.ok(failed.message.startsWith('Your pinned entries could not be saved (Failed to save store: Failed to write'), failed.message);
      assert.match(program.log(), /\[STORAGE\] Failed to save session-clipboard-store to app-store.json/);

      // A second failure while the first stands is not shown again.
      await togglePin(program.session, id);
      await waitFor(async () => !(await pinnedIds(program.session)).includes(id), { what: 'the entry unpinned' });
      await waitFor(() => program.log().split('\n').filter((line) => line.includes('[STORAGE] Failed to save')).length >= 2, {
        what: 'the second failed save',
      });
      assert.equal(dialogsShown(program.log()).length, 1);

      // Space again: the next write succeeds; a failure after it is shown again.
      rmSync(file, { recursive: true });
      await togglePin(program.session, id);
      await waitFor(() => storedState(home, HISTORY)?.entries.some((entry) => entry.content === text), { what: 'the pin saved' });
      breakFile();
      await togglePin(program.session, id);
      await waitFor(() => dialogsShown(program.log()).length === 2, { what: 'the second dialog', explain: program.log });
    } finally {
      await program?.stop();
      home.remove();
    }
  });
});
