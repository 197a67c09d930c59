import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import pageHtml from '../../index.html?raw';
import type { ClipboardEntry } from '../clipboard/types';
import { installFakeHost, uninstallFakeHost, type FakeHost, type InstallOptions } from '../lib/testing/fakeHost';

// The sync row is the account section's; here only its refresh on opening matters.
const updateSyncAccess = vi.fn(async () => {});
vi.mock('./sync-access', () => ({ updateSyncAccess, registerAuthAccessor: vi.fn() }));
// The views and their renderers are no part of the dialog; only the clear button's re-render is.
const refreshCurrentView = vi.fn(async (_reason: string) => {});
vi.mock('../views/view-manager', () => ({ refreshCurrentView }));

const PAGE_BODY = /<body>([\s\S]*)<\/body>/.exec(pageHtml)![1];

let fake: FakeHost;
let teardown: Array<() => void> = [];

beforeAll(() => {
  // jsdom has no modal dialogs.
  HTMLDialogElement.prototype.showModal = function showModal(this: HTMLDialogElement) {
    this.setAttribute('open', '');
  };
  HTMLDialogElement.prototype.close = function close(this: HTMLDialogElement) {
    this.removeAttribute('open');
  };
  Element.prototype.scrollTo = vi.fn();
  Element.prototype.scrollIntoView = vi.fn();
});

afterEach(() => {
  for (const undo of teardown) undo();
  teardown = [];
  uninstallFakeHost();
  updateSyncAccess.mockClear();
  refreshCurrentView.mockClear();
  vi.restoreAllMocks();
});

interface LoadOptions extends InstallOptions {
  entries?: ClipboardEntry[];
  prepare?: (fake: FakeHost) => void;
}

/** The page as start-up leaves it: stores loaded, translated, the dialog and its events bound. */
async function load(options: LoadOptions = {}) {
  vi.resetModules();
  fake = installFakeHost(options);
  if (options.entries) {
    fake.store.seed('app-store.json', {
      'session-clipboard-store': JSON.stringify({ state: { entries: options.entries }, version: 0 }),
    });
  }
  options.prepare?.(fake);
  document.body.innerHTML = PAGE_BODY;
  document.documentElement.lang = '';

  const { initializePlatform } = await import('../lib/platform');
  await initializePlatform();
  const { waitForAllStoresHydrated } = await import('../app/store-init');
  await waitForAllStoresHydrated();
  const { settingsStore } = await import('./settings-store');
  const { sessionClipboardStore } = await import('../clipboard/store');
  const i18n = await import('../i18n');
  i18n.initI18n(settingsStore.getState().getLanguage());
  i18n.initDOMTranslations();
  teardown.push(i18n.cleanupDOMTranslations);
  const events = await import('./settings-event-handlers');
  teardown.push(events.initializeSettingsEventHandlers());
  const dialog = await import('./settings-dialog');
  await dialog.initializeSettings();
  return { settings: settingsStore, history: sessionClipboardStore, dialog };
}

const messages = () => fake.logs.map((line) => line.message);
const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const modal = () => byId<HTMLDialogElement>('settings-modal');
const settle = () => new Promise((done) => setTimeout(done, 0));

async function type(id: string, text: string): Promise<void> {
  const field = byId<HTMLInputElement>(id);
  field.value = text;
  field.dispatchEvent(new Event('change'));
  await vi.waitFor(() => expect(field.disabled).toBe(false));
  await settle();
}

async function choose(id: string, value: string): Promise<void> {
  const select = byId<HTMLSelectElement>(id);
  select.value = value;
  select.dispatchEvent(new Event('change'));
  await settle();
}

function click(element: Element): MouseEvent {
  const event = new MouseEvent('click', { bubbles: true, cancelable: true });
  element.dispatchEvent(event);
  return event;
}

let clock = 1000;
function entry(fields: Partial<ClipboardEntry> = {}): ClipboardEntry {
  clock += 1;
  return {
    id: `id-${clock}`,
    timestamp: clock,
    content: `text ${clock}`,
    contentType: 'text',
    pinned: false,
    obscured: false,
    metadata: {},
    ...fields,
  };
}

