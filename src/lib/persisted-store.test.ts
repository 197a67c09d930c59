import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { persist } from 'zustand/middleware';
import { createHostStorage, HOST_STORAGE_FILE, unreadableReason, type RecordStorage } from './host-storage';
import { failureText } from './error-utils';
import { createPendingWrites } from './pending-writes';
import { hostPersistOptions, type HostPersistConfig } from './persisted-store';
import { createStoreNotices, type StoreNotice } from './store-notices';
import { waitForStoreHydrated } from './store-utils';
import { installFakeHost, uninstallFakeHost, type FakeHost } from './testing/fakeHost';

interface DemoState {
  count: number;
  label: string;
  scratch: string;
  bump(): void;
}
type DemoRecord = Pick<DemoState, 'count' | 'label'>;

const KEY = 'demo-store';
const VERSION = 2;

function createDemoStore(
  storage: RecordStorage,
  overrides: Partial<HostPersistConfig<DemoState, DemoRecord>> = {},
  name = KEY,
) {
  return createStore<DemoState>()(
    persist(
      (set) => ({
        count: 0,
        label: 'initial',
        scratch: 'not persisted',
        bump: () => set((state) => ({ count: state.count + 1 })),
      }),
      hostPersistOptions<DemoState, DemoRecord>({
        name,
        version: VERSION,
        partialize: (state) => ({ count: state.count, label: state.label }),
        storage,
        ...overrides,
      }),
    ),
  );
}

type DemoStore = ReturnType<typeof createDemoStore>;

function settle(check: () => void): Promise<void> {
  return vi.waitFor(check, { interval: 2 });
}

async function hydrated(store: DemoStore): Promise<void> {
  await settle(() => expect(store.persist.hasHydrated()).toBe(true));
}

function storedFile(fake: FakeHost): Record<string, unknown> {
  return fake.store.saved(HOST_STORAGE_FILE) ?? {};
}

let fake: FakeHost;

beforeEach(() => {
  fake = installFakeHost();
  localStorage.clear();
});

afterEach(() => {
  uninstallFakeHost();
});

