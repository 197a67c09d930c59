import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSessionClipboardStore, SESSION_CLIPBOARD_STORE_KEY as KEY } from '../clipboard/store';
import { createTimestampGenerator } from '../clipboard/timestamps';
import { createHostStorage, type RecordStorage } from './host-storage';
import { createPendingWrites, finishWritesForQuit, type PendingWrites } from './pending-writes';
import { installFakeHost, uninstallFakeHost, type FakeHost } from './testing/fakeHost';

// A storage whose writes end only when the test lets them.
function heldStorage() {
  const written: string[] = [];
  const waiting: Array<() => void> = [];
  const take = (key: string, text: string) =>
    new Promise<void>((resolve) =>
      waiting.push(() => {
        if (key === KEY) written.push(text);
        resolve();
      }),
    );
  const storage: RecordStorage = {
    getItem: async () => null,
    setItem: (key, value) => take(key, value),
    setItemPieces: (key, pieces) => take(key, pieces.join('')),
    removeItem: async () => undefined,
  };
  return {
    storage,
    written,
    /** Lets the writes asked for so far end. */
    letWritesEnd: () => waiting.splice(0).forEach((end) => end()),
    waitingWrites: () => waiting.length,
  };
}

async function historyStore(storage: RecordStorage, pending: PendingWrites) {
  let id = 1;
  let now = 1000;
  const store = createSessionClipboardStore({
    storage,
    pendingWrites: pending,
    generateTimestamp: createTimestampGenerator(() => now++),
    settings: { getMaxHistoryLength: () => 5000, getAutoHideSensitiveData: () => false },
    randomId: () => `id-${id++}`,
  });
  await vi.waitFor(() => expect(store.persist.hasHydrated()).toBe(true), { interval: 1 });
  return store;
}

/** Whether the promise has settled once pending reactions have run. */
async function isSettled(promise: Promise<unknown>): Promise<boolean> {
  let settled = false;
  void promise.then(() => (settled = true));
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  return settled;
}

let fake: FakeHost;
beforeEach(() => {
  fake = installFakeHost();
});
afterEach(() => uninstallFakeHost());

