import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../lib/testing/fakeHost';

vi.mock('../views/view-manager', () => ({ refreshCurrentView: vi.fn(() => Promise.resolve()) }));
vi.mock('../sync/sync-manager', () => ({
  syncManager: {
    syncPinnedItem: vi.fn(() => Promise.resolve()),
    syncPrompt: vi.fn(() => Promise.resolve()),
    deleteSyncedItem: vi.fn(() => Promise.resolve()),
  },
}));

let fake: FakeHost;

async function load() {
  vi.resetModules();
  const subscriptions = await import('./app-subscriptions');
  const { uiStateStore } = await import('../views/store');
  const { sessionClipboardStore } = await import('../clipboard/store');
  const { promptsStore } = await import('../prompts/prompts-store');
  const { refreshCurrentView } = await import('../views/view-manager');
  const { syncManager } = await import('../sync/sync-manager');
  const { waitForStoreHydrated } = await import('../lib/store-utils');
  await waitForStoreHydrated(promptsStore, 'prompts');
  subscriptions.setupStoreSubscriptions();
  return {
    ...subscriptions,
    ui: uiStateStore.getState(),
    history: sessionClipboardStore.getState(),
    historyStore: sessionClipboardStore,
    prompts: promptsStore.getState(),
    refresh: vi.mocked(refreshCurrentView),
    sync: vi.mocked(syncManager),
  };
}

beforeEach(() => {
  fake = installFakeHost();
  document.body.innerHTML = '<div id="app"></div>';
  // jsdom lays nothing out and has no scrolling.
  Element.prototype.scrollTo = vi.fn();
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  uninstallFakeHost();
  vi.clearAllMocks();
});

