import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import pageHtml from '../../index.html?raw';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../lib/testing/fakeHost';
import { renderClipboardView } from '../clipboard/clipboard-renderer';
import { sessionClipboardStore } from '../clipboard/store';
import { uiStateStore, type ViewType } from './store';
import { refreshCurrentView, viewManager } from './view-manager';

vi.mock('../clipboard/clipboard-renderer', () => ({ renderClipboardView: vi.fn() }));

const PAGE_BODY = /<body>([\s\S]*)<\/body>/.exec(pageHtml)![1];

let fake: FakeHost;

// The modules are loaded once; each case starts from the initial interface state and an empty
// history, and `initialize` replaces the view listener of the case before.
function load() {
  const render = vi.mocked(renderClipboardView);
  render.mockReset();
  return { uiStateStore, viewManager, refreshCurrentView, sessionClipboardStore, render };
}

const messages = () => fake.logs.map((line) => line.message);

beforeEach(() => {
  // Before the new page and host: the listener of the case before sees this change.
  uiStateStore.setState({ searchQuery: '', isLoading: true, currentView: 'clipboard' });
  sessionClipboardStore.setState({ entries: [], currentContent: '', currentContentType: 'text', currentContentDigest: undefined });
  fake = installFakeHost();
  document.body.innerHTML = PAGE_BODY;
  document.getElementById('app')!.setAttribute('tabindex', '-1');
});

afterEach(() => {
  uninstallFakeHost();
  vi.clearAllMocks();
});

describe('view marking', () => {
  const VIEW_BUTTONS: Record<ViewType, string[]> = {
    clipboard: ['titlebar-clipboard', 'mobile-tab-clipboard'],
    prompts: ['titlebar-prompts', 'mobile-tab-prompts'],
    emoji: ['titlebar-emoji'],
  };
  const ALL_BUTTONS = Object.values(VIEW_BUTTONS).flat();

  it.each([
    { step: 'initialize', view: 'clipboard', placeholder: 'Search clipboard...' },
    { step: 'switch', view: 'emoji', placeholder: 'Search emojis...' },
    { step: 'switch', view: 'prompts', placeholder: 'Search AI prompts...' },
    { step: 'switch back', view: 'clipboard', placeholder: 'Search clipboard...' },
    { step: 'switchToView', view: 'emoji', placeholder: 'Search emojis...' },
  ] as const)('$step to $view marks both bars, the placeholder and #app', async ({ step, view, placeholder }) => {
    const { uiStateStore, viewManager, render } = load();
    if (step === 'switch back') uiStateStore.getState().setCurrentView('prompts');
    viewManager.initialize();
    if (step === 'switchToView') await expect(viewManager.switchToView(view)).resolves.toBeUndefined();
    else if (step !== 'initialize') uiStateStore.getState().setCurrentView(view);
    expect(uiStateStore.getState().currentView).toBe(view);

    for (const id of ALL_BUTTONS) {
      const button = document.getElementById(id)!;
      const current = VIEW_BUTTONS[view].includes(id);
      expect([id, button.classList.contains('active')]).toEqual([id, current]);
      expect([id, button.getAttribute('aria-selected')]).toEqual([id, String(current)]);
      expect([id, button.getAttribute('tabindex')]).toEqual([id, current ? '0' : '-1']);
    }
    expect((document.getElementById('search-input') as HTMLInputElement).placeholder).toBe(placeholder);
    const app = document.getElementById('app')!;
    expect(app.dataset.view).toBe(view);
    expect(app.getAttribute('tabindex')).toBe('-1');
    expect(app.classList.contains('active')).toBe(false);
    expect(app.hasAttribute('aria-selected')).toBe(false);
    expect(render).not.toHaveBeenCalled();
  });

  it('touches nothing when the view set is already the current one', async () => {
    const { uiStateStore, viewManager } = load();
    viewManager.initialize();
    const button = document.getElementById('titlebar-clipboard')!;
    button.classList.remove('active');
    uiStateStore.getState().setCurrentView('clipboard');
    uiStateStore.getState().setSearchQuery('x');
    expect(button.classList.contains('active')).toBe(false);
    expect(messages().filter((line) => line.startsWith('[VIEW_MANAGER] DOM updated'))).toEqual([]);
  });

  it('keeps following view changes after cleanup, for the listener lives as long as the page', async () => {
    const { viewManager } = load();
    viewManager.initialize();
    viewManager.cleanup();
    await viewManager.switchToView('prompts');
    expect(document.getElementById('titlebar-prompts')!.classList.contains('active')).toBe(true);
    expect(document.getElementById('app')!.dataset.view).toBe('prompts');
    expect(messages()).toContain('[VIEW_MANAGER] DOM updated for view: prompts');
  });

  it('goes on without the search box and #app', async () => {
    document.getElementById('search-input')!.remove();
    document.getElementById('app')!.removeAttribute('data-view');
    document.getElementById('app')!.id = 'elsewhere';
    const { uiStateStore, viewManager } = load();
    viewManager.initialize();
    uiStateStore.getState().setCurrentView('emoji');
    expect(document.getElementById('titlebar-emoji')!.classList.contains('active')).toBe(true);
    expect(document.getElementById('elsewhere')!.hasAttribute('data-view')).toBe(false);
  });
});

