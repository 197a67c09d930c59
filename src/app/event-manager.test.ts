import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import pageHtml from '../../index.html?raw';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../lib/testing/fakeHost';

const PAGE_BODY = /<body>([\s\S]*)<\/body>/.exec(pageHtml)![1];

// The router only hands these clicks on; the features behind them are tested on their own.
vi.mock('../settings/settings-dialog', () => ({ toggleSettingsModal: vi.fn(async () => {}) }));
vi.mock('../prompts/prompt-action-handler', () => ({ promptActionHandler: { initialize: vi.fn(), openAddPrompt: vi.fn() } }));
vi.mock('../emoji/emoji-action-handler', () => ({ emojiActionHandler: { initialize: vi.fn() } }));
// No case draws an emoji; the shipped set is a large text parsed at every fresh load.
vi.mock('virtual:emoji-data', () => import('../lib/testing/no-emoji-data'));

// The first load compiles the router's modules; the cases below then only evaluate them afresh.
beforeAll(async () => {
  await import('./event-manager');
});

let fake: FakeHost | null;
let clickListener: ((event: MouseEvent) => unknown) | null;

async function load() {
  vi.resetModules();
  const events = await import('./event-manager');
  const search = await import('../views/search-box');
  const { uiStateStore } = await import('../views/store');
  const { sessionClipboardStore } = await import('../clipboard/store');
  events.eventManager.initialize();
  clickListener = events.handleButtonClick;
  await settle();
  return { ...events, search, ui: uiStateStore, history: sessionClipboardStore };
}

const settle = () => new Promise((done) => setTimeout(done, 0));
const messages = () => fake?.logs.map((line) => line.message) ?? [];