describe('store subscriptions', () => {
  it('renders a burst of five query changes once, 300 ms after the last', async () => {
    const { ui, refresh } = await load();
    for (const query of ['h', 'he', 'hel', 'hell', 'hello']) {
      ui.setSearchQuery(query);
      vi.advanceTimersByTime(100);
    }
    expect(refresh).not.toHaveBeenCalled();
    vi.advanceTimersByTime(199);
    expect(refresh).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(refresh).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it('renders a view change at once and scrolls #app to its top; a pending search renders again later', async () => {
    const { ui, refresh } = await load();
    const scrollTo = vi.mocked(Element.prototype.scrollTo);

    ui.setSearchQuery('abc');
    ui.setCurrentView('emoji');
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(scrollTo.mock.contexts).toEqual([document.getElementById('app')]);
    expect(scrollTo).toHaveBeenCalledWith({ top: 0, behavior: 'smooth' });
    vi.advanceTimersByTime(300);
    expect(refresh).toHaveBeenCalledTimes(2);
  });

  it('renders on the loading change with its log line, and not on a set that changes nothing', async () => {
    const { ui, refresh } = await load();
    ui.setSearchQuery('');
    ui.setCurrentView('clipboard');
    vi.advanceTimersByTime(300);
    expect(refresh).not.toHaveBeenCalled();
    ui.setIsLoading(false);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(fake.logs.map((line) => line.message)).toContain(
      '[APP_SUBSCRIPTIONS] Loading state changed from true to false, updating view',
    );
  });

  it.each([
    { view: 'clipboard', renders: 1 },
    { view: 'emoji', renders: 0 },
    { view: 'prompts', renders: 0 },
  ] as const)('re-renders on a history change only while the clipboard view is current ($view)', async ({ view, renders }) => {
    const { ui, history, refresh } = await load();
    if (view !== 'clipboard') ui.setCurrentView(view);
    refresh.mockClear();
    history.addEntry('copied text');
    expect(refresh).toHaveBeenCalledTimes(renders);
  });
});

describe('hand-offs to sync', () => {
  type Loaded = Awaited<ReturnType<typeof load>>;
  const byTimestamp = (loaded: Loaded, text: string) =>
    loaded.historyStore.getState().entries.find((entry) => entry.content === text)!.timestamp;

  it.each<{ name: string; act: (loaded: Loaded) => void; uploads: string[] }>([
    {
      name: 'pinned, unpinned and pinned again: two uploads',
      act: (loaded) => {
        loaded.history.addEntry('note');
        const at = byTimestamp(loaded, 'note');
        loaded.history.togglePin(at);
        loaded.history.togglePin(at);
        loaded.history.togglePin(at);
      },
      uploads: ['note', 'note'],
    },
    {
      name: 'a label on an entry that stays pinned: none more',
      act: (loaded) => {
        loaded.history.addEntry('kept');
        const at = byTimestamp(loaded, 'kept');
        loaded.history.togglePin(at);
        loaded.history.setLabel(at, 'work');
        loaded.history.toggleObscure(at);
      },
      uploads: ['kept'],
    },
    {
      name: 'an entry from another device pinned: none',
      act: (loaded) => {
        loaded.history.addEntry('from afar', 'text', { isSynced: true });
        loaded.history.togglePin(byTimestamp(loaded, 'from afar'));
      },
      uploads: [],
    },
    {
      name: 'copies that stay unpinned: none',
      act: (loaded) => {
        loaded.history.addEntry('one');
        loaded.history.addEntry('two');
      },
      uploads: [],
    },
  ])('history: $name', async ({ act, uploads }) => {
    const loaded = await load();
    act(loaded);
    expect(loaded.sync.syncPinnedItem.mock.calls.map(([entry]) => entry.content)).toEqual(uploads);
  });

  it('prompts: an added one is uploaded, an edit or a reorder hands nothing, a deletion hands its id', async () => {
    const loaded = await load();
    const added = loaded.prompts.addPrompt('Shorten', 'Shorten {clipboard}');
    loaded.prompts.addPrompt('Elsewhere', 'From {clipboard}', 'remote-1', { isSynced: true });
    expect(loaded.sync.syncPrompt.mock.calls.map(([prompt]) => prompt.id)).toEqual([added.id]);

    loaded.prompts.updatePrompt(added.id, 'Shorter', 'Shorter {clipboard}');
    loaded.prompts.reorderPrompts([...loaded.prompts.getPrompts().map((prompt) => prompt.id)].reverse());
    expect(loaded.sync.syncPrompt).toHaveBeenCalledTimes(1);
    expect(loaded.sync.deleteSyncedItem).not.toHaveBeenCalled();

    loaded.prompts.deletePrompt(added.id);
    expect(loaded.sync.deleteSyncedItem.mock.calls).toEqual([[added.id]]);
  });

  it('logs a failed or throwing hand-off once with its tag, and the next change still goes on', async () => {
    const loaded = await load();
    loaded.sync.syncPinnedItem.mockRejectedValueOnce(new Error('offline'));
    loaded.sync.syncPrompt.mockImplementationOnce(() => {
      throw new Error('not ready');
    });
    loaded.history.addEntry('first');
    loaded.history.togglePin(byTimestamp(loaded, 'first'));
    const prompt = loaded.prompts.addPrompt('Fix', 'Fix {clipboard}');
    await vi.advanceTimersByTimeAsync(0);

    const errors = fake.logs.filter((line) => line.message.startsWith('[APP_SUBSCRIPTIONS] Failed to sync'));
    const id = loaded.historyStore.getState().entries.find((entry) => entry.content === 'first')!.id;
    expect(errors.map((line) => line.message)).toEqual([
      `[APP_SUBSCRIPTIONS] Failed to sync pinned item ${id}: offline`,
      `[APP_SUBSCRIPTIONS] Failed to sync prompt ${prompt.id}: not ready`,
    ]);
    loaded.history.addEntry('second');
    loaded.history.togglePin(byTimestamp(loaded, 'second'));
    expect(loaded.sync.syncPinnedItem).toHaveBeenCalledTimes(2);
  });
});
