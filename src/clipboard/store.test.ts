import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createHostStorage, HOST_STORAGE_FILE, type RecordStorage } from '../lib/host-storage';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../lib/testing/fakeHost';
import { settingsStore } from '../settings/settings-store';
import {
  buildEntry,
  compareForDisplay,
  createSessionClipboardStore,
  displayOrder,
  isCurrentPollResult,
  SESSION_CLIPBOARD_STORE_KEY as KEY,
  type AddEntryOptions,
  type AddEntryRequest,
  type SessionClipboardStore,
  type SessionClipboardStoreApi,
} from './store';
import { createTimestampGenerator } from './timestamps';
import type { ClipboardContentType, ClipboardEntry, ClipboardEntryMetadata } from './types';

const START = 1_000;

interface MemoryStorage extends RecordStorage {
  items: Map<string, string>;
  writes: Array<{ key: string; value: string }>;
}

function memoryStorage(initial: Record<string, string> = {}): MemoryStorage {
  const items = new Map(Object.entries(initial));
  const writes: Array<{ key: string; value: string }> = [];
  return {
    items,
    writes,
    async getItem(key) {
      return items.get(key) ?? null;
    },
    async setItem(key, value) {
      writes.push({ key, value });
      items.set(key, value);
    },
    async removeItem(key) {
      items.delete(key);
    },
  };
}

interface Fixture {
  store: SessionClipboardStoreApi;
  storage: RecordStorage;
  clock: { now: number };
  settings: { limit: number; autoHide: boolean };
  api(): SessionClipboardStore;
}

async function setup(
  options: { stored?: string; limit?: number; autoHide?: boolean; storage?: RecordStorage; randomId?: () => string } = {},
): Promise<Fixture & { storage: MemoryStorage }> {
  const clock = { now: START };
  const settings = { limit: options.limit ?? 100, autoHide: options.autoHide ?? false };
  const storage = (options.storage ??
    memoryStorage(options.stored !== undefined ? { [KEY]: options.stored } : {})) as MemoryStorage;
  let nextId = 1;
  const store = createSessionClipboardStore({
    storage,
    generateTimestamp: createTimestampGenerator(() => clock.now),
    settings: { getMaxHistoryLength: () => settings.limit, getAutoHideSensitiveData: () => settings.autoHide },
    randomId: options.randomId ?? (() => `id-${nextId++}`),
  });
  await vi.waitFor(() => expect(store.persist.hasHydrated()).toBe(true), { interval: 1 });
  return { store, storage, clock, settings, api: () => store.getState() };
}

function imageMetadata(original: string): ClipboardEntryMetadata {
  return {
    imageWidth: 4,
    imageHeight: 2,
    mimeType: 'image/png',
    isThumbnail: true,
    thumbnailSize: 30,
    originalSize: original.length,
    originalImageData: original,
  };
}

const THUMB = 'data:image/png;base64,THUMB';
const FULL_A = 'data:image/png;base64,FULL-A';
const FULL_B = 'data:image/png;base64,FULL-B';

function contents(entries: readonly ClipboardEntry[]): string[] {
  return entries.map((entry) => entry.content);
}

function recordWrites(storage: MemoryStorage): string[] {
  return storage.writes.filter((write) => write.key === KEY).map((write) => write.value);
}

function record(entries: unknown, version: unknown = 0): string {
  return JSON.stringify({ state: { entries }, version });
}

function storedEntry(fields: Record<string, unknown>): Record<string, unknown> {
  return { id: 'stored', timestamp: 500, content: 'stored', contentType: 'text', pinned: true, obscured: false, metadata: {}, ...fields };
}

let fake: FakeHost;

beforeEach(() => {
  fake = installFakeHost();
  localStorage.clear();
});

afterEach(() => {
  uninstallFakeHost();
});