function click(target: Element): MouseEvent {
  const event = new MouseEvent('click', { bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
}

beforeEach(() => {
  fake = installFakeHost();
  document.body.innerHTML = PAGE_BODY;
  // jsdom lays nothing out and has no scrolling.
  Element.prototype.scrollTo = vi.fn();
  Element.prototype.scrollIntoView = vi.fn();
});

afterEach(() => {
  if (clickListener) document.removeEventListener('click', clickListener);
  clickListener = null;
  uninstallFakeHost();
  vi.restoreAllMocks();
});

describe('routing clicks', () => {
  it.each([
    { what: "a view button's icon", target: '#titlebar-emoji svg path', view: 'emoji', handled: true },
    { what: 'a mobile tab', target: '#mobile-tab-prompts', view: 'prompts', handled: true },
    { what: 'the settings button', target: '#titlebar-settings', view: 'clipboard', handled: true },
    { what: 'the add-prompt button', target: '#fab-add-prompt', view: 'clipboard', handled: true },
    { what: 'the clear button, which has no routing attribute', target: '#clear-history-button', view: 'clipboard', handled: false },
    { what: 'the search box', target: '#search-input', view: 'clipboard', handled: false },
    { what: 'a container', target: '#clipboard-content', view: 'clipboard', handled: false },
  ])('$what', async ({ target, view, handled }) => {
    const { ui } = await load();
    const event = click(document.querySelector(target)!);
    expect(ui.getState().currentView).toBe(view);
    expect(event.defaultPrevented).toBe(handled);
  });

  it("leaves an entry's menu button to the views, cancelling only its default", async () => {
    const { ui } = await load();
    document.getElementById('clipboard-content')!.innerHTML =
      '<div class="clipboard-entry" data-action="write-to-clipboard"><button data-action="toggle-entry-dialog"><span>…</span></button></div>';
    const listener = vi.fn();
    ui.subscribe(listener);
    expect(click(document.querySelector('[data-action="toggle-entry-dialog"] span')!).defaultPrevented).toBe(true);
    // Not a button: the entry itself is ignored.
    expect(click(document.querySelector('.clipboard-entry')!).defaultPrevented).toBe(false);
    expect(listener).not.toHaveBeenCalled();
  });

  it.each([
    { view: 'clipboard', query: 'abc', scrolled: 'history heading' },
    { view: 'clipboard', query: '', scrolled: 'history heading' },
    { view: 'prompts', query: 'abc', scrolled: '#app' },
  ] as const)('the active tab of $view with the query "$query" empties the search and scrolls', async ({ view, query, scrolled }) => {
    const { ui } = await load();
    ui.getState().setCurrentView(view);
    document.getElementById('clipboard-content')!.innerHTML =
      '<h2 class="clipboard-title" data-section="pinned"></h2><h2 class="clipboard-title" data-section="history"></h2>';
    const search = document.getElementById('search-input') as HTMLInputElement;
    search.value = query;
    ui.getState().setSearchQuery(query);
    const listener = vi.fn();
    ui.subscribe(listener);

    click(document.querySelector(`#titlebar-${view}`)!);

    expect(search.value).toBe('');
    expect(ui.getState().searchQuery).toBe('');
    expect(listener).toHaveBeenCalledTimes(query ? 1 : 0);
    const expected =
      scrolled === '#app' ? document.getElementById('app') : document.querySelector('[data-section="history"]');
    const scrolls = [
      ...vi.mocked(Element.prototype.scrollIntoView).mock.contexts,
      ...vi.mocked(Element.prototype.scrollTo).mock.contexts,
    ];
    expect(scrolls).toEqual([expected]);
  });

  it('scrolls to the last section title when there is no history heading', async () => {
    await load();
    document.getElementById('clipboard-content')!.innerHTML =
      '<h2 class="clipboard-title" id="one"></h2><h2 class="clipboard-title" id="two"></h2>';
    click(document.getElementById('titlebar-clipboard')!);
    expect(vi.mocked(Element.prototype.scrollIntoView).mock.contexts).toEqual([document.getElementById('two')]);
  });
});

describe('window buttons', () => {
  it.each([
    { button: 'titlebar-minimize', command: 'plugin:window|minimize', state: 'minimized' },
    { button: 'titlebar-maximize', command: 'plugin:window|toggle_maximize', state: 'maximized' },
    { button: 'titlebar-close', command: 'plugin:window|close', state: 'closed' },
  ] as const)('$button sends $command for the main window', async ({ button, command, state }) => {
    await load();
    await handleClick(button);
    expect(fake!.callsTo(command).map((call) => call.args)).toEqual([{ label: 'main' }]);
    expect(fake!.window[state]).toBe(true);
  });

  it('logs a failed window operation once and does not retry it', async () => {
    await load();
    fake!.fail('plugin:window|minimize', 'window not found: main');
    await handleClick('titlebar-minimize');
    expect(fake!.callsTo('plugin:window|minimize')).toHaveLength(1);
    expect(messages()).toContain('[EVENTS] Window action minimize failed: window not found: main');
  });

  it('do nothing outside the host', async () => {
    const host = fake!;
    uninstallFakeHost();
    fake = null;
    await load();
    await handleClick('titlebar-close');
    expect(host.calls).toEqual([]);
  });

  async function handleClick(id: string): Promise<void> {
    const { handleButtonClick } = await import('./event-manager');
    const event = new MouseEvent('click', { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'target', { value: document.getElementById(id) });
    await handleButtonClick(event);
  }
});

describe("the tray's Clear History", () => {
  it('removes the unpinned entries and empties the clipboard without asking', async () => {
    const { history } = await load();
    fake!.clipboard.text = 'on the clipboard';
    const state = history.getState();
    state.addEntry('keep me');
    state.togglePin(state.getEntries()[0].timestamp);
    state.addEntry('drop me');

    fake!.emit('tray-clear-history');
    await vi.waitFor(() => expect(fake!.callsTo('plugin:clipboard-manager|clear')).toHaveLength(1));

    expect(history.getState().getEntries().map((entry) => entry.content)).toEqual(['keep me']);
    expect(fake!.clipboard.text).toBeNull();
    expect(fake!.commandNames().filter((name) => name.startsWith('plugin:dialog'))).toEqual([]);
  });

  it('logs a failure to clear', async () => {
    await load();
    fake!.fail('plugin:clipboard-manager|clear', 'clipboard is locked');
    fake!.emit('tray-clear-history');
    await vi.waitFor(() =>
      expect(messages().some((line) => line.startsWith('[EVENTS] Error clearing history:'))).toBe(true),
    );
    expect(messages().find((line) => line.startsWith('[EVENTS] Error clearing history:'))).toContain(
      'clipboard is locked',
    );
  });
});

describe("the window's focus and visibility", () => {
  it.each([
    { event: 'host://blur', visible: true, fresh: true },
    { event: 'host://focus', visible: true, fresh: false },
    { event: 'host://resize', visible: false, fresh: true },
    { event: 'host://resize', visible: true, fresh: false },
  ])('$event with the window visible=$visible arms the fresh start: $fresh', async ({ event, visible, fresh }) => {
    const { search } = await load();
    fake!.window.visible = visible;
    fake!.emit(event, event === 'host://resize' ? { width: 400, height: 600 } : null);
    await settle();
    expect(search.getShouldClearOnNextType()).toBe(fresh);
  });

  it('logs a failed visibility query and changes nothing', async () => {
    const { search } = await load();
    fake!.fail('plugin:window|is_visible', 'window not found: main');
    fake!.emit('host://resize', { width: 1, height: 1 });
    await settle();
    expect(search.getShouldClearOnNextType()).toBe(false);
    expect(messages()).toContain('[EVENTS] Error checking visibility: window not found: main');
  });
});