describe('the writes a quit waits for', () => {
  it.each([
    {
      name: 'a pin whose write is under way',
      change(store: Awaited<ReturnType<typeof historyStore>>): (() => void) | void {
        store.getState().addEntry('a large pin '.repeat(1000), 'text', {}, { pinned: true });
      },
      last: 'a large pin',
    },
    {
      name: 'a record made into text in slices, and the change queued behind it',
      change(store: Awaited<ReturnType<typeof historyStore>>) {
        store.getState().addEntries(Array.from({ length: 2500 }, (_, i) => ({ content: `entry ${i}`, options: { pinned: true } })));
        store.getState().addEntry('queued behind', 'text', {}, { pinned: true });
      },
      last: 'queued behind',
    },
    {
      name: 'a change made while writes are held',
      change(store: Awaited<ReturnType<typeof historyStore>>) {
        const release = store.getState().holdWrites();
        store.getState().addEntry('held', 'text', {}, { pinned: true });
        return release;
      },
      last: 'held',
    },
  ])('$name', async ({ change, last }) => {
    const pending = createPendingWrites();
    const held = heldStorage();
    const store = await historyStore(held.storage, pending);
    const release = change(store);

    const settled = pending.settledNow();
    if (release) {
      // Nothing reaches the storage while held, and the quit still waits.
      expect(await isSettled(settled)).toBe(false);
      expect(held.waitingWrites()).toBe(0);
      release();
    }
    // Each write waits for the test; the quit waits for every one, the last change's among them.
    while (!(await isSettled(settled))) {
      await vi.waitFor(() => expect(held.waitingWrites()).toBeGreaterThan(0), { interval: 1, timeout: 20_000 });
      held.letWritesEnd();
    }
    expect(JSON.parse(held.written.at(-1)!).state.entries[0].content).toContain(last);
    expect(pending.size()).toBe(0);
  });

  it('counts a host store write as pending until the host has saved the file, with its length', async () => {
    const pending = createPendingWrites();
    const storage = createHostStorage({ pendingWrites: pending });
    let save!: () => void;
    fake.handle('plugin:store|save', () => new Promise<null>((resolve) => (save = () => resolve(null))));
    const write = storage.setItem('settings-store', 'x'.repeat(300));
    expect(pending.size()).toBe(300);
    await vi.waitFor(() => expect(fake.callsTo('plugin:store|save')).toHaveLength(1), { interval: 1 });
    const settled = pending.settledNow();
    expect(await isSettled(settled)).toBe(false);
    save();
    await write;
    expect(await isSettled(settled)).toBe(true);
  });
  it('waits for a write queued behind another of its key until that write, too, has been saved', async () => {
    const pending = createPendingWrites();
    const storage = createHostStorage({ pendingWrites: pending });
    const saves: Array<() => void> = [];
    fake.handle('plugin:store|save', () => new Promise<null>((resolve) => saves.push(() => resolve(null))));
    const first = storage.setItem('settings-store', 'older');
    const second = storage.setItem('settings-store', 'newer');
    await vi.waitFor(() => expect(saves).toHaveLength(1), { interval: 1 });
    const settled = pending.settledNow();
    saves.shift()!();
    await first;
    // The queued write has only now started: the quit waits for its save as well.
    await vi.waitFor(() => expect(saves).toHaveLength(1), { interval: 1 });
    expect(await isSettled(settled)).toBe(false);
    saves.shift()!();
    await second;
    expect(await isSettled(settled)).toBe(true);
  });
  // The newest write of a key replaces those waiting behind the one under way; when it replaced one
  // pending at the quit request, it carries that one's change, and the quit waits for it.
  it.each([
    { name: 'one write after the request', after: ['newer'] },
    { name: 'writes after the request, each replacing the one before', after: ['newer', 'newer still', 'newest'] },
  ])('waits for the write that replaced one pending at the request: $name', async ({ after }) => {
    const pending = createPendingWrites();
    const storage = createHostStorage({ pendingWrites: pending });
    const saves: Array<() => void> = [];
    fake.handle('plugin:store|save', () => new Promise<null>((resolve) => saves.push(() => resolve(null))));
    const writes = [storage.setItem('settings-store', 'under way'), storage.setItem('settings-store', 'pinned before the quit')];
    await vi.waitFor(() => expect(saves).toHaveLength(1), { interval: 1 });
    const done = finishWritesForQuit(pending);
    writes.push(...after.map((text) => storage.setItem('settings-store', text)));
    saves.shift()!();
    // The newest is sent once the write under way has settled; until its save, the quit waits.
    await vi.waitFor(() => expect(saves).toHaveLength(1), { interval: 1 });
    const sent = fake.callsTo('plugin:store|set').map((call) => (call.args as { value: string }).value);
    expect(sent).toEqual(['under way', after.at(-1)]);
    expect(await isSettled(done)).toBe(false);
    expect(fake.callsTo('quit_pending_writes').map((call) => (call.args as { size: number }).size)).not.toContain(0);
    saves.shift()!();
    await Promise.all(writes);
    await done;
    expect(fake.callsTo('quit_pending_writes').map((call) => (call.args as { size: number }).size).at(-1)).toBe(0);
    expect(pending.size()).toBe(0);
  });
});

describe('the answer to the quit request', () => {
  it('tells the host the size pending, smaller as each write ends, and 0 once those are done', async () => {
    const pending = createPendingWrites();
    let endFirst!: () => void;
    let endSecond!: () => void;
    pending.track(new Promise<void>((resolve) => (endFirst = resolve)), 40);
    pending.track(new Promise<void>((resolve) => (endSecond = resolve)), 7);

    const done = finishWritesForQuit(pending);
    const told = () => fake.callsTo('quit_pending_writes').map((call) => (call.args as { size: number }).size);
    await vi.waitFor(() => expect(told()).toEqual([47]), { interval: 1 });
    endFirst();
    await vi.waitFor(() => expect(told()).toEqual([47, 7]), { interval: 1 });
    // A write begun after the request (a sync feed, a copy) is not waited for.
    pending.track(new Promise<void>(() => undefined), 1000);
    expect(await isSettled(done)).toBe(false);
    endSecond();
    await done;
    expect(told()).toEqual([47, 7, 0]);
  });

  it('says 0 at once when nothing is pending', async () => {
    await finishWritesForQuit(createPendingWrites());
    expect(fake.callsTo('quit_pending_writes').map((call) => call.args)).toEqual([{ size: 0 }]);
  });
});
