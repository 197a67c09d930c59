import { describe, expect, it } from 'vitest';
import { createTimestampGenerator } from '../clipboard/timestamps';
import type { RecordStorage } from '../lib/host-storage';
import { waitForStoreHydrated } from '../lib/store-utils';
import { createPromptsStore, DEFAULT_PROMPTS, PROMPTS_STORE_KEY } from './prompts-store';

const KEY = PROMPTS_STORE_KEY;
const BACKUP = `${KEY}.backup`;
const T = 1_700_000_000_000;

/** A storage of text records, as app-store.json holds them. */
function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  const writes: string[] = [];
  const storage: RecordStorage = {
    async getItem(key) {
      return items.get(key) ?? null;
    },
    async setItem(key, value) {
      if (key === KEY) writes.push(value);
      items.set(key, value);
    },
    async removeItem(key) {
      items.delete(key);
    },
  };
  return { storage, items, writes };
}

/** A store on that storage whose clock stands still at T, loaded. */
async function loadedStore(initial: Record<string, string> = {}) {
  const memory = memoryStorage(initial);
  let uuid = 0;
  const store = createPromptsStore({
    storage: memory.storage,
    generateTimestamp: createTimestampGenerator(() => T),
    randomId: () => `00000000-0000-4000-8000-${String(++uuid).padStart(12, '0')}`,
  });
  await waitForStoreHydrated(store, 'prompts');
  // Writes are started inside the change and finish on their own.
  await new Promise((resolve) => setTimeout(resolve, 0));
  return { store, ...memory };
}

function record(state: unknown, version: number | undefined = 0): string {
  return JSON.stringify(version === undefined ? { state } : { state, version });
}

const USER_PROMPT = { id: 'prompt_1_a', timestamp: 5, description: 'Mine', content: 'Translate {clipboard}' };

const SEEDED_TEXT = record({
  prompts: DEFAULT_PROMPTS.map((prompt, position) => ({
    id: prompt.id,
    timestamp: T + position,
    description: prompt.description,
    content: prompt.content,
  })),
  defaultsInitialized: true,
});

describe('promptsStore seeding', () => {
  it.each([
    { name: 'no record', stored: undefined, text: SEEDED_TEXT, backup: undefined, count: 13 },
    {
      name: 'an emptied library',
      stored: record({ prompts: [], defaultsInitialized: true }),
      text: record({ prompts: [], defaultsInitialized: true }),
      backup: undefined,
      count: 0,
    },
    {
      name: 'a record with prompts and without the flag',
      stored: record({ prompts: [USER_PROMPT] }),
      text: record({ prompts: [USER_PROMPT], defaultsInitialized: true }),
      backup: undefined,
      count: 1,
    },
    {
      name: 'a record of version 1',
      stored: record({ prompts: [USER_PROMPT], defaultsInitialized: true }, 1),
      text: SEEDED_TEXT,
      backup: record({ prompts: [USER_PROMPT], defaultsInitialized: true }, 1),
      count: 13,
    },
    { name: 'an unreadable record', stored: '{"state":{"prompts":[', text: '{"state":{"prompts":[', backup: '{"state":{"prompts":[', count: 0 },
    // The next change writes the record without what could not be read: its text is kept aside first.
    {
      name: 'a record with prompts that cannot be read',
      stored: record({ prompts: [USER_PROMPT, { id: 7, content: 'x' }, 'loose text'], defaultsInitialized: true }),
      text: record({ prompts: [USER_PROMPT, { id: 7, content: 'x' }, 'loose text'], defaultsInitialized: true }),
      backup: record({ prompts: [USER_PROMPT, { id: 7, content: 'x' }, 'loose text'], defaultsInitialized: true }),
      count: 1,
    },
    {
      name: 'a record whose prompts are no list',
      stored: record({ prompts: { a: USER_PROMPT }, defaultsInitialized: true }),
      text: record({ prompts: { a: USER_PROMPT }, defaultsInitialized: true }),
      backup: record({ prompts: { a: USER_PROMPT }, defaultsInitialized: true }),
      count: 0,
    },
  ])('$name', async ({ stored, text, backup, count }) => {
    const { store, items } = await loadedStore(stored === undefined ? {} : { [KEY]: stored });
    expect(store.persist.hasHydrated()).toBe(true);
    expect(store.getState().prompts).toHaveLength(count);
    expect(items.get(KEY)).toBe(text);
    expect(items.get(BACKUP)).toBe(backup);
  });

  it('seeds the defaults in file order at T to T+12, idle, and later prompts come after them', async () => {
    const { store } = await loadedStore();
    const prompts = store.getState().getPrompts();
    expect(prompts.map((prompt) => prompt.id)).toEqual(DEFAULT_PROMPTS.map((prompt) => prompt.id));
    expect(prompts.map((prompt) => prompt.timestamp)).toEqual(DEFAULT_PROMPTS.map((_, i) => T + i));
    expect(prompts.every((prompt) => prompt.isExecuting === false)).toBe(true);
    expect(store.getState().defaultsInitialized).toBe(true);

    const added = store.getState().addPrompt('New', 'Do {clipboard}');
    expect(added.timestamp).toBe(T + 13);
    expect(store.getState().getPrompts().at(-1)?.id).toBe(added.id);
  });

  it('keeps the unreadable prompts aside through the next change of the library', async () => {
    const stored = record({ prompts: [USER_PROMPT, { id: 'broken' }], defaultsInitialized: true });
    const { store, items } = await loadedStore({ [KEY]: stored });
    store.getState().deletePrompt(USER_PROMPT.id);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(items.get(KEY)).toBe(record({ prompts: [], defaultsInitialized: true }));
    expect(items.get(BACKUP)).toBe(stored);
  });

  it('an unreadable record is not seeded over, and the next load still finds it aside', async () => {
    const { store, writes } = await loadedStore({ [KEY]: 'not json' });
    expect(store.getState().defaultsInitialized).toBe(false);
    expect(writes).toEqual([]);
  });

  it('drops run state found in a stored record and writes none of it', async () => {
    const stored = record({
      prompts: [{ ...USER_PROMPT, isExecuting: true, error: 'old failure', abortController: {} }],
      defaultsInitialized: true,
    });
    const { store, items } = await loadedStore({ [KEY]: stored });
    const [prompt] = store.getState().prompts;
    expect(prompt).toEqual({ ...USER_PROMPT, isExecuting: false });

    const controller = new AbortController();
    store.getState().setExecuting(USER_PROMPT.id, true, controller);
    store.getState().setError(USER_PROMPT.id, 'failed');
    store.getState().setExecuting(USER_PROMPT.id, true, controller);
    await Promise.resolve();
    expect(items.get(KEY)).toBe(record({ prompts: [USER_PROMPT], defaultsInitialized: true }));
  });
});