describe('sessionClipboardStore add rule', () => {
  type AddArgs = [string, ClipboardContentType?, ClipboardEntryMetadata?, AddEntryOptions?];
  interface Row {
    name: string;
    autoHide?: boolean;
    /** Runs before the add; the entry it returns is the one a re-add should find. */
    arrange?: (api: () => SessionClipboardStore) => ClipboardEntry | null | void;
    add: AddArgs;
    /** null: the add returns null and changes nothing. */
    result: null | {
      fields: Partial<ClipboardEntry>;
      /** 'arranged': the arranged entry's id; 'new': a fresh id. */
      id: 'arranged' | 'new' | string;
      contents: string[];
    };
    /** The prompt result id after the add. */
    promptResult?: string | undefined;
  }

  const pinnedLabelled = (api: () => SessionClipboardStore) => {
    const entry = api().addEntry('hello', 'text', { isEmoji: false })!;
    api().togglePin(entry.timestamp);
    api().toggleObscure(entry.timestamp);
    api().setLabel(entry.timestamp, 'greeting');
    api().reorderPinnedEntries([entry.id]);
    api().addEntry('later');
    return api().getEntryById(entry.id)!;
  };

  const rows: Row[] = [
    {
      name: 'blank text (spaces and line breaks) is refused',
      arrange: (api) => api().addEntry('kept'),
      add: [' \n\t\r\n '],
      result: null,
    },
    { name: 'empty image content is refused', add: ['', 'image'], result: null },
    {
      name: 'a text differing only in letter case is a new entry',
      arrange: (api) => api().addEntry('Hello'),
      add: ['hello'],
      result: { fields: { content: 'hello', pinned: false }, id: 'new', contents: ['hello', 'Hello'] },
    },
    {
      name: 'a trailing space makes a new entry',
      arrange: (api) => api().addEntry('hello'),
      add: ['hello '],
      result: { fields: { content: 'hello ' }, id: 'new', contents: ['hello ', 'hello'] },
    },
    {
      name: 'a new text takes the metadata given and no label or order',
      add: ['😀', 'text', { isEmoji: true }],
      result: { fields: { metadata: { isEmoji: true }, pinned: false, obscured: false }, id: 'new', contents: ['😀'] },
    },
    {
      name: 're-add of a pinned entry keeps id, label, mask, order, metadata and pin, and moves it to the top',
      arrange: pinnedLabelled,
      add: ['hello', 'text', { isEmoji: true }],
      result: {
        fields: { pinned: true, obscured: true, label: 'greeting', sortOrder: 0, metadata: { isEmoji: false } },
        id: 'arranged',
        contents: ['hello', 'later'],
      },
    },
    {
      name: 're-add with pinned false in the options unpins',
      arrange: pinnedLabelled,
      add: ['hello', 'text', {}, { pinned: false }],
      result: { fields: { pinned: false, label: 'greeting', sortOrder: 0 }, id: 'arranged', contents: ['hello', 'later'] },
    },
    {
      name: 're-add with an id in the options takes that id',
      arrange: (api) => api().addEntry('hello'),
      add: ['hello', 'text', {}, { id: 'remote-1' }],
      result: { fields: { pinned: false }, id: 'remote-1', contents: ['hello'] },
    },
    {
      name: 're-add with an empty id keeps its own',
      arrange: (api) => api().addEntry('hello'),
      add: ['hello', 'text', {}, { id: '' }],
      result: { fields: {}, id: 'arranged', contents: ['hello'] },
    },
    {
      name: 'a new entry from the sync side takes its id and pin',
      add: ['remote', 'text', { isSynced: true }, { id: 'remote-2', pinned: true }],
      result: { fields: { pinned: true, metadata: { isSynced: true } }, id: 'remote-2', contents: ['remote'] },
    },
    {
      name: 'with masking on, a new sensitive text is masked',
      autoHide: true,
      add: ['my password is hunter2'],
      result: { fields: { obscured: true }, id: 'new', contents: ['my password is hunter2'] },
    },
    {
      name: 'with masking on, a plain text is not masked',
      autoHide: true,
      add: ['see you soon'],
      result: { fields: { obscured: false }, id: 'new', contents: ['see you soon'] },
    },
    {
      name: 'with masking off, a sensitive text is not masked',
      add: ['my password is hunter2'],
      result: { fields: { obscured: false }, id: 'new', contents: ['my password is hunter2'] },
    },
    {
      name: 'masking is not applied to images',
      autoHide: true,
      add: ['data:image/png;base64,token', 'image', imageMetadata(FULL_A)],
      result: { fields: { obscured: false }, id: 'new', contents: ['data:image/png;base64,token'] },
    },
    {
      name: 'masking is not applied again at a re-add',
      arrange: (api) => api().addEntry('api token'),
      autoHide: true,
      add: ['api token'],
      result: { fields: { obscured: false }, id: 'arranged', contents: ['api token'] },
    },
    {
      name: 'an image with the same thumbnail but another full-size image is a new entry',
      arrange: (api) => api().addEntry(THUMB, 'image', imageMetadata(FULL_A)),
      add: [THUMB, 'image', imageMetadata(FULL_B)],
      result: { fields: { metadata: imageMetadata(FULL_B) }, id: 'new', contents: [THUMB, THUMB] },
    },
    {
      name: 'the same image again is a re-add',
      arrange: (api) => api().addEntry(THUMB, 'image', imageMetadata(FULL_A)),
      add: [THUMB, 'image', imageMetadata(FULL_A)],
      result: { fields: { metadata: imageMetadata(FULL_A) }, id: 'arranged', contents: [THUMB] },
    },
    {
      name: 'the same full-size image under a thumbnail made elsewhere is a re-add',
      arrange: (api) => api().addEntry(THUMB, 'image', imageMetadata(FULL_A)),
      add: ['data:image/png;base64,OTHERTHUMB', 'image', imageMetadata(FULL_A)],
      result: { fields: { content: THUMB }, id: 'arranged', contents: [THUMB] },
    },
    {
      name: 'a text equal to an image thumbnail is a new entry',
      arrange: (api) => api().addEntry(THUMB, 'image', imageMetadata(FULL_A)),
      add: [THUMB, 'text'],
      result: { fields: { contentType: 'text' }, id: 'new', contents: [THUMB, THUMB] },
    },
    {
      name: 'the prompt result stays recorded while its own text is added',
      arrange: (api) => api().setLastPromptResultId('prompt-7', 'the answer', 'text'),
      add: ['the answer'],
      result: { fields: {}, id: 'new', contents: ['the answer'] },
      promptResult: 'prompt-7',
    },
    {
      name: 'the prompt result is cleared by the add of another content',
      arrange: (api) => api().setLastPromptResultId('prompt-7', 'the answer', 'text'),
      add: ['something else'],
      result: { fields: {}, id: 'new', contents: ['something else'] },
      promptResult: undefined,
    },
    {
      name: 'the prompt result is cleared by the same content of another kind',
      arrange: (api) => api().setLastPromptResultId('prompt-7', THUMB, 'text'),
      add: [THUMB, 'image', imageMetadata(FULL_A)],
      result: { fields: {}, id: 'new', contents: [THUMB] },
      promptResult: undefined,
    },
    {
      name: 'a blank add leaves the prompt result',
      arrange: (api) => api().setLastPromptResultId('prompt-7', 'the answer', 'text'),
      add: ['   '],
      result: null,
      promptResult: 'prompt-7',
    },
  ];

  it.each(rows)('$name', async (row) => {
    const { autoHide, arrange, add, result } = row;
    const { store, api, settings } = await setup();
    const arranged = arrange?.(api) ?? null;
    if (autoHide) settings.autoHide = true;
    const before = store.getState();
    const largestBefore = Math.max(0, ...before.entries.map((entry) => entry.timestamp));
    const listener = vi.fn();
    store.subscribe(listener);

    const added = api().addEntry(...add);

    if (result === null) {
      expect(added).toBeNull();
      expect(store.getState()).toBe(before);
      expect(listener).not.toHaveBeenCalled();
    } else {
      expect(added).not.toBeNull();
      const state = store.getState();
      expect(added).toMatchObject({ content: add[0], contentType: add[1] ?? 'text', ...result.fields });
      expect(state.entries[0]).toBe(added);
      expect(added!.timestamp).toBeGreaterThan(largestBefore);
      expect(contents(state.entries)).toEqual(result.contents);
      if (result.id === 'arranged') expect(added!.id).toBe(arranged!.id);
      else if (result.id === 'new') expect(before.entries.map((entry) => entry.id)).not.toContain(added!.id);
      else expect(added!.id).toBe(result.id);
      if (!('label' in result.fields)) expect(added).not.toHaveProperty('label');
      expect(state.currentContent).toBe(add[0]);
      expect(state.currentContentType).toBe(add[1] ?? 'text');
      expect(listener).toHaveBeenCalledTimes(1);
      expect(listener.mock.calls[0]).toEqual([state, before]);
    }
    if (Object.hasOwn(row, 'promptResult')) expect(api().getLastPromptResultId()).toBe(row.promptResult);
  });

  it('addEntry reads the history length and masking from the settings store at each call', async () => {
    const store = createSessionClipboardStore({ storage: memoryStorage() });
    await vi.waitFor(() => expect(store.persist.hasHydrated()).toBe(true));
    const settings = settingsStore.getState();
    try {
      settings.setMaxHistoryLength(1);
      settings.setAutoHideSensitiveData(true);
      store.getState().addEntry('first');
      expect(store.getState().addEntry('bearer abc')).toMatchObject({ obscured: true });
      expect(contents(store.getState().entries)).toEqual(['bearer abc']);
      settings.setMaxHistoryLength(2);
      settings.setAutoHideSensitiveData(false);
      expect(store.getState().addEntry('api xyz')).toMatchObject({ obscured: false });
      expect(contents(store.getState().entries)).toEqual(['api xyz', 'bearer abc']);
    } finally {
      settings.setMaxHistoryLength(100);
      settings.setAutoHideSensitiveData(false);
    }
  });

  it('makes version-4 UUIDs when no id is given', async () => {
    const { api } = await setup({ randomId: () => crypto.randomUUID() });
    const first = api().addEntry('one')!;
    const second = api().addEntry('two')!;
    expect(first.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(second.id).not.toBe(first.id);
  });

  it('addEntryWithSettings uses the length and masking it is given and logs each outcome', async () => {
    const { api } = await setup({ limit: 100, autoHide: false });
    const debugLines = () => fake.logs.filter((line) => line.message.startsWith('[SESSION_CLIPBOARD_STORE] ')).map((line) => [line.level, line.message]);
    fake.logs.length = 0;

    const masked = api().addEntryWithSettings('secret sauce', 'text', {}, 2, true);
    expect(masked).toMatchObject({ obscured: true });
    expect(api().addEntryWithSettings('  ', 'text', {}, 2, true)).toBeNull();
    api().addEntryWithSettings('b', 'text', {}, 2, false);
    api().addEntryWithSettings('c', 'text', {}, 2, false);
    expect(contents(api().entries)).toEqual(['c', 'b']);
    expect(api().addEntryWithSettings('gone', 'text', {}, 0, false)).toBeNull();
    expect(api().currentContent).toBe('gone');

    await vi.waitFor(() => expect(debugLines()).toHaveLength(10));
    expect(debugLines()).toEqual([
      [2, '[SESSION_CLIPBOARD_STORE] Adding entry with settings - type: text, length: 12, maxLen: 2, autoHide: true'],
      [2, `[SESSION_CLIPBOARD_STORE] Entry added successfully - timestamp: ${masked!.timestamp}`],
      [2, '[SESSION_CLIPBOARD_STORE] Adding entry with settings - type: text, length: 2, maxLen: 2, autoHide: true'],
      [4, '[SESSION_CLIPBOARD_STORE] Skipping empty content'],
      [2, '[SESSION_CLIPBOARD_STORE] Adding entry with settings - type: text, length: 1, maxLen: 2, autoHide: false'],
      [2, `[SESSION_CLIPBOARD_STORE] Entry added successfully - timestamp: ${START + 1}`],
      [2, '[SESSION_CLIPBOARD_STORE] Adding entry with settings - type: text, length: 1, maxLen: 2, autoHide: false'],
      [2, `[SESSION_CLIPBOARD_STORE] Entry added successfully - timestamp: ${START + 2}`],
      [2, '[SESSION_CLIPBOARD_STORE] Adding entry with settings - type: text, length: 4, maxLen: 0, autoHide: false'],
      [2, '[SESSION_CLIPBOARD_STORE] Entry exceeded max history length and was removed'],
    ]);
  });
});

describe('sessionClipboardStore timestamps', () => {
  it('gives consecutive timestamps to adds within the same millisecond, also when the clock goes back', async () => {
    const { api, clock } = await setup();
    const stamps = [api().addEntry('a')!.timestamp, api().addEntry('b')!.timestamp];
    clock.now = START - 500;
    stamps.push(api().addEntry('c')!.timestamp);
    clock.now = START + 50;
    stamps.push(api().addEntry('d')!.timestamp);
    stamps.push(api().addEntry('a')!.timestamp);
    expect(stamps).toEqual([START, START + 1, START + 2, START + 50, START + 51]);
    expect(contents(api().entries)).toEqual(['a', 'd', 'c', 'b']);
  });

  it('after loading entries stamped ahead of the clock, stamps one above the largest loaded', async () => {
    const ahead = START + 600_000;
    const { api } = await setup({
      stored: record([storedEntry({ id: 'x', timestamp: ahead, content: 'from a fast clock' }), storedEntry({ id: 'y', timestamp: START - 10 })]),
    });
    expect(api().addEntry('now')!.timestamp).toBe(ahead + 1);
    expect(api().addEntry('next')!.timestamp).toBe(ahead + 2);
  });
});

describe('sessionClipboardStore history limit', () => {
  interface LimitRow {
    name: string;
    limit: number;
    /** Added oldest first; names starting with "p" get pinned. */
    given: string[];
    unpin?: string[];
    add: string;
    addOptions?: AddEntryOptions;
    /** Store order after the add. */
    expected: string[];
  }
  const rows: LimitRow[] = [
    {
      name: 'length 3, two pinned and three unpinned: the oldest unpinned goes',
      limit: 3,
      given: ['p1', 'u1', 'p2', 'u2', 'u3'],
      add: 'new',
      expected: ['new', 'u3', 'u2', 'p2', 'p1'],
    },
    {
      name: 'length 1: each new content replaces the last unpinned entry',
      limit: 1,
      given: ['p1', 'u1'],
      add: 'new',
      expected: ['new', 'p1'],
    },
    {
      name: 'a re-add counts once',
      limit: 2,
      given: ['u1', 'u2'],
      add: 'u1',
      expected: ['u1', 'u2'],
    },
    {
      name: 'unpinned entries beyond the length go at the next add, a just unpinned one included',
      limit: 2,
      given: ['p1', 'u1', 'p2', 'u2'],
      unpin: ['p1', 'p2'],
      add: 'new',
      expected: ['new', 'u2'],
    },
    {
      name: 'a pinned add is not counted',
      limit: 1,
      given: ['u1'],
      add: 'pinned new',
      addOptions: { pinned: true },
      expected: ['pinned new', 'u1'],
    },
    {
      name: 'length 0: the new unpinned entry goes at its own add',
      limit: 0,
      given: ['p1', 'u1'],
      add: 'new',
      expected: ['p1'],
    },
    {
      name: 'a length that is no number keeps everything',
      limit: NaN,
      given: ['p1', 'u1', 'u2'],
      add: 'new',
      expected: ['new', 'u2', 'u1', 'p1'],
    },
  ];

  it.each(rows)('$name', async ({ limit, given, unpin = [], add, addOptions, expected }) => {
    const { api, settings } = await setup();
    for (const content of given) {
      const entry = api().addEntry(content)!;
      if (content.startsWith('p')) api().togglePin(entry.timestamp);
    }
    for (const content of unpin) api().togglePin(api().entries.find((entry) => entry.content === content)!.timestamp);
    settings.limit = limit;
    const added = api().addEntry(add, 'text', {}, addOptions);
    expect(contents(api().entries)).toEqual(expected);
    // The add answers the entry exactly when the limit kept it.
    expect(added !== null).toBe(expected.includes(add));
  });
});

describe('sessionClipboardStore entry operations', () => {
  async function withEntries() {
    const fixture = await setup();
    const { api } = fixture;
    const [a, b, c, u] = ['a', 'b', 'c', 'u'].map((content) => api().addEntry(content)!);
    for (const entry of [a!, b!, c!]) api().togglePin(entry.timestamp);
    return { ...fixture, a: a!, b: b!, c: c!, u: u! };
  }

  it('togglePin flips the pin only: place, order and timestamp stay', async () => {
    const { api, a } = await withEntries();
    api().reorderPinnedEntries([a.id]);
    const before = api().entries.map((entry) => entry.id);
    api().togglePin(a.timestamp);
    expect(api().getEntryById(a.id)).toMatchObject({ pinned: false, sortOrder: 0, timestamp: a.timestamp });
    expect(api().entries.map((entry) => entry.id)).toEqual(before);
  });

  it('reorderPinnedEntries orders pinned entries by their last position and ignores unpinned ids', async () => {
    const { api, a, b, c, u } = await withEntries();
    const unpinnedBefore = api().getEntryById(u.id);
    api().reorderPinnedEntries([c.id, a.id, u.id, c.id, 'unknown']);

    expect(api().getEntryById(c.id)!.sortOrder).toBe(3);
    expect(api().getEntryById(a.id)!.sortOrder).toBe(1);
    expect(api().getEntryById(b.id)).not.toHaveProperty('sortOrder');
    expect(api().getEntryById(u.id)).toBe(unpinnedBefore);
    expect(api().getSortedEntries().map((entry) => entry.content)).toEqual(['a', 'c', 'b', 'u']);
  });

  it('lists pinned entries by manual order, then pinned newest first, then unpinned newest first', async () => {
    const { api, a, b } = await withEntries();
    api().reorderPinnedEntries([b.id, a.id]);
    const late = api().addEntry('pinned later')!;
    api().togglePin(late.timestamp);
    api().addEntry('newest');
    expect(contents(api().getSortedEntries())).toEqual(['b', 'a', 'pinned later', 'c', 'newest', 'u']);
    expect(contents(api().entries)).toEqual(['newest', 'pinned later', 'u', 'c', 'b', 'a']);
  });

  // The view draws from it at every render: a search over 10,000 entries must not sort them again.
  it('answers the same display order until the history changes, and the new one after any change', async () => {
    const { api, store, a } = await withEntries();
    const first = api().getSortedEntries();
    expect(api().getSortedEntries()).toBe(first);
    api().setCurrentContent('elsewhere');
    expect(api().getSortedEntries()).toBe(first);

    api().addEntry('newest');
    const added = api().getSortedEntries();
    expect(added).not.toBe(first);
    expect(added).toEqual([...api().entries].sort(compareForDisplay));
    store.setState({ entries: api().entries.filter((entry) => entry.id !== a.id) });
    expect(api().getSortedEntries()).toEqual([...api().entries].sort(compareForDisplay));
  });

  // The display order of a list newest first is made in one pass; it must be the comparison's.
  it.each<{ name: string; list: Array<[number, boolean, number?]> }>([
    { name: 'newest first, manual orders with a tie', list: [[9, false], [8, true, 2], [7, true], [6, false], [5, true, 0], [4, true, 2], [3, true]] },
    { name: 'no pins', list: [[3, false], [2, false], [1, false]] },
    { name: 'out of order (set from outside)', list: [[5, true], [7, false], [6, true, 1], [6, true], [9, true, 0]] },
  ])('lists in display order: $name', ({ list }) => {
    const entries = list.map(([timestamp, pinned, sortOrder], i) =>
      buildEntry({ id: `e${i}`, timestamp, content: `c${i}`, contentType: 'text', pinned, obscured: false, metadata: {}, sortOrder }),
    );
    expect(contents(displayOrder(entries))).toEqual(contents([...entries].sort(compareForDisplay)));
  });

  it('setLabel trims the label, and a blank one removes it', async () => {
    const { api, u } = await withEntries();
    api().setLabel(u.timestamp, '  work  ');
    expect(api().getEntryById(u.id)!.label).toBe('work');
    api().setLabel(u.timestamp, '   ');
    expect(api().getEntryById(u.id)).not.toHaveProperty('label');
  });

  it('an unknown timestamp changes nothing and notifies nobody', async () => {
    const { store, api } = await withEntries();
    const before = store.getState();
    const listener = vi.fn();
    store.subscribe(listener);
    api().togglePin(42);
    api().toggleObscure(42);
    api().setLabel(42, 'x');
    api().deleteEntry(42);
    api().reorderPinnedEntries(['unknown']);
    expect(store.getState()).toBe(before);
    expect(listener).not.toHaveBeenCalled();
  });

  it('deleteEntry removes pinned or unpinned entries and keeps the current content', async () => {
    const { api, a, u } = await withEntries();
    api().deleteEntry(a.timestamp);
    api().deleteEntry(u.timestamp);
    expect(contents(api().entries)).toEqual(['c', 'b']);
    expect(api().getCurrentContent()).toBe('u');
  });

  it('clearHistory keeps the pinned entries, empties the current content and keeps its type and the prompt result', async () => {
    const { api } = await withEntries();
    api().addEntry(THUMB, 'image', imageMetadata(FULL_A));
    api().setLastPromptResultId('prompt-1', 'answer');
    api().clearHistory();
    const state = api();
    expect(contents(state.entries)).toEqual(['c', 'b', 'a']);
    expect(state).toMatchObject({ currentContent: '', currentContentType: 'image', lastPromptResultId: 'prompt-1', lastPromptResultContent: 'answer' });
    expect(state.currentContentDigest).toBeUndefined();
    await vi.waitFor(() =>
      expect(fake.logs).toContainEqual({
        level: 3,
        message: '[SESSION_CLIPBOARD_STORE] 🗑️ Clearing history: 5 total entries (3 pinned, 2 unpinned) - preserving pinned entries',
        location: expect.any(String),
      }),
    );
  });

  it('getFrequentEmojis lists emoji entries, pinned or not, newest first, and forgets deleted ones', async () => {
    const { api } = await setup();
    const first = api().addEntry('🙂', 'text', { isEmoji: true })!;
    api().addEntry('plain');
    const second = api().addEntry('🎉', 'text', { isEmoji: true })!;
    api().togglePin(first.timestamp);
    const third = api().addEntry('🚀', 'text', { isEmoji: true })!;
    expect(api().getFrequentEmojis()).toEqual(['🚀', '🎉', '🙂']);
    api().deleteEntry(third.timestamp);
    expect(api().getFrequentEmojis()).toEqual(['🎉', '🙂']);
    expect(second.metadata).toEqual({ isEmoji: true });
  });

  it('setCurrentContent records the write with its image identity and clears the prompt result', async () => {
    const { api } = await setup();
    api().setLastPromptResultId('prompt-1', 'answer');
    api().setCurrentContent(THUMB, 'image', imageMetadata(FULL_A));
    expect(api().getLastPromptResultId()).toBeUndefined();
    expect(api().getCurrentContentType()).toBe('image');

    const snapshot = api();
    expect(isCurrentPollResult(snapshot, { contentType: 'image', content: THUMB, metadata: imageMetadata(FULL_A) })).toBe(true);
    expect(isCurrentPollResult(snapshot, { contentType: 'image', content: THUMB, metadata: imageMetadata(FULL_B) })).toBe(false);
    expect(isCurrentPollResult(snapshot, { contentType: 'text', content: THUMB })).toBe(false);

    api().setCurrentContent('hello');
    expect(isCurrentPollResult(api(), { contentType: 'text', content: 'hello' })).toBe(true);
    expect(isCurrentPollResult(api(), { contentType: 'text', content: 'hello ' })).toBe(false);
  });
});

describe('sessionClipboardStore addEntries', () => {
  // Each batch is added to a history that already holds a pinned text, an unpinned text and an
  // image; the result must be what adding the requests one after the other gives.
  it.each<{ name: string; limit: number; requests: AddEntryRequest[] }>([
    { name: 'new pinned entries with ids', limit: 100, requests: [{ content: 'x', options: { id: 'r1', pinned: true } }, { content: 'y', options: { id: 'r2', pinned: true } }] },
    { name: 're-adds of held contents and a repeat within the batch', limit: 100, requests: [{ content: 'kept' , options: { id: 'r1', pinned: true } }, { content: 'z' }, { content: 'z', options: { pinned: true } }, { content: THUMB, contentType: 'image', metadata: imageMetadata(FULL_A) }] },
    { name: 'an image with the same thumbnail but another original', limit: 100, requests: [{ content: THUMB, contentType: 'image', metadata: imageMetadata(FULL_B) }] },
    { name: 'blank content among the requests', limit: 100, requests: [{ content: '  ' }, { content: '' }, { content: 'w' }] },
    { name: 'more unpinned entries than the limit', limit: 2, requests: [{ content: 'a' }, { content: 'b' }, { content: 'c', options: { pinned: true } }, { content: 'd' }] },
  ])('gives what adding one by one gives: $name', async ({ limit, requests }) => {
    const seed = (api: () => SessionClipboardStore) => {
      api().addEntry('pinned', 'text', {}, { pinned: true });
      api().addEntry('kept');
      api().addEntry(THUMB, 'image', imageMetadata(FULL_A));
    };
    const one = await setup({ limit });
    const batch = await setup({ limit });
    seed(one.api);
    seed(batch.api);

    const singly = requests.map((request) => one.api().addEntry(request.content, request.contentType, request.metadata, request.options));
    const together = batch.api().addEntries(requests);

    expect(together).toEqual(singly);
    expect(batch.api().entries).toEqual(one.api().entries);
    expect(batch.api().currentContent).toBe(one.api().currentContent);
  });

  // The history keeps lookups (ids, contents, the limit's count, the pins written) that each add
  // moves on instead of reading the list again; whatever came before, an add must find what a
  // store reading the list afresh finds. The second store is handed a copy of its list before
  // each add, which makes it read the list anew.
  it.each<{ name: string; limit?: number; steps: (api: () => SessionClipboardStore) => void }>([
    {
      name: 'a deleted entry is not re-added by its content',
      steps: (api) => {
        const a = api().addEntry('a', 'text', {}, { pinned: true })!;
        api().addEntry('b');
        api().deleteEntry(a.timestamp);
        api().addEntry('a');
      },
    },
    {
      name: 'an unpinned entry removed by the limit comes back as a new one',
      limit: 2,
      steps: (api) => {
        api().addEntries([{ content: 'a' }, { content: 'p', options: { pinned: true } }, { content: 'b' }, { content: 'c' }]);
        api().addEntry('a');
        api().addEntry('b');
      },
    },
    {
      name: 'a pin set and taken between adds',
      limit: 1,
      steps: (api) => {
        const a = api().addEntry('a')!;
        api().togglePin(a.timestamp);
        api().addEntry('b');
        api().addEntry('c');
        api().togglePin(api().getEntryById(a.id)!.timestamp);
        api().addEntry('d');
        api().addEntry('a');
      },
    },
    {
      name: 'an id given twice, then re-adds of both contents',
      steps: (api) => {
        api().addEntry('x', 'text', {}, { id: 'same', pinned: true });
        api().addEntry('y', 'text', {}, { id: 'same' });
        api().addEntry('x');
        api().addEntry('y', 'text', {}, { id: 'other' });
      },
    },
    {
      name: 'images found by their digest after the list was replaced from outside',
      steps: (api) => {
        api().addEntry(THUMB, 'image', imageMetadata(FULL_A), { pinned: true });
        api().addEntry('t');
        api().addEntry(THUMB, 'image', imageMetadata(FULL_B));
        api().addEntries([{ content: THUMB, contentType: 'image', metadata: imageMetadata(FULL_A) }, { content: 't' }]);
      },
    },
    {
      name: 'manually ordered pins re-added and unpinned',
      limit: 2,
      steps: (api) => {
        const a = api().addEntry('a', 'text', {}, { pinned: true })!;
        const b = api().addEntry('b', 'text', {}, { pinned: true })!;
        api().addEntry('c', 'text', {}, { pinned: true });
        api().reorderPinnedEntries([b.id, a.id]);
        api().addEntries([{ content: 'a' }, { content: 'u' }, { content: 'v' }, { content: 'w' }]);
        api().togglePin(api().getEntryById(b.id)!.timestamp);
        api().addEntries([{ content: 'b' }, { content: 'x', options: { pinned: true } }]);
      },
    },
  ])('an add after other changes finds what reading the list anew finds: $name', async ({ limit, steps }) => {
    const kept = await setup({ limit, autoHide: true });
    const fresh = await setup({ limit, autoHide: true });
    // As the view does: the display order asked for at every change.
    kept.store.subscribe((state) => state.getSortedEntries());
    steps(kept.api);
    const reread = () => {
      const state = fresh.api();
      const copy = (name: 'addEntry' | 'addEntries') =>
        (...args: unknown[]) => {
          fresh.store.setState({ entries: [...fresh.api().entries] });
          return (state[name] as (...a: unknown[]) => unknown)(...args);
        };
      return { ...state, addEntry: copy('addEntry'), addEntries: copy('addEntries') } as SessionClipboardStore;
    };
    steps(reread);

    expect(kept.api().entries).toEqual(fresh.api().entries);
    expect(kept.api().getSortedEntries()).toEqual([...fresh.api().entries].sort(compareForDisplay));
    for (const entry of fresh.api().entries) expect(kept.api().getEntryById(entry.id)).toEqual(fresh.api().getEntryById(entry.id));
    expect(kept.api().getEntryById('absent')).toBeUndefined();
    expect(recordWrites(kept.storage).at(-1)).toBe(recordWrites(fresh.storage).at(-1));
  });

  it('writes once after a hold, however many changes came in it', async () => {
    const { api, storage } = await setup();
    const release = api().holdWrites();
    api().addEntries([{ content: 'one', options: { pinned: true } }]);
    api().addEntries([{ content: 'two', options: { pinned: true } }]);
    expect(recordWrites(storage)).toEqual([]);

    release();
    release();

    expect(recordWrites(storage)).toHaveLength(1);
    expect(contents(JSON.parse(recordWrites(storage)[0]!).state.entries)).toEqual(['two', 'one']);
  });
});

describe('sessionClipboardStore persistence', () => {
  it('writes only the pinned entries, keys in order, and restores them after a restart', async () => {
    const storage = memoryStorage();
    const { api } = await setup({ storage });
    const text = api().addEntry('hello')!;
    api().togglePin(text.timestamp);
    api().toggleObscure(text.timestamp);
    // Order before label: the written keys still put the label first.
    api().reorderPinnedEntries([text.id]);
    api().setLabel(text.timestamp, ' greeting ');
    api().addEntry('not pinned');
    const image = api().addEntry(THUMB, 'image', imageMetadata(FULL_A))!;
    api().togglePin(image.timestamp);
    api().setLastPromptResultId('prompt-1', 'answer');

    const expected =
      '{"state":{"entries":[' +
      '{"id":"id-3","timestamp":1002,"content":"data:image/png;base64,THUMB","contentType":"image","pinned":true,"obscured":false,' +
      '"metadata":{"imageWidth":4,"imageHeight":2,"mimeType":"image/png","isThumbnail":true,"thumbnailSize":30,"originalSize":28,' +
      '"originalImageData":"data:image/png;base64,FULL-A"}},' +
      '{"id":"id-1","timestamp":1000,"content":"hello","contentType":"text","pinned":true,"obscured":true,"metadata":{},' +
      '"label":"greeting","sortOrder":0}' +
      ']},"version":0}';
    expect(recordWrites(storage).at(-1)).toBe(expected);
    expect(storage.items.get(KEY)).toBe(expected);

    const restarted = await setup({ storage });
    const state = restarted.api();
    expect(JSON.stringify(state.entries)).toBe(JSON.stringify(JSON.parse(expected).state.entries));
    expect(state).toMatchObject({ currentContent: '', currentContentType: 'text', lastPromptResultId: undefined });
    expect(contents(state.getSortedEntries())).toEqual(['hello', THUMB]);

    // The first read after the start finds a pinned entry's text on the clipboard: it moves to
    // the top and stays pinned, so the next write still holds it.
    const readAgain = restarted.api().addEntry('hello')!;
    expect(readAgain).toMatchObject({ id: 'id-1', pinned: true, label: 'greeting' });
    const written = JSON.parse(recordWrites(storage).at(-1)!).state.entries;
    expect(written.map((entry: ClipboardEntry) => [entry.id, entry.timestamp])).toEqual([
      ['id-1', readAgain.timestamp],
      ['id-3', 1002],
    ]);
  });

  // A storage that takes the record in pieces gets it so, never whole.
  const pieceCounts: number[] = [];
  function piecesStorage(): MemoryStorage {
    const storage = memoryStorage();
    return {
      ...storage,
      setItem: async (key, value) => {
        if (key === KEY) throw new Error('the record must come in pieces');
        await storage.setItem(key, value);
      },
      setItemPieces: async (key, pieces) => {
        pieceCounts.push(pieces.length);
        await storage.setItem(key, pieces.join(''));
      },
    };
  }

  it.each([
    ['as text', memoryStorage, 'pin'],
    ['in pieces', piecesStorage, `pin é€😀 ${'x'.repeat(700)}`],
  ])('writes a large record in slices %s as the text of the whole record, and reads it back', async (_, make, text) => {
    const { api, storage } = await setup({ storage: make() });
    const release = api().holdWrites();
    api().addEntries(Array.from({ length: 2500 }, (_, i) => ({ content: `${text} ${i}`, options: { pinned: true } })));
    api().addEntry(THUMB, 'image', imageMetadata(FULL_A), { pinned: true });
    api().addEntry('not pinned');
    // A clock that runs fast makes about every hundred entries a slice of their own.
    let now = 0;
    const clock = vi.spyOn(performance, 'now').mockImplementation(() => (now += 0.3));
    try {
      release();
      await vi.waitFor(() => expect(recordWrites(storage)).toHaveLength(1), { interval: 1, timeout: 20_000 });
    } finally {
      clock.mockRestore();
    }
    const pinned = api().entries.filter((entry) => entry.pinned);
    expect(recordWrites(storage)[0]).toBe(JSON.stringify({ state: { entries: pinned }, version: 0 }));
    // About 1.8 Mi units: two pieces.
    if (make === piecesStorage) expect(pieceCounts[0]).toBe(2);

    // A change made while the slices are written waits and is written after them.
    api().addEntry('pin 7', 'text', {}, { pinned: true });
    api().addEntry('pin late', 'text', {}, { pinned: true });
    await vi.waitFor(() => expect(recordWrites(storage)).toHaveLength(3), { interval: 1, timeout: 20_000 });
    const restarted = await setup({ storage });
    expect(restarted.api().entries).toEqual(api().entries.filter((entry) => entry.pinned));
  });

  it('writes the record only when the pinned entries change', async () => {
    const { api, storage } = await setup();
    const pinned = api().addEntry(THUMB, 'image', imageMetadata(FULL_A))!;
    expect(recordWrites(storage)).toEqual([]);
    api().togglePin(pinned.timestamp);
    expect(recordWrites(storage)).toHaveLength(1);

    const loose = api().addEntry('captured text')!;
    api().toggleObscure(loose.timestamp);
    api().setLabel(loose.timestamp, 'x');
    api().setCurrentContent('elsewhere');
    api().clearHistory();
    expect(recordWrites(storage)).toHaveLength(1);

    // A re-add of the pinned image gives it a new timestamp: that is a change to write.
    api().addEntry(THUMB, 'image', imageMetadata(FULL_A));
    expect(recordWrites(storage)).toHaveLength(2);
    expect(JSON.parse(recordWrites(storage)[1]!).state.entries[0].timestamp).toBeGreaterThan(pinned.timestamp);
  });

  it('does not write over the stored record with a change made before loading ends', async () => {
    const stored = record([storedEntry({ id: 'kept', content: 'kept' })]);
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const storage = memoryStorage({ [KEY]: stored });
    const slow: MemoryStorage = { ...storage, getItem: async (key) => (await gate, storage.getItem(key)) };
    const store = createSessionClipboardStore({ storage: slow, settings: { getMaxHistoryLength: () => 100, getAutoHideSensitiveData: () => false } });

    const early = store.getState().addEntry('early', 'text', {}, { pinned: true });
    expect(early).not.toBeNull();
    release();
    await vi.waitFor(() => expect(store.persist.hasHydrated()).toBe(true));

    expect(storage.writes).toEqual([]);
    expect(contents(store.getState().entries)).toEqual(['kept']);
  });

  it('setState by another part writes the pinned entries it leaves', async () => {
    const { api, store, storage } = await setup();
    const a = api().addEntry('a')!;
    api().togglePin(a.timestamp);
    store.setState({ entries: api().entries.filter((entry) => entry.id !== a.id) });
    expect(recordWrites(storage).at(-1)).toBe('{"state":{"entries":[]},"version":0}');
  });
});

describe('sessionClipboardStore loading', () => {
  const good = storedEntry({ id: 'good', timestamp: 900, content: 'good' });
  const rows: Array<{ name: string; entries: unknown; loaded: string[]; keptAside: boolean }> = [
    { name: 'a well-formed list loads as it stands', entries: [good, storedEntry({ id: 'b', timestamp: 800, content: 'b' })], loaded: ['good', 'b'], keptAside: false },
    { name: 'a missing metadata record becomes an empty one', entries: [{ ...good, metadata: undefined }], loaded: ['good'], keptAside: false },
    {
      name: 'malformed entries are dropped',
      entries: [
        good,
        'not an entry',
        null,
        storedEntry({ id: '', timestamp: 1 }),
        storedEntry({ id: 'no-time', timestamp: '12' }),
        storedEntry({ id: 'frac', timestamp: 1.5 }),
        storedEntry({ id: 'blank', timestamp: 2, content: '  \n' }),
        storedEntry({ id: 'empty', timestamp: 3, content: '' }),
        storedEntry({ id: 'kind', timestamp: 4, contentType: 'video' }),
        storedEntry({ id: 'pin', timestamp: 5, pinned: 'yes' }),
        storedEntry({ id: 'mask', timestamp: 6, obscured: undefined }),
      ],
      loaded: ['good'],
      keptAside: true,
    },
    {
      name: 'duplicate ids, timestamps and contents keep the newest',
      entries: [
        storedEntry({ id: 'old-dup', timestamp: 100, content: 'older twin' }),
        good,
        storedEntry({ id: 'good', timestamp: 700, content: 'same id' }),
        storedEntry({ id: 'other', timestamp: 900, content: 'same timestamp' }),
        storedEntry({ id: 'twin', timestamp: 600, content: 'good' }),
        storedEntry({ id: 'image-a', timestamp: 500, content: THUMB, contentType: 'image', metadata: imageMetadata(FULL_A) }),
        storedEntry({ id: 'image-b', timestamp: 400, content: THUMB, contentType: 'image', metadata: imageMetadata(FULL_B) }),
        storedEntry({ id: 'image-a2', timestamp: 300, content: THUMB, contentType: 'image', metadata: imageMetadata(FULL_A) }),
      ],
      loaded: ['good', THUMB, THUMB, 'older twin'],
      keptAside: true,
    },
    { name: 'entries that are no list load nothing', entries: { 0: good }, loaded: [], keptAside: true },
    { name: 'an optional field of the wrong kind is left out', entries: [{ ...good, label: 7, sortOrder: 'first' }], loaded: ['good'], keptAside: true },
  ];

  it.each(rows)('$name', async ({ entries, loaded, keptAside }) => {
    const stored = record(entries);
    const { api, storage } = await setup({ stored });
    expect(contents(api().entries)).toEqual(loaded);
    for (const entry of api().entries) {
      expect(Object.keys(entry).slice(0, 7)).toEqual(['id', 'timestamp', 'content', 'contentType', 'pinned', 'obscured', 'metadata']);
    }
    expect(storage.items.get(`${KEY}.backup`)).toBe(keptAside ? stored : undefined);
    expect(storage.items.get(KEY)).toBe(stored);
  });

  it('repairs optional fields and keeps the metadata record as stored', async () => {
    const stored = record([
      storedEntry({ id: 'label', timestamp: 900, content: 'label', label: '  Work ', sortOrder: 2, extra: 'dropped' }),
      storedEntry({ id: 'list', timestamp: 800, content: 'list', metadata: [1], label: '   ' }),
      storedEntry({ id: 'kept', timestamp: 700, content: 'kept', metadata: { isEmoji: true, fromElsewhere: 1 } }),
    ]);
    const { api, storage } = await setup({ stored });
    expect(api().entries).toEqual([
      { id: 'label', timestamp: 900, content: 'label', contentType: 'text', pinned: true, obscured: false, metadata: {}, label: 'Work', sortOrder: 2 },
      { id: 'list', timestamp: 800, content: 'list', contentType: 'text', pinned: true, obscured: false, metadata: {} },
      { id: 'kept', timestamp: 700, content: 'kept', contentType: 'text', pinned: true, obscured: false, metadata: { isEmoji: true, fromElsewhere: 1 } },
    ]);
    expect(storage.items.get(`${KEY}.backup`)).toBe(stored);
  });

  it('ignores keys of the record other than the entries', async () => {
    const { api } = await setup({ stored: JSON.stringify({ state: { entries: [good], currentContent: 'x', addEntry: 'broken' }, version: 0 }) });
    expect(api().currentContent).toBe('');
    expect(api().addEntry('works')).not.toBeNull();
  });

  const backupRows = [
    { name: 'a record that is not JSON', stored: '{"state":{"entries":[', failed: true },
    { name: 'a record of version 1', stored: record([good], 1), failed: false },
  ];

  it.each(backupRows)('$name is kept aside before the first write replaces it', async ({ stored, failed }) => {
    fake.store.seed(HOST_STORAGE_FILE, { [KEY]: stored });
    const { api } = await setup({ storage: createHostStorage() });
    expect(api().entries).toEqual([]);

    const saved = () => fake.store.saved(HOST_STORAGE_FILE) ?? {};
    await vi.waitFor(() => expect(saved()[`${KEY}.backup`]).toBe(stored));
    const pinned = api().addEntry('new', 'text', {}, { pinned: true })!;
    await vi.waitFor(() => expect(saved()[KEY]).toBe(record([JSON.parse(JSON.stringify(pinned))])));
    expect(saved()[`${KEY}.backup`]).toBe(stored);

    const messages = fake.logs.map((line) => line.message);
    expect(messages.some((message) => message.startsWith('[SESSION_CLIPBOARD_STORE] Hydration failed: '))).toBe(failed);
    expect(messages.some((message) => /^\[SESSION_CLIPBOARD_STORE\] Hydration complete - \d+ pinned entries \(with full image data\) restored\.$/.test(message))).toBe(!failed);
  });
});