describe('persisted store record', () => {
  const migrateFromV1 = (state: unknown, from: number): DemoRecord => ({
    count: (state as { total: number }).total,
    label: `from v${from}`,
  });

  const cases: Array<{
    name: string;
    stored: string | undefined;
    migrate?: HostPersistConfig<DemoState, DemoRecord>['migrate'];
    merge?: HostPersistConfig<DemoState, DemoRecord>['merge'];
    state: DemoRecord;
    recordAfterLoad: string | undefined;
    backup: string | undefined;
    hookError: boolean;
  }> = [
    {
      name: 'absent: initial values',
      stored: undefined,
      state: { count: 0, label: 'initial' },
      recordAfterLoad: undefined,
      backup: undefined,
      hookError: false,
    },
    {
      name: 'JSON null: initial values',
      stored: 'null',
      state: { count: 0, label: 'initial' },
      recordAfterLoad: 'null',
      backup: undefined,
      hookError: false,
    },
    {
      name: 'same version: merged over the initial values',
      stored: '{"state":{"count":5},"version":2}',
      state: { count: 5, label: 'initial' },
      recordAfterLoad: '{"state":{"count":5},"version":2}',
      backup: undefined,
      hookError: false,
    },
    {
      name: 'missing version: loaded as it stands',
      stored: '{"state":{"count":7,"label":"kept"}}',
      state: { count: 7, label: 'kept' },
      recordAfterLoad: '{"state":{"count":7,"label":"kept"}}',
      backup: undefined,
      hookError: false,
    },
    {
      name: 'other version with a migration: migrated and written back at once',
      stored: '{"state":{"total":3},"version":1}',
      migrate: migrateFromV1,
      state: { count: 3, label: 'from v1' },
      recordAfterLoad: '{"state":{"count":3,"label":"from v1"},"version":2}',
      backup: undefined,
      hookError: false,
    },
    {
      name: 'other version without a migration: kept aside, initial values',
      stored: '{"state":{"count":9},"version":1}',
      state: { count: 0, label: 'initial' },
      recordAfterLoad: '{"state":{"count":9},"version":1}',
      backup: '{"state":{"count":9},"version":1}',
      hookError: false,
    },
    {
      name: 'unparseable: kept aside, initial values, failure reported to the hook',
      stored: '{"state":{"count":',
      state: { count: 0, label: 'initial' },
      recordAfterLoad: '{"state":{"count":',
      backup: '{"state":{"count":',
      hookError: true,
    },
    {
      name: 'JSON that is no record: kept aside',
      stored: '["count",4]',
      state: { count: 0, label: 'initial' },
      recordAfterLoad: '["count",4]',
      backup: '["count",4]',
      hookError: true,
    },
    {
      name: 'a migration that fails: kept aside before the write-back replaces it',
      stored: '{"state":{"total":3},"version":1}',
      migrate: () => {
        throw new Error('cannot migrate');
      },
      state: { count: 0, label: 'initial' },
      recordAfterLoad: '{"state":{"count":0,"label":"initial"},"version":2}',
      backup: '{"state":{"total":3},"version":1}',
      hookError: true,
    },
    {
      name: 'a merge that leaves part out: kept aside, the rest loaded',
      stored: '{"state":{"count":4,"label":7},"version":2}',
      merge: (persisted, current, keepAside) => {
        const { count, label } = persisted as { count: number; label: unknown };
        if (typeof label !== 'string') keepAside('has a label that is no text');
        return { ...current, count, ...(typeof label === 'string' ? { label } : {}) };
      },
      state: { count: 4, label: 'initial' },
      recordAfterLoad: '{"state":{"count":4,"label":7},"version":2}',
      backup: '{"state":{"count":4,"label":7},"version":2}',
      hookError: false,
    },
    {
      name: 'a merge that fails: kept aside, initial values',
      stored: '{"state":{"count":"many"},"version":2}',
      merge: () => {
        throw new Error('count is no number');
      },
      state: { count: 0, label: 'initial' },
      recordAfterLoad: '{"state":{"count":"many"},"version":2}',
      backup: '{"state":{"count":"many"},"version":2}',
      hookError: true,
    },
  ];

  it.each(cases)('$name', async ({ stored, migrate, merge, state, recordAfterLoad, backup, hookError }) => {
    if (stored !== undefined) fake.store.seed(HOST_STORAGE_FILE, { [KEY]: stored });
    const hookEnd = vi.fn();
    const notices = createStoreNotices();
    const told: StoreNotice[] = [];
    notices.subscribe((notice) => told.push(notice));
    const store = createDemoStore(createHostStorage({ notices }), {
      ...(migrate ? { migrate } : {}),
      ...(merge ? { merge } : {}),
      onRehydrateStorage: () => hookEnd,
    });

    await hydrated(store);
    await waitForStoreHydrated(store, 'demo');

    const { count, label, scratch } = store.getState();
    expect({ count, label }).toEqual(state);
    expect(scratch).toBe('not persisted');
    expect(storedFile(fake)[KEY]).toBe(recordAfterLoad);
    expect(storedFile(fake)[`${KEY}.backup`]).toBe(backup);
    expect(hookEnd).toHaveBeenCalledTimes(1);
    expect(hookEnd.mock.calls[0]?.[1] !== undefined).toBe(hookError);
    if (backup !== undefined) {
      await settle(() => expect(storedFile(fake)[`${KEY}.backup`]).toBe(backup));
      expect(fake.logs.map((line) => line.message)).toContain(
        `[STORAGE] The record ${KEY} as it was read is kept under ${KEY}.backup`,
      );
    }
    // The user hears of it, with the copy's place.
    expect(told).toEqual(backup === undefined ? [] : [{ kind: 'unreadable-record', record: KEY, copy: `${KEY}.backup` }]);

    // The next write replaces the record with the whole persisted state; the backup stays.
    store.getState().bump();
    await settle(() =>
      expect(storedFile(fake)[KEY]).toBe(
        JSON.stringify({ state: { count: state.count + 1, label: state.label }, version: VERSION }),
      ),
    );
    expect(storedFile(fake)[`${KEY}.backup`]).toBe(backup);
  });

  it('writes members in state-then-version order and leaves undefined members out', async () => {
    const store = createStore<{ a: number; b?: string }>()(
      persist(() => ({ a: 1, b: 'x' as string | undefined }), {
        ...hostPersistOptions<{ a: number; b?: string }>({ name: KEY, version: 0, storage: createHostStorage() }),
      }),
    );
    await settle(() => expect(store.persist.hasHydrated()).toBe(true));
    store.setState({ b: undefined });
    await settle(() => expect(storedFile(fake)[KEY]).toBe('{"state":{"a":1},"version":0}'));
  });

  it('never replaces an earlier copy of another text: the next free name takes it', async () => {
    fake.store.seed(HOST_STORAGE_FILE, {
      [KEY]: 'damaged again',
      [`${KEY}.backup`]: 'damaged before',
      [`${KEY}.backup-2`]: 'damaged again',
    });
    const store = createDemoStore(createHostStorage());
    await hydrated(store);
    await settle(() => expect(fake.logs.map((line) => line.message)).toContain(
      `[STORAGE] The record ${KEY} as it was read is kept under ${KEY}.backup-2`,
    ));
    // The copy that already held this text is the one named; nothing else moved.
    expect(storedFile(fake)[`${KEY}.backup`]).toBe('damaged before');
    expect(storedFile(fake)[`${KEY}.backup-2`]).toBe('damaged again');
    expect(storedFile(fake)[`${KEY}.backup-3`]).toBeUndefined();
  });

  // Two loads of one store that fail together (a rehydrate beside the first load) each keep what they read.
  it.each([
    { name: 'two texts: both stay, each under its own name', texts: ['damaged', 'damaged otherwise'], kept: ['damaged', 'damaged otherwise'] },
    { name: 'one text twice: kept once', texts: ['damaged', 'damaged'], kept: ['damaged'] },
  ])('keeps the copies of one record made at once: $name', async ({ texts, kept }) => {
    fake.store.seed(HOST_STORAGE_FILE, { [`${KEY}.backup-3`]: 'from long ago' });
    const storage = createHostStorage();
    await Promise.all(texts.map((text) => storage.backupItem(KEY, text)));
    const file = storedFile(fake);
    const copies = Object.keys(file).filter((key) => key.startsWith(`${KEY}.backup`)).sort();
    expect(copies.map((key) => file[key])).toEqual([...kept, 'from long ago']);
    expect(copies[0]).toBe(`${KEY}.backup`);
  });

  it('counts as loaded when the load hook itself throws', async () => {
    const store = createDemoStore(createHostStorage(), {
      onRehydrateStorage: () => () => {
        throw new Error('hook broke');
      },
    });
    await hydrated(store);
    expect(fake.logs.map((line) => line.message)).toContain(
      `[STORAGE] Load hook of ${KEY} failed: hook broke`,
    );
  });
});

