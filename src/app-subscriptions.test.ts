import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, uninstallFakeHost, type FakeHost } from './lib/testing/fakeHost';

vi.mock('./views/view-manager', () => ({ refreshCurrentView: vi.fn(() => Promise.resolve()) }));

let fake: FakeHost;

async function load() {
  vi.resetModules();
  const subscriptions = await import('./app-subscriptions');
  const { uiStateStore } = await import('./views/store');
  const { sessionClipboardStore } = await import('./clipboard/store');
  const { refreshCurrentView } = await import('./views/view-manager');
  subscriptions.setupStoreSubscriptions();
  return { ...subscriptions, ui: uiStateStore.getState(), history: sessionClipboardStore.getState(), refresh: vi.mocked(refreshCurrentView) };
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

describe('drawing a pending search at once', () => {
  it('renders now instead of when the timer runs out, and answers when that render is done', async () => {
    const { ui, refresh, flushPendingSearchRender } = await load();
    let finish!: () => void;
    refresh.mockImplementationOnce(() => new Promise<void>((done) => (finish = done)));
    ui.setSearchQuery('abc');

    let flushed = false;
    const flush = flushPendingSearchRender().then(() => (flushed = true));
    expect(refresh).toHaveBeenCalledTimes(1);
    // A second flush while that render runs waits for the same render.
    const again = flushPendingSearchRender();
    await Promise.resolve();
    expect(flushed).toBe(false);
    finish();
    await flush;
    await again;
    vi.advanceTimersByTime(1000);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it('answers at once when no search is pending', async () => {
    const { refresh, flushPendingSearchRender } = await load();
    await flushPendingSearchRender();
    expect(refresh).not.toHaveBeenCalled();
  });
});