describe('promptsStore listing and operations', () => {
  async function emptyStore() {
    return loadedStore({ [KEY]: record({ prompts: [], defaultsInitialized: true }) });
  }

  it('lists prompts made in the same millisecond in the order they were made', async () => {
    const { store } = await emptyStore();
    const first = store.getState().addPrompt('  First  ', '  one {clipboard}  ');
    const second = store.getState().addPrompt('Second', 'two');
    expect(store.getState().prompts.map((p) => p.id)).toEqual([second.id, first.id]);
    expect(store.getState().getPrompts().map((p) => p.id)).toEqual([first.id, second.id]);
    expect(second.timestamp).toBeGreaterThan(first.timestamp);
    expect(first).toMatchObject({ description: 'First', content: 'one {clipboard}' });
    expect(first.id).toMatch(/^prompt_\d+_[0-9a-f-]{36}$/);
  });

  it('keeps manual order, lists later prompts after it, and moves only unordered edits to the end', async () => {
    const { store } = await emptyStore();
    const state = () => store.getState();
    const a = state().addPrompt('A', 'aaa');
    const b = state().addPrompt('B', 'bbb');
    const c = state().addPrompt('C', 'ccc');
    const listed = () => state().getPrompts().map((p) => p.description);

    state().updatePrompt(a.id, 'A2', 'aaa');
    expect(listed()).toEqual(['B', 'C', 'A2']);

    state().reorderPrompts([c.id, a.id, b.id]);
    expect(listed()).toEqual(['C', 'A2', 'B']);
    state().addPrompt('D', 'ddd');
    state().updatePrompt(c.id, 'C2', 'ccc');
    expect(listed()).toEqual(['C2', 'A2', 'B', 'D']);
    expect(state().getPromptById(c.id)?.sortOrder).toBe(0);
  });

  it('deleting a prompt aborts the request it holds; unknown ids change nothing', async () => {
    const { store } = await emptyStore();
    const prompt = store.getState().addPrompt('P', 'ppp');
    const controller = new AbortController();
    store.getState().setExecuting(prompt.id, true, controller);
    const before = store.getState().prompts;
    store.getState().updatePrompt('missing', 'x', 'y');
    store.getState().setExecuting('missing', true);
    store.getState().deletePrompt('missing');
    expect(store.getState().prompts).toBe(before);

    store.getState().deletePrompt(prompt.id);
    expect(controller.signal.aborted).toBe(true);
    expect(store.getState().prompts).toEqual([]);
  });

  it('clearExecutingState aborts the handle and keeps the error; setError ends the run', async () => {
    const { store } = await emptyStore();
    const { id } = store.getState().addPrompt('P', 'ppp');
    const controller = new AbortController();
    store.getState().setExecuting(id, true, controller);
    store.getState().setError(id, 'boom');
    expect(store.getState().getPromptById(id)).toMatchObject({ isExecuting: false, error: 'boom' });
    expect(store.getState().getPromptById(id)?.abortController).toBeUndefined();

    store.getState().setExecuting(id, true, controller);
    expect(store.getState().getPromptById(id)?.error).toBeUndefined();
    store.getState().setError(id, 'again');
    store.getState().setExecuting(id, true, controller);
    store.getState().clearExecutingState(id);
    expect(controller.signal.aborted).toBe(true);
    expect(store.getState().getPromptById(id)).toMatchObject({ isExecuting: false });

    store.getState().setError(id, 'kept');
    store.getState().clearExecutingState(id);
    expect(store.getState().getPromptById(id)?.error).toBe('kept');
    store.getState().clearAllErrors();
    expect(store.getState().getPromptById(id)?.error).toBeUndefined();
  });
});
