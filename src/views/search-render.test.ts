import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./view-manager', () => ({ refreshCurrentView: vi.fn(() => Promise.resolve()) }));

async function load() {
  vi.resetModules();
  const render = await import('./search-render');
  const { refreshCurrentView } = await import('./view-manager');
  return { ...render, refresh: vi.mocked(refreshCurrentView) };
}

beforeEach(() => vi.useFakeTimers());

afterEach(() => {
  vi.useRealTimers();
  vi.clearAllMocks();
});

describe('drawing a pending search at once', () => {
  it('renders now instead of when the timer runs out, and answers when that render is done', async () => {
    const { scheduleSearchRender, refresh, flushPendingSearchRender } = await load();
    let finish!: () => void;
    refresh.mockImplementationOnce(() => new Promise<void>((done) => (finish = done)));
    scheduleSearchRender();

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