describe('loads of one store', () => {
  it('keep apart: a migration that fails after a newer load has ended keeps its own record aside', async () => {
    const first = '{"state":{"total":3},"version":1}';
    const texts = new Map([[KEY, first]]);
    const storage: RecordStorage = {
      getItem: async (key) => texts.get(key) ?? null,
      setItem: async (key, value) => void texts.set(key, value),
      removeItem: async (key) => void texts.delete(key),
    };
    let migrating = false;
    let failMigration!: () => void;
    const held = new Promise<never>((_, reject) => (failMigration = () => reject(new Error('cannot migrate'))));
    const ends: unknown[] = [];
    const store = createDemoStore(storage, {
      migrate: () => {
        migrating = true;
        return held;
      },
      onRehydrateStorage: () => (_state, error) => ends.push(error),
    });
    const bound = { interval: 2, timeout: 20_000 };
    await vi.waitFor(() => expect(migrating).toBe(true), bound);

    texts.set(KEY, '{"state":{"count":8},"version":2}');
    await store.persist.rehydrate();
    expect(store.getState().count).toBe(8);
    expect(ends).toEqual([undefined]);

    failMigration();
    await vi.waitFor(() => expect(ends).toHaveLength(2), bound);
    expect(failureText(ends[1])).toBe('cannot migrate');
    expect(texts.get(`${KEY}.backup`)).toBe(first);
    expect(store.getState().count).toBe(8);
  });
});