describe('the dialog markup', () => {
  it('holds the rows in order, the narrow arrow bounds, and no inline style', async () => {
    await load();
    // After the account rows, which are the account section's.
    const ids = [...document.querySelectorAll('#settingsForm select, #settingsForm input')]
      .map((el) => el.id)
      .filter((id) => id !== 'sync-enabled');
    expect(ids).toEqual([
      'language',
      'theme-preference',
      'autostart',
      'max-history-length',
      'hide-on-select',
      'auto-paste-on-select',
      'polling-interval',
    ]);
    const history = byId<HTMLInputElement>('max-history-length');
    expect([history.min, history.max, history.step]).toEqual(['10', '10000', '10']);
    const polling = byId<HTMLInputElement>('polling-interval');
    expect([polling.min, polling.max, polling.step]).toEqual(['100', '5000', '100']);
    expect(document.querySelectorAll('#settings-modal [style]')).toHaveLength(0);
    expect(byId('footer-version-link').textContent?.replace(/\s+/g, ' ').trim()).toBe('Version: v0.0.8');
  });

  it('shows the stored settings at binding', async () => {
    await load({
      prepare: (host) => {
        host.autostart = true;
        host.store.seed('app-store.json', {
          'settings-store': JSON.stringify({
            state: { pollingInterval: 700, maxHistoryLength: 42, hideOnSelect: false, themePreference: 'dark', language: 'pt' },
            version: 1,
          }),
        });
      },
    });
    expect(byId<HTMLSelectElement>('language').value).toBe('pt');
    expect(byId<HTMLSelectElement>('theme-preference').value).toBe('dark');
    expect(byId<HTMLInputElement>('max-history-length').value).toBe('42');
    expect(byId<HTMLInputElement>('polling-interval').value).toBe('700');
    expect(byId<HTMLInputElement>('hide-on-select').checked).toBe(false);
    expect(byId<HTMLInputElement>('auto-paste-on-select').checked).toBe(true);
    expect(byId<HTMLInputElement>('autostart').checked).toBe(true);
    expect(byId('settings-modal').querySelector('h2')?.textContent).toBe('Configurações');
  });
});

describe('typing into the number fields', () => {
  const invalid = (id: string, text: string) => `[SETTINGS] Invalid value for ${id}: ${text}`;
  it.each([
    { field: 'max-history-length', typed: '0', stored: 100, shown: '100', host: null, log: invalid('max-history-length', '0') },
    { field: 'max-history-length', typed: '-3', stored: 100, shown: '100', host: null, log: invalid('max-history-length', '-3') },
    { field: 'max-history-length', typed: '', stored: 100, shown: '100', host: null, log: invalid('max-history-length', '') },
    { field: 'max-history-length', typed: '0.5', stored: 100, shown: '100', host: null, log: invalid('max-history-length', '0.5') },
    { field: 'max-history-length', typed: '5', stored: 5, shown: '5', host: null, log: null },
    { field: 'max-history-length', typed: '20000', stored: 10000, shown: '10000', host: null, log: null },
    { field: 'max-history-length', typed: '1e3', stored: 1000, shown: '1000', host: null, log: null },
    { field: 'polling-interval', typed: '50', stored: 2000, shown: '2000', host: null, log: invalid('polling-interval', '50') },
    { field: 'polling-interval', typed: '60000', stored: 50000, shown: '50000', host: 60000, log: null },
    { field: 'polling-interval', typed: '250.9', stored: 250, shown: '250', host: 250, log: null },
    {
      field: 'polling-interval',
      typed: '300',
      stored: 300,
      shown: '300',
      host: 300,
      refuse: 'the watcher is gone',
      log: '[SETTINGS] Failed to update backend polling interval: the watcher is gone',
    },
  ])('$field: "$typed" stores $stored and shows "$shown"', async ({ field, typed, stored, shown, host, log, refuse }) => {
    const { settings } = await load();
    if (refuse) fake.fail('set_polling_interval', refuse);
    const logged = fake.logs.length;
    await type(field, typed);

    const state = settings.getState();
    expect(field === 'polling-interval' ? state.getPollingInterval() : state.getMaxHistoryLength()).toBe(stored);
    expect(byId<HTMLInputElement>(field).value).toBe(shown);
    expect(fake.callsTo('set_polling_interval').map((call) => call.args)).toEqual(host === null ? [] : [{ intervalMs: host }]);
    const lines = messages().slice(logged).filter((line) => line.startsWith('[SETTINGS]'));
    expect(lines).toEqual(log === null ? [] : [log]);
  });

  it('tells the history the clamped length', async () => {
    await load();
    const heard = vi.fn();
    window.addEventListener('max-history-length-changed', heard);
    teardown.push(() => window.removeEventListener('max-history-length-changed', heard));
    await type('max-history-length', '20000');
    expect(heard.mock.calls.map(([event]) => (event as CustomEvent).detail)).toEqual([{ newLength: 10000 }]);
  });

  it('keeps the polling field disabled until the host has answered', async () => {
    await load();
    let answer!: () => void;
    fake.handle('set_polling_interval', () => new Promise<null>((resolve) => (answer = () => resolve(null))));
    const field = byId<HTMLInputElement>('polling-interval');
    field.value = '800';
    field.dispatchEvent(new Event('change'));
    await vi.waitFor(() => expect(fake.callsTo('set_polling_interval')).toHaveLength(1));
    expect(field.disabled).toBe(true);
    answer();
    await vi.waitFor(() => expect(field.disabled).toBe(false));
  });
});