describe('rendering the current view', () => {
  it('draws the clipboard view with the sorted history, the current content and the loading flag', async () => {
    const { uiStateStore, viewManager, sessionClipboardStore, render } = load();
    sessionClipboardStore.getState().addEntry('first');
    sessionClipboardStore.getState().addEntry('second');
    sessionClipboardStore.getState().setCurrentContent('second');
    uiStateStore.getState().setSearchQuery('sec');

    await viewManager.updateCurrentView();

    expect(render).toHaveBeenCalledTimes(1);
    const [container, entries, state, query] = render.mock.calls[0];
    expect(container).toBe(document.getElementById('clipboard-content'));
    expect(entries.map((entry) => entry.content)).toEqual(['second', 'first']);
    expect(state).toEqual({ currentContent: 'second', currentContentType: 'text', isLoading: true });
    expect(query).toBe('sec');

    sessionClipboardStore.getState().addEntry('third');
    await viewManager.updateCurrentView();
    expect(render.mock.calls[1][1].map((entry) => entry.content)).toEqual(['third', 'second', 'first']);
  });

  it('gives the focus back to the replacement with the same id, and to nothing without an id', async () => {
    const { viewManager, render } = load();
    const container = document.getElementById('clipboard-content')!;
    const draw = () => {
      container.innerHTML = '<div id="entry-7" class="clipboard-entry" tabindex="0"></div><button class="plain"></button>';
    };
    render.mockImplementation(draw);
    draw();

    const before = document.getElementById('entry-7')!;
    before.focus();
    await viewManager.updateCurrentView();
    const after = document.getElementById('entry-7')!;
    expect(after).not.toBe(before);
    expect(document.activeElement).toBe(after);

    (container.querySelector('button.plain') as HTMLElement).focus();
    await viewManager.updateCurrentView();
    expect(document.activeElement).toBe(document.body);
    expect(messages()).toContain('[FOCUS] After render - No focus to restore');
  });

  it('gives no focus back from before a hide that came during the render', async () => {
    const { viewManager, render } = load();
    viewManager.initialize();
    const container = document.getElementById('clipboard-content')!;
    let drawn!: () => void;
    const drawing = new Promise<void>((resolve) => (drawn = resolve));
    container.innerHTML = '<div id="entry-7" class="clipboard-entry" tabindex="0"></div>';
    render.mockImplementation(async () => {
      await drawing;
      container.innerHTML = '<div id="entry-7" class="clipboard-entry" tabindex="0"></div>';
    });
    document.getElementById('entry-7')!.focus();

    const rendering = viewManager.updateCurrentView();
    fake.hideWindow();
    expect(document.activeElement).toBe(document.body);
    drawn();
    await rendering;
    expect(document.activeElement).toBe(document.body);
    expect(messages()).toContain('[FOCUS] After render - The window was hidden meanwhile, no focus to restore');
  });

  it('leaves the focus in an open dialog at a hide', async () => {
    const { viewManager } = load();
    viewManager.initialize();
    const modal = document.getElementById('label-modal') as HTMLDialogElement;
    modal.setAttribute('open', '');
    const field = document.getElementById('label-input')!;
    field.focus();
    fake.hideWindow();
    expect(document.activeElement).toBe(field);
  });

  it('reports a focused element that the render removed', async () => {
    const { viewManager, render } = load();
    const container = document.getElementById('clipboard-content')!;
    container.innerHTML = '<div id="entry-9" tabindex="0"></div>';
    document.getElementById('entry-9')!.focus();
    render.mockImplementation(() => {
      container.innerHTML = '';
    });
    await viewManager.updateCurrentView();
    expect(messages()).toContain('[FOCUS] After render - Could not find element with id: entry-9');
  });

  it('fails with the renderer, and the background caller logs that once and resolves', async () => {
    const { viewManager, refreshCurrentView, render } = load();
    render.mockImplementation(() => {
      throw new Error('layout exploded');
    });
    await expect(viewManager.updateCurrentView()).rejects.toThrow('layout exploded');
    await expect(refreshCurrentView('test')).resolves.toBeUndefined();
    expect(messages().filter((line) => line.includes('layout exploded'))).toEqual([
      '[VIEW] Failed to update the view (test): layout exploded',
    ]);
  });

  it('logs the length of the query, never the query', async () => {
    const { uiStateStore, viewManager } = load();
    uiStateStore.getState().setSearchQuery('hunter2-secret');
    await viewManager.updateCurrentView();
    expect(messages()).toContain('[VIEW] Updating clipboard view with search of 14 characters');
    expect(messages().some((line) => line.includes('hunter2'))).toBe(false);
  });
});