describe('hostStorage', () => {
  it('loads app-store.json once for three stores loading together', async () => {
    fake.store.seed(HOST_STORAGE_FILE, {
      a: '{"state":{"count":1},"version":2}',
      b: '{"state":{"count":2},"version":2}',
      c: '{"state":{"count":3},"version":2}',
    });
    const storage = createHostStorage();
    const stores = ['a', 'b', 'c'].map((name) => createDemoStore(storage, {}, name));
    await Promise.all(stores.map(hydrated));

    expect(stores.map((store) => store.getState().count)).toEqual([1, 2, 3]);
    expect(fake.callsTo('plugin:store|load').map((call) => call.args)).toEqual([{ path: 'app-store.json' }]);
  });

  it('sends set then save with the whole record on every change', async () => {
    const storage = createHostStorage();
    const store = createDemoStore(storage);
    await hydrated(store);
    const rid = await storage.getHostStore();

    store.getState().bump();
    store.getState().bump();
    await settle(() => expect(fake.callsTo('plugin:store|save')).toHaveLength(2));

    const writes = fake.calls.filter((call) => /store\|(set|save)/.test(call.command));
    expect(writes).toEqual([
      { command: 'plugin:store|set', args: { rid, key: KEY, value: '{"state":{"count":1,"label":"initial"},"version":2}' } },
      { command: 'plugin:store|save', args: { rid } },
      { command: 'plugin:store|set', args: { rid, key: KEY, value: '{"state":{"count":2,"label":"initial"},"version":2}' } },
      { command: 'plugin:store|save', args: { rid } },
    ]);
    expect(storedFile(fake)[KEY]).toBe('{"state":{"count":2,"label":"initial"},"version":2}');
  });

  it('sends a record longer than a text piece in pieces, and keeps the file as it was when that fails', async () => {
    const pieceUnits = 1024;
    const storage = createHostStorage({ pieceUnits });
    const rid = await storage.getHostStore();
    // A surrogate pair falls on the first cut.
    const long = `${'x'.repeat(pieceUnits - 1)}😀${'é€ "quoted"'.repeat(pieceUnits / 8)}`;
    await storage.setItem(KEY, long);
    const pieces = fake.callsTo('append_text_piece').map((call) => new TextDecoder('utf-8', { fatal: true }).decode(call.args as Uint8Array));
    expect(pieces.map((piece) => piece.length)).toEqual([pieceUnits - 1, pieceUnits, long.length - 2 * pieceUnits + 1]);
    expect(fake.callsTo('plugin:store|set').map((call) => call.args)).toEqual([{ rid, key: KEY, text: expect.any(Number) }]);
    expect(storedFile(fake)[KEY]).toBe(long);
    expect(await storage.getItem(KEY)).toBe(long);

    // A writer's own pieces go as they are, one text.
    await storage.setItemPieces('pieces-key', ['made ', 'in ', 'slices']);
    expect(storedFile(fake)['pieces-key']).toBe('made in slices');

    fake.fail('append_text_piece', 'out of memory', 1);
    await storage.setItemPieces('pieces-key', ['lost ', 'write']);
    expect(localStorage.getItem('pieces-key')).toBeNull();
    expect(storedFile(fake)['pieces-key']).toBe('made in slices');
  });

  const PIECE_UNITS = 1024;
  const LONG = 'x'.repeat(3 * PIECE_UNITS);
  const REMOVE = null;
  it.each<{ name: string; writes: Array<string | null>; sent: string[]; held: string | undefined }>([
    { name: 'a whole write after one in pieces is the one kept', writes: [LONG, 'whole'], sent: ['pieces', 'whole'], held: 'whole' },
    {
      name: 'of the writes waiting behind one, only the newest is sent',
      writes: [LONG, 'replaced while waiting', 'newest'],
      sent: ['pieces', 'newest'],
      held: 'newest',
    },
    { name: 'a removal waits for the write before it', writes: [LONG, REMOVE], sent: ['pieces', 'removed'], held: undefined },
    { name: 'a write in pieces after a whole one is the one kept', writes: ['whole', LONG], sent: ['whole', 'pieces'], held: LONG },
  ])('sends the writes of one key in the order they were made: $name', async ({ writes, sent, held }) => {
    const pending = createPendingWrites();
    const storage = createHostStorage({ pieceUnits: PIECE_UNITS, pendingWrites: pending });
    await storage.getHostStore();
    const calls = writes.map((value) => (value === REMOVE ? storage.removeItem(KEY) : storage.setItem(KEY, value)));
    // Another key's write is not held behind them.
    const other = storage.setItem('other-key', 'not held');
    // For a quit, the write under way and the newest waiting one count, the newest in the place of
    // those it replaced, with its own size.
    await Promise.resolve();
    const counted = writes.filter((_, i) => i === 0 || i === writes.length - 1);
    expect(pending.size()).toBe(counted.reduce((total, value) => total + (value?.length ?? 0), 0) + 'not held'.length);

    await Promise.all([...calls, other]);
    const changes = fake.calls
      .filter((call) => /store\|(set|delete)/.test(call.command))
      .map(({ command, args }) => {
        const { key, value } = args as { key: string; value?: string };
        if (key !== KEY) return key;
        if (command === 'plugin:store|delete') return 'removed';
        return Object.hasOwn(args as object, 'value') ? value : 'pieces';
      });
    expect(changes.filter((change) => change !== 'other-key')).toEqual(sent);
    expect(changes.indexOf('other-key')).toBeLessThan(changes.length - 1);
    expect(storedFile(fake)[KEY]).toBe(held);
    expect(pending.size()).toBe(0);
  });

  it('sets a store file that holds no store aside, starts a new one and tells where the copy is', async () => {
    fake.store.damage(HOST_STORAGE_FILE, '\u0000\u0000\u0000');
    const notices = createStoreNotices();
    const told: StoreNotice[] = [];
    notices.subscribe((notice) => told.push(notice));
    const storage = createHostStorage({ notices });
    const stores = ['a', 'b'].map((name) => createDemoStore(storage, {}, name));
    await Promise.all(stores.map(hydrated));
    expect(stores.map((store) => store.getState().count)).toEqual([0, 0]);

    stores[0]!.getState().bump();
    await settle(() => expect(storedFile(fake).a).toBe('{"state":{"count":1,"label":"initial"},"version":2}'));
    // Set aside once, byte for byte, for both stores; nothing went to local storage.
    expect(fake.callsTo('plugin:store|set_aside')).toHaveLength(1);
    expect(fake.store.damagedText(`${HOST_STORAGE_FILE}.unreadable`)).toBe('\u0000\u0000\u0000');
    expect(localStorage.length).toBe(0);
    expect(told).toEqual([
      {
        kind: 'unreadable-file',
        file: HOST_STORAGE_FILE,
        copy: '/fake-data/app-store.json.unreadable',
        reason: 'not valid JSON',
      },
    ]);
    // The load after setting aside answered: no store counts its load as failed.
    expect(fake.logs.filter((line) => line.message.startsWith('[STORAGE] Failed to load store'))).toEqual([]);
  });

  it('with the file unreadable where it is, reads fail, writes never go elsewhere and are told once', async () => {
    const fileRecord = '{"state":{"count":41,"label":"real"},"version":2}';
    fake.store.seed(HOST_STORAGE_FILE, { [KEY]: fileRecord });
    fake.fail('plugin:store|load', 'store file unavailable', 1);
    fake.fail('plugin:store|set_aside', 'Store file is not set aside: Permission denied', 1);
    const notices = createStoreNotices();
    const told: StoreNotice[] = [];
    notices.subscribe((notice) => told.push(notice));
    const storage = createHostStorage({ notices });
    const hookEnd = vi.fn();
    const store = createDemoStore(storage, { onRehydrateStorage: () => hookEnd });
    await hydrated(store);
    expect(store.getState().count).toBe(0);
    expect(hookEnd.mock.calls[0]?.[1]).toBe('store file unavailable');
    // One line for the failed load, however many operations waited for it, and one for the record.
    expect(fake.logs.map((line) => line.message).filter((line) => /unavailable|Permission denied/.test(line))).toEqual([
      `[STORAGE] Failed to load store ${HOST_STORAGE_FILE}: store file unavailable; it stays where it is, unread: Store file is not set aside: Permission denied`,
      `[STORAGE] Reading ${KEY} failed: store file unavailable`,
    ]);

    // The file loads again, but this record was never read: its real record is not written over.
    store.getState().bump();
    store.getState().bump();
    await settle(() => expect(told.map((notice) => notice.kind)).toEqual(['unreadable-file', 'write-failed']));
    expect(told[0]).toEqual({ kind: 'unreadable-file', file: HOST_STORAGE_FILE, copy: null, reason: 'store file unavailable' });
    expect(storedFile(fake)[KEY]).toBe(fileRecord);
    expect(localStorage.length).toBe(0);

    // Other records are written once the file loads.
    await storage.setItem('other-key', 'x');
    expect(storedFile(fake)['other-key']).toBe('x');
  });

  it('keeps a record an earlier build left in local storage in the store file, and tells where', async () => {
    const fileRecord = '{"state":{"count":41,"label":"repaired"},"version":2}';
    const leftBehind = '{"state":{"count":3,"label":"made while unreadable"},"version":2}';
    fake.store.seed(HOST_STORAGE_FILE, { [KEY]: fileRecord });
    localStorage.setItem(KEY, leftBehind);
    localStorage.setItem('unrelated', 'stays');
    const notices = createStoreNotices();
    const told: StoreNotice[] = [];
    notices.subscribe((notice) => told.push(notice));
    const store = createDemoStore(createHostStorage({ notices }));
    await hydrated(store);

    // The file's record loads; the copy is in the file beside it and out of local storage.
    expect(store.getState().count).toBe(41);
    expect(storedFile(fake)[`${KEY}.local-storage`]).toBe(leftBehind);
    expect(storedFile(fake)[KEY]).toBe(fileRecord);
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(localStorage.getItem('unrelated')).toBe('stays');
    expect(told).toEqual([{ kind: 'local-copy-kept', record: KEY, copy: `${KEY}.local-storage` }]);
  });

  it('tells a failed write once, and again only after a write succeeded', async () => {
    const notices = createStoreNotices();
    const told: StoreNotice[] = [];
    notices.subscribe((notice) => told.push(notice));
    const storage = createHostStorage({ notices });
    fake.fail('plugin:store|save', 'Failed to save store: Failed to write app-store.json: No space left on device', 2);
    await storage.setItem('k', 'first');
    await storage.removeItem('k');
    expect(told).toEqual([
      { kind: 'write-failed', record: 'k', reason: 'Failed to save store: Failed to write app-store.json: No space left on device' },
    ]);
    expect(localStorage.getItem('k')).toBeNull();

    await storage.setItem('k', 'second');
    expect(storedFile(fake).k).toBe('second');
    fake.fail('plugin:store|set', 'disk gone', 1);
    await storage.setItem('k', 'third');
    expect(told.map((notice) => notice.kind)).toEqual(['write-failed', 'write-failed']);
    expect(storedFile(fake).k).toBe('second');
  });

  it.each([
    {
      error: 'Failed to load store app-store.json: Store file /d/app-store.json cannot be read (not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 38: syntax error while parsing value - invalid string; last read: \'"x\'); it is kept as it is and is not overwritten until it is repaired or removed',
      reason: 'not valid JSON at line 1, column 38',
    },
    {
      error: 'Failed to load store app-store.json: Store file /d/app-store.json cannot be read (holds a JSON array, not an object); it is kept as it is and is not overwritten until it is repaired or removed',
      reason: 'holds a JSON array, not an object',
    },
    { error: 'the bridge is gone', reason: 'the bridge is gone' },
  ])('tells the user the reason alone: $reason', ({ error, reason }) => {
    expect(unreadableReason(error)).toBe(reason);
  });

  it('answers null for a missing key and removes keys through delete then save', async () => {
    fake.store.seed(HOST_STORAGE_FILE, { k: 'v' });
    const storage = createHostStorage();
    expect(await storage.getItem('missing')).toBeNull();
    expect(await storage.getItem('k')).toBe('v');
    await storage.removeItem('k');
    expect(fake.commandNames().slice(-2)).toEqual(['plugin:store|delete', 'plugin:store|save']);
    expect(storedFile(fake)).toEqual({});
  });

  it('outside the desktop host uses local storage only', async () => {
    uninstallFakeHost();
    const storage = createHostStorage();
    await storage.setItem('k', 'local');
    expect(localStorage.getItem('k')).toBe('local');
    expect(await storage.getItem('k')).toBe('local');
    await storage.removeItem('k');
    expect(localStorage.getItem('k')).toBeNull();
    expect(fake.calls).toEqual([]);
  });
});