describe('the other controls', () => {
  it('a setter that throws is logged and the control shows the stored value', async () => {
    const { settings } = await load();
    vi.spyOn(settings.getState(), 'setThemePreference').mockImplementation(() => {
      throw new Error('disk full');
    });
    await choose('theme-preference', 'dark');
    expect(messages()).toContain('[SETTINGS] Error updating theme-preference: disk full');
    expect(byId<HTMLSelectElement>('theme-preference').value).toBe('system');
    expect(byId<HTMLSelectElement>('theme-preference').disabled).toBe(false);
  });

  it('the select boxes and the theme reach the store', async () => {
    const { settings } = await load();
    const hide = byId<HTMLInputElement>('hide-on-select');
    hide.checked = false;
    hide.dispatchEvent(new Event('change'));
    await choose('theme-preference', 'dark');
    expect(settings.getState().getHideOnSelect()).toBe(false);
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
  });

  it.each([
    { what: 'turned on', refuse: null, checked: true, system: true },
    { what: 'refused by the system', refuse: 'Failed to enable start at login: read-only', checked: false, system: false },
  ])('start at login $what', async ({ refuse, checked, system }) => {
    await load();
    if (refuse) fake.fail('plugin:autostart|enable', refuse);
    const box = byId<HTMLInputElement>('autostart');
    box.checked = true;
    box.dispatchEvent(new Event('change'));
    await vi.waitFor(() => expect(fake.callsTo('plugin:autostart|enable')).toHaveLength(1));
    await vi.waitFor(() => expect(box.disabled).toBe(false));
    expect(box.checked).toBe(checked);
    expect(fake.autostart).toBe(system);
  });
});

describe('version and website links', () => {
  it('shows "Unknown" when the version cannot be read, and the release notes open nothing', async () => {
    await load({ prepare: (host) => host.fail('plugin:app|version', 'no version file') });
    expect(byId('app-version-settings').textContent).toBe('Unknown');
    expect(messages()).toContain('[SETTINGS] Version error: no version file');
    click(byId('footer-version-link'));
    await settle();
    expect(fake.opened).toEqual([]);
  });

  it('opens both pages in the interface language, with no double slash, then hides the window', async () => {
    await load({ services: { websiteUrl: 'https://quillbox.test/' } });
    await choose('language', 'es');
    // Translated at once, option labels included.
    expect(modal().querySelector('h2')?.textContent).toBe('Configuración');
    expect([...byId<HTMLSelectElement>('language').options].map((o) => o.textContent)).toEqual(['Inglés', 'Español', 'Portugués']);
    expect(byId('footer-support-link').textContent).toBe('Soporte');

    const support = click(byId('footer-support-link'));
    const release = click(byId('footer-version-link'));
    await vi.waitFor(() => expect(fake.opened).toHaveLength(2));
    expect(support.defaultPrevented && release.defaultPrevented).toBe(true);
    expect(fake.opened).toEqual(['https://quillbox.test/es/pro/support/', 'https://quillbox.test/es/releases/0.0.8']);
    expect(fake.commandNames().filter((name) => /window\|hide|open_url/.test(name)).slice(0, 2)).toEqual([
      'plugin:opener|open_url',
      'plugin:window|hide',
    ]);
  });

  it('with a browser that does not start keeps the window shown, and both clicks end quietly', async () => {
    await load();
    fake.fail('plugin:opener|open_url', 'Failed to open the page: no browser');
    click(byId('footer-support-link'));
    click(byId('footer-version-link'));
    await vi.waitFor(() => expect(fake.callsTo('plugin:opener|open_url')).toHaveLength(2));
    await settle();
    expect(fake.callsTo('plugin:window|hide')).toEqual([]);
    expect(fake.window.visible).toBe(true);
    expect(messages().filter((line) => line.includes('no browser'))).toEqual([
      '[OPENER] Failed to open URL: Failed to open the page: no browser',
      '[OPENER] Failed to open URL: Failed to open the page: no browser',
    ]);
  });
});

describe('opening and closing', () => {
  it('toggles, refreshing the sync row and the permission status on each opening', async () => {
    const { dialog } = await load();
    updateSyncAccess.mockClear();
    const status = byId('accessibility-status');
    await dialog.toggleSettingsModal();
    expect(modal().open).toBe(true);
    await vi.waitFor(() => expect(status.hidden).toBe(true));
    expect(updateSyncAccess).toHaveBeenCalledTimes(1);

    await dialog.toggleSettingsModal();
    expect(modal().open).toBe(false);
    status.hidden = false;
    await dialog.toggleSettingsModal();
    await vi.waitFor(() => expect(status.hidden).toBe(true));
    expect(fake.callsTo('check_accessibility_permissions')).toHaveLength(2);
    expect(updateSyncAccess).toHaveBeenCalledTimes(2);
  });

  it.each([
    { lang: 'pt', text: 'Permissão necessária' },
    { lang: 'es', text: 'Permiso requerido' },
    { lang: 'fr', text: 'Permission required' },
  ])('shows the permission as required in $lang when the check fails', async ({ lang, text }) => {
    const { dialog } = await load();
    fake.fail('check_accessibility_permissions', 'not trusted');
    document.documentElement.lang = lang;
    await dialog.toggleSettingsModal();
    const status = byId('accessibility-status');
    await vi.waitFor(() => expect(status.className).toBe('accessibility-status required'));
    expect([status.hidden, status.textContent]).toEqual([false, text]);
    expect(status.style.color).toBe('var(--warning-color, #ff9800)');
    expect(status.hasAttribute('style')).toBe(true); // set through the style object, not as markup
  });

  it('closes by its close button and by a click on the backdrop, not inside', async () => {
    const { dialog } = await load();
    await dialog.toggleSettingsModal();
    click(byId('settings-close-btn'));
    expect(modal().open).toBe(false);

    await dialog.toggleSettingsModal();
    click(byId('polling-interval'));
    expect(modal().open).toBe(true);
    click(modal());
    expect(modal().open).toBe(false);
  });

  it("opens from the title bar's settings button through the router", async () => {
    await load();
    const { handleButtonClick } = await import('../app/event-manager');
    document.addEventListener('click', handleButtonClick);
    teardown.push(() => document.removeEventListener('click', handleButtonClick));
    click(document.querySelector('#titlebar-settings svg')!);
    expect(modal().open).toBe(true);
  });

  it('a submitted form does not leave the page', async () => {
    await load();
    const event = new Event('submit', { cancelable: true });
    byId('settingsForm').dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});

describe('trimming the history to a new length', () => {
  it('removes the oldest unpinned entries at once, keeps every pinned one, and raising removes nothing', async () => {
    const pinned = [entry({ pinned: true }), entry({ pinned: true }), entry({ pinned: true })];
    const unpinned = [entry(), entry(), entry(), entry(), entry()];
    const { history } = await load({ entries: [...pinned, ...unpinned] });
    history.setState({ entries: [...unpinned, ...pinned].reverse() });

    await type('max-history-length', '2');
    const ids = history.getState().entries.map((e) => e.id);
    expect(ids).toEqual([unpinned[4], unpinned[3], pinned[2], pinned[1], pinned[0]].map((e) => e.id));
    expect(messages()).toContain('[SETTINGS_EVENT_HANDLER] Enforced new max history length: 2, removed 3 entries');

    // Fewer unpinned entries than pinned ones: the pinned still all stay.
    await type('max-history-length', '1');
    expect(history.getState().entries.filter((e) => e.pinned)).toHaveLength(3);
    expect(history.getState().entries.filter((e) => !e.pinned).map((e) => e.id)).toEqual([unpinned[4].id]);

    const before = history.getState().entries;
    await type('max-history-length', '500');
    expect(history.getState().entries).toBe(before);
    expect(messages().filter((line) => line.includes('Enforced'))).toHaveLength(2);
  });

  it('stops trimming once cleaned up', async () => {
    const { history, settings } = await load();
    history.setState({ entries: [entry(), entry(), entry()] });
    for (const undo of teardown.splice(0)) undo();
    settings.getState().setMaxHistoryLength(1);
    expect(history.getState().entries).toHaveLength(3);
  });
});

describe("the title bar's clear button", () => {
  it.each([
    { answer: true, left: ['keep'], clipboard: null, open: false },
    { answer: false, left: ['drop', 'keep'], clipboard: 'drop', open: true },
  ])('with the question answered $answer', async ({ answer, left, clipboard, open }) => {
    const { history, dialog } = await load({
      entries: [entry({ pinned: true, content: 'keep' })],
      prepare: (host) => {
        host.dialog.askAnswer = answer;
        host.clipboard.text = 'drop';
      },
    });
    history.getState().addEntry('drop');
    await dialog.toggleSettingsModal();

    click(byId('clear-history-button'));
    await vi.waitFor(() => expect(fake.callsTo('plugin:dialog|ask')).toHaveLength(1));
    await settle();
    await settle();

    expect(fake.callsTo('plugin:dialog|ask')[0].args).toEqual({
      message: 'Are you sure you want to clear your clipboard history? This action cannot be undone.',
      title: 'Clear History',
      kind: 'warning',
    });
    expect(history.getState().entries.map((e) => e.content)).toEqual(left);
    expect(fake.clipboard.text).toBe(clipboard);
    expect(refreshCurrentView).toHaveBeenCalledTimes(answer ? 1 : 0);
    expect(modal().open).toBe(open);
  });

  it('logs a failure of the clearing and shows nothing', async () => {
    const { dialog } = await load({ prepare: (host) => (host.dialog.askAnswer = true) });
    fake.fail('plugin:clipboard-manager|clear', 'no display');
    await dialog.toggleSettingsModal();
    click(byId('clear-history-button'));
    await vi.waitFor(() => expect(messages().some((line) => line.startsWith('[SETTINGS] Error clearing'))).toBe(true));
    expect(fake.dialog.messages).toEqual([]);
  });
});

describe('on a mobile platform', () => {
  it('leaves start at login and the select boxes unbound and asks for no permission', async () => {
    const { dialog, settings } = await load({ platform: 'android' });
    expect(fake.callsTo('plugin:autostart|is_enabled')).toEqual([]);
    expect(messages()).toEqual(
      expect.arrayContaining([
        '[SETTINGS] Skipping hide-on-select: desktop-only setting on mobile platform',
        '[SETTINGS] Skipping auto-paste-on-select: desktop-only setting on mobile platform',
      ]),
    );
    const hide = byId<HTMLInputElement>('hide-on-select');
    hide.checked = false;
    hide.dispatchEvent(new Event('change'));
    await dialog.toggleSettingsModal();
    await settle();
    expect(fake.callsTo('check_accessibility_permissions')).toEqual([]);
    expect(settings.getState().hideOnSelect).toBe(true);
    expect(modal().open).toBe(true);
  });
});

describe('readWholeNumber', () => {
  it.each([
    ['12', 12],
    ['1e3', 1000],
    ['250.9', 250],
    ['-3.7', -3],
    ['', null],
    ['  ', null],
    ['abc', null],
    ['1e400', null],
  ])('"%s" reads as %s', async (text, value) => {
    const { readWholeNumber } = await import('./settings-dialog');
    expect(readWholeNumber(text)).toBe(value);
  });
});
