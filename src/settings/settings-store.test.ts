import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { getCurrentLanguage, LANGUAGE_CHANGED_EVENT, setLanguage as setTranslationLanguage, t } from '../i18n';
import { createHostStorage, HOST_STORAGE_FILE } from '../lib/host-storage';
import { initializePlatform } from '../lib/platform';
import { waitForStoreHydrated } from '../lib/store-utils';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../lib/testing/fakeHost';
import {
  createSettingsStore,
  DEFAULT_SETTINGS,
  MAX_HISTORY_LENGTH_CHANGED_EVENT,
  SETTINGS_FIELDS,
  settingsStore,
  type SettingsData,
  type SettingsStoreApi,
} from './settings-store';

const KEY = 'settings-store';

// Written out here rather than taken from the store, so that a change of order shows.
const FIELD_ORDER: ReadonlyArray<keyof SettingsData> = [
  'pollingInterval',
  'hideOnSelect',
  'autoPasteOnSelect',
  'themePreference',
  'maxHistoryLength',
  'aiProvider',
  'aiBaseUrl',
  'aiModel',
  'language',
  'autoHideSensitiveData',
];

const DEFAULTS: SettingsData = {
  pollingInterval: 2000,
  hideOnSelect: true,
  autoPasteOnSelect: true,
  themePreference: 'system',
  maxHistoryLength: 100,
  aiProvider: 'quillboxai',
  aiBaseUrl: '',
  aiModel: '',
  language: 'en',
  autoHideSensitiveData: false,
};

/** The record text as the store writes it: the ten fields in their order, then version 1. */
function recordText(fields: Partial<SettingsData> = {}): string {
  const state = { ...DEFAULTS, ...fields };
  return `{"state":{${FIELD_ORDER.map((field) => `${JSON.stringify(field)}:${JSON.stringify(state[field])}`).join(',')}},"version":1}`;
}

function dataOf(store: SettingsStoreApi): SettingsData {
  const state = store.getState();
  return Object.fromEntries(FIELD_ORDER.map((field) => [field, state[field]])) as unknown as SettingsData;
}

function settle(check: () => void): Promise<void> {
  return vi.waitFor(check, { interval: 2 });
}

let fake: FakeHost;

function storedRecord(): unknown {
  return fake.store.saved(HOST_STORAGE_FILE)?.[KEY];
}

function logLines(level?: number): string[] {
  return fake.logs.filter((line) => level === undefined || line.level === level).map((line) => line.message);
}

async function loadStore(stored?: string): Promise<SettingsStoreApi> {
  if (stored !== undefined) fake.store.seed(HOST_STORAGE_FILE, { [KEY]: stored });
  const store = createSettingsStore({ storage: createHostStorage() });
  await waitForStoreHydrated(store, 'settings');
  return store;
}

/** A loaded store whose record sends are all done, so later writes are the setters' own. */
async function loadedStoreWithoutRecord(): Promise<SettingsStoreApi> {
  const store = await loadStore();
  expect(storedRecord()).toBeUndefined();
  return store;
}

beforeAll(async () => {
  // The page's own store loads (from local storage here) as soon as the module is imported; let
  // it finish before the tests touch the theme and the translation language.
  await waitForStoreHydrated(settingsStore, 'settings');
});

beforeEach(async () => {
  fake = installFakeHost();
  await initializePlatform();
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  setTranslationLanguage('en');
});

afterEach(() => {
  vi.restoreAllMocks();
  uninstallFakeHost();
});

describe('settingsStore', () => {
  it('is the page store, loaded with the defaults when nothing is stored', () => {
    expect(settingsStore.persist.hasHydrated()).toBe(true);
    expect(dataOf(settingsStore)).toEqual(DEFAULTS);
    expect(DEFAULT_SETTINGS).toEqual(DEFAULTS);
    expect(SETTINGS_FIELDS).toEqual(FIELD_ORDER);
  });

  it('writes the ten fields in their order under version 1', async () => {
    const store = await loadStore();
    store.getState().setMaxHistoryLength(20000);
    await settle(() =>
      expect(storedRecord()).toBe(
        '{"state":{"pollingInterval":2000,"hideOnSelect":true,"autoPasteOnSelect":true,"themePreference":"system",' +
          '"maxHistoryLength":10000,"aiProvider":"quillboxai","aiBaseUrl":"","aiModel":"","language":"en",' +
          '"autoHideSensitiveData":false},"version":1}',
      ),
    );
  });
});

describe('loading the stored settings record', () => {
  const fullV1: SettingsData = {
    pollingInterval: 1500,
    hideOnSelect: false,
    autoPasteOnSelect: true,
    themePreference: 'light',
    maxHistoryLength: 2000,
    aiProvider: 'custom',
    aiBaseUrl: 'http://127.0.0.1:11434',
    aiModel: 'llama3',
    language: 'es',
    autoHideSensitiveData: true,
  };

  const cases: Array<{
    name: string;
    stored: string | undefined;
    fields: Partial<SettingsData>;
    /** The stored text after loading; undefined: nothing under the key. */
    written: string | undefined;
    theme: string | null;
    translation: string;
    migrationLine?: string;
  }> = [
    {
      name: 'none: the defaults, English, system theme, nothing written',
      stored: undefined,
      fields: {},
      written: undefined,
      theme: null,
      translation: 'en',
    },
    {
      name: 'version 0 with stayVisibleAfterCopy true: both select settings off, written back as version 1',
      stored: '{"state":{"pollingInterval":3000,"stayVisibleAfterCopy":true,"themePreference":"dark","language":"pt"},"version":0}',
      fields: { pollingInterval: 3000, hideOnSelect: false, autoPasteOnSelect: false, themePreference: 'dark', language: 'pt' },
      written: recordText({ pollingInterval: 3000, hideOnSelect: false, autoPasteOnSelect: false, themePreference: 'dark', language: 'pt' }),
      theme: 'dark',
      translation: 'pt',
      migrationLine: '[SETTINGS_STORE] Migrated stayVisibleAfterCopy=true to hideOnSelect=false, autoPasteOnSelect=false',
    },
    {
      name: 'version 0 with stayVisibleAfterCopy false: both select settings on, over a stored autoPasteOnSelect',
      stored: '{"state":{"stayVisibleAfterCopy":false,"autoPasteOnSelect":false,"maxHistoryLength":250},"version":0}',
      fields: { hideOnSelect: true, autoPasteOnSelect: true, maxHistoryLength: 250 },
      written: recordText({ maxHistoryLength: 250 }),
      theme: null,
      translation: 'en',
      migrationLine: '[SETTINGS_STORE] Migrated stayVisibleAfterCopy=false to hideOnSelect=true, autoPasteOnSelect=true',
    },
    {
      name: 'version 0 with the old field and hideOnSelect: values unchanged, written back with the ten fields only',
      stored: '{"state":{"stayVisibleAfterCopy":true,"hideOnSelect":true,"autoPasteOnSelect":false},"version":0}',
      fields: { hideOnSelect: true, autoPasteOnSelect: false },
      written: recordText({ autoPasteOnSelect: false }),
      theme: null,
      translation: 'en',
    },
    {
      name: 'version 0 with all the new fields: taken as they stand and written back as version 1',
      stored: JSON.stringify({ state: fullV1, version: 0 }),
      fields: fullV1,
      written: recordText(fullV1),
      theme: 'light',
      translation: 'es',
    },
    {
      name: 'version 0 without a state: the defaults, written back as version 1',
      stored: '{"version":0}',
      fields: {},
      written: recordText(),
      theme: null,
      translation: 'en',
    },
    {
      name: 'version 1 with the old field and no hideOnSelect: no migration, both select settings default',
      stored: '{"state":{"stayVisibleAfterCopy":true,"pollingInterval":1500},"version":1}',
      fields: { hideOnSelect: true, autoPasteOnSelect: true, pollingInterval: 1500 },
      written: '{"state":{"stayVisibleAfterCopy":true,"pollingInterval":1500},"version":1}',
      theme: null,
      translation: 'en',
    },
    {
      name: 'version 1 out of the setters\' bounds: brought within them, nothing written',
      stored: JSON.stringify({ state: { ...fullV1, pollingInterval: 50, maxHistoryLength: 20000 }, version: 1 }),
      fields: { ...fullV1, pollingInterval: 100, maxHistoryLength: 10000 },
      written: JSON.stringify({ state: { ...fullV1, pollingInterval: 50, maxHistoryLength: 20000 }, version: 1 }),
      theme: 'light',
      translation: 'es',
    },
    {
      name: 'no version: the state as stored, no migration, nothing written',
      stored: '{"state":{"stayVisibleAfterCopy":true,"themePreference":"dark"}}',
      fields: { themePreference: 'dark' },
      written: '{"state":{"stayVisibleAfterCopy":true,"themePreference":"dark"}}',
      theme: 'dark',
      translation: 'en',
    },
  ];

  it.each(cases)('$name', async ({ stored, fields, written, theme, translation, migrationLine }) => {
    // What the early theme script or a detected language left behind must give way.
    document.documentElement.setAttribute('data-theme', 'dark');
    setTranslationLanguage('es');

    const store = await loadStore(stored);

    expect(dataOf(store)).toEqual({ ...DEFAULTS, ...fields });
    expect(storedRecord()).toBe(written);
    expect(document.documentElement.getAttribute('data-theme')).toBe(theme);
    expect(getCurrentLanguage()).toBe(translation);
    expect(document.documentElement.getAttribute('lang')).toBe(translation);

    const migrations = logLines(3).filter((line) => line.startsWith('[SETTINGS_STORE] Migrated'));
    expect(migrations).toEqual(migrationLine ? [migrationLine] : []);
    expect(logLines(2)).toEqual(
      expect.arrayContaining([
        '[SETTINGS_STORE] onRehydrateStorage callback called',
        '[SETTINGS_STORE] Settings store hydration complete. Storage key: settings-store',
      ]),
    );
  });

  it('drops stored fields that are not settings, also ones named like its operations', async () => {
    const store = await loadStore('{"state":{"getLanguage":"x","legacy":1,"language":"pt"},"version":1}');

    expect(store.getState().getLanguage()).toBe('pt');
    expect(store.getState()).not.toHaveProperty('legacy');

    store.getState().setAutoHideSensitiveData(true);
    await settle(() => expect(storedRecord()).toBe(recordText({ language: 'pt', autoHideSensitiveData: true })));
  });

  it('keeps a language without a table and leaves the translation where it was', async () => {
    setTranslationLanguage('pt');
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);

    const store = await loadStore('{"state":{"language":"fr"},"version":1}');

    expect(store.getState().getLanguage()).toBe('fr');
    expect(getCurrentLanguage()).toBe('pt');
    expect(document.documentElement.getAttribute('lang')).toBe('pt');
    expect(consoleError).toHaveBeenCalledWith('Language not supported: fr');
  });

  // A stored history length of -5 would drop every copy: each value is read as the dialog lets it in.
  it.each([
    { field: 'maxHistoryLength', stored: -5, read: 1 },
    { field: 'maxHistoryLength', stored: 0, read: 1 },
    { field: 'maxHistoryLength', stored: 1e9, read: 10000 },
    { field: 'maxHistoryLength', stored: '50', read: 100 },
    { field: 'maxHistoryLength', stored: null, read: 100 },
    { field: 'pollingInterval', stored: 50, read: 100 },
    { field: 'pollingInterval', stored: -1, read: 100 },
    { field: 'pollingInterval', stored: 60000, read: 50000 },
    { field: 'pollingInterval', stored: {}, read: 2000 },
    { field: 'themePreference', stored: 'sepia', read: 'system' },
    { field: 'aiProvider', stored: 'elsewhere', read: 'quillboxai' },
    { field: 'hideOnSelect', stored: 'yes', read: true },
    { field: 'autoHideSensitiveData', stored: 1, read: false },
    { field: 'aiModel', stored: 42, read: '' },
    { field: 'language', stored: ['pt'], read: 'en' },
  ])('reads a stored $field of $stored as $read', async ({ field, stored, read }) => {
    const record = JSON.stringify({ state: { [field]: stored }, version: 1 });
    const store = await loadStore(record);
    expect((store.getState() as unknown as Record<string, unknown>)[field]).toEqual(read);
    expect(logLines(4)).toContain(
      `[SETTINGS_STORE] Stored ${field} ${JSON.stringify(stored)} is out of bounds; using ${JSON.stringify(read)}`,
    );
    // The record stays as it was until the user changes a setting.
    expect(storedRecord()).toBe(record);
  });

  it('on a record that is not JSON keeps the defaults, applies nothing, and still counts as loaded', async () => {
    document.documentElement.setAttribute('data-theme', 'dark');
    setTranslationLanguage('es');

    const store = await loadStore('{"state":{"themePreference":');

    expect(store.persist.hasHydrated()).toBe(true);
    expect(dataOf(store)).toEqual(DEFAULTS);
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(getCurrentLanguage()).toBe('es');
    expect(logLines(5).filter((line) => line.startsWith('[SETTINGS_STORE]'))).toEqual([
      expect.stringMatching(/^\[SETTINGS_STORE\] Settings store hydration failed: \S/),
    ]);
    expect(logLines(2)).not.toContain('[SETTINGS_STORE] Settings store hydration complete. Storage key: settings-store');
    // The unreadable text is not replaced by the load.
    expect(storedRecord()).toBe('{"state":{"themePreference":');
  });

  it('outside the desktop host reads and writes the same record in local storage', async () => {
    uninstallFakeHost();
    localStorage.setItem(KEY, '{"state":{"themePreference":"dark","maxHistoryLength":42},"version":1}');

    const store = createSettingsStore({ storage: createHostStorage() });
    await waitForStoreHydrated(store, 'settings');
    expect(store.getState().getMaxHistoryLength()).toBe(42);
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');

    store.getState().setThemePreference('light');
    await settle(() =>
      expect(localStorage.getItem(KEY)).toBe(recordText({ themePreference: 'light', maxHistoryLength: 42 })),
    );
  });
});

describe('setters', () => {
  const numberCases: Array<{
    setter: 'setPollingInterval' | 'setMaxHistoryLength';
    field: 'pollingInterval' | 'maxHistoryLength';
    given: number;
    stored: number;
  }> = [
    { setter: 'setPollingInterval', field: 'pollingInterval', given: 60000, stored: 50000 },
    { setter: 'setPollingInterval', field: 'pollingInterval', given: 50, stored: 100 },
    { setter: 'setPollingInterval', field: 'pollingInterval', given: 100, stored: 100 },
    { setter: 'setPollingInterval', field: 'pollingInterval', given: 50000, stored: 50000 },
    { setter: 'setPollingInterval', field: 'pollingInterval', given: 2500, stored: 2500 },
    { setter: 'setPollingInterval', field: 'pollingInterval', given: Infinity, stored: 50000 },
    { setter: 'setPollingInterval', field: 'pollingInterval', given: -1, stored: 100 },
    { setter: 'setMaxHistoryLength', field: 'maxHistoryLength', given: 0, stored: 1 },
    { setter: 'setMaxHistoryLength', field: 'maxHistoryLength', given: 20000, stored: 10000 },
    { setter: 'setMaxHistoryLength', field: 'maxHistoryLength', given: 5, stored: 5 },
    { setter: 'setMaxHistoryLength', field: 'maxHistoryLength', given: 1, stored: 1 },
    { setter: 'setMaxHistoryLength', field: 'maxHistoryLength', given: 10000, stored: 10000 },
    { setter: 'setMaxHistoryLength', field: 'maxHistoryLength', given: -7, stored: 1 },
  ];

  it.each(numberCases)('$setter($given) stores $stored and writes the record', async ({ setter, field, given, stored }) => {
    const store = await loadedStoreWithoutRecord();

    store.getState()[setter](given);

    expect(store.getState()[field]).toBe(stored);
    await settle(() => expect(storedRecord()).toBe(recordText({ [field]: stored })));
  });

  it.each(['setPollingInterval', 'setMaxHistoryLength'] as const)(
    '%s with NaN keeps the stored value, writes nothing and sends no event',
    async (setter) => {
      const store = await loadStore('{"state":{"pollingInterval":700,"maxHistoryLength":70},"version":1}');
      const events = vi.fn();
      window.addEventListener(MAX_HISTORY_LENGTH_CHANGED_EVENT, events);

      store.getState()[setter](Number.NaN);
      window.removeEventListener(MAX_HISTORY_LENGTH_CHANGED_EVENT, events);

      expect(store.getState().getPollingInterval()).toBe(700);
      expect(store.getState().getMaxHistoryLength()).toBe(70);
      expect(events).not.toHaveBeenCalled();
      expect(fake.callsTo('plugin:store|set')).toEqual([]);
      expect(logLines(4).some((line) => line.startsWith('[SETTINGS_STORE] Ignoring'))).toBe(true);
    },
  );

  const textCases: Array<{
    name: string;
    before: Partial<SettingsData>;
    run: (store: SettingsStoreApi) => void;
    after: Partial<SettingsData>;
  }> = [
    { name: 'theme dark', before: {}, run: (s) => s.getState().setThemePreference('dark'), after: { themePreference: 'dark' } },
    { name: 'theme other than the three becomes system', before: { themePreference: 'dark' }, run: (s) => s.getState().setThemePreference('sepia'), after: { themePreference: 'system' } },
    { name: 'theme empty becomes system', before: { themePreference: 'light' }, run: (s) => s.getState().setThemePreference(''), after: { themePreference: 'system' } },
    { name: 'provider quillboxai empties the base address', before: { aiProvider: 'custom', aiBaseUrl: 'http://local' }, run: (s) => s.getState().setAiProvider('quillboxai'), after: { aiProvider: 'quillboxai', aiBaseUrl: '' } },
    { name: 'provider custom keeps the base address', before: { aiBaseUrl: 'http://local' }, run: (s) => s.getState().setAiProvider('custom'), after: { aiProvider: 'custom', aiBaseUrl: 'http://local' } },
    { name: 'unknown provider becomes quillboxai and empties the base address', before: { aiProvider: 'custom', aiBaseUrl: 'http://local' }, run: (s) => s.getState().setAiProvider('ollama'), after: { aiProvider: 'quillboxai', aiBaseUrl: '' } },
    { name: 'base address trimmed', before: {}, run: (s) => s.getState().setAiBaseUrl('  http://127.0.0.1:1234/v1 \n'), after: { aiBaseUrl: 'http://127.0.0.1:1234/v1' } },
    { name: 'model trimmed', before: {}, run: (s) => s.getState().setAiModel('\tllama3 '), after: { aiModel: 'llama3' } },
    { name: 'hide on select stored as given', before: {}, run: (s) => s.getState().setHideOnSelect(false), after: { hideOnSelect: false } },
    { name: 'paste on select stored as given', before: {}, run: (s) => s.getState().setAutoPasteOnSelect(false), after: { autoPasteOnSelect: false } },
    { name: 'masking stored as given', before: {}, run: (s) => s.getState().setAutoHideSensitiveData(true), after: { autoHideSensitiveData: true } },
  ];

  it.each(textCases)('$name', async ({ before, run, after }) => {
    const store = await loadStore(recordText(before));

    run(store);

    const expected = { ...DEFAULTS, ...before, ...after };
    expect(dataOf(store)).toEqual(expected);
    await settle(() => expect(storedRecord()).toBe(recordText(expected)));
  });

  it('writes the first change at once and, of the changes made while it is written, the last', async () => {
    const store = await loadedStoreWithoutRecord();

    store.getState().setPollingInterval(300);
    store.getState().setPollingInterval(400);
    store.getState().setMaxHistoryLength(30);

    await settle(() => expect(fake.callsTo('plugin:store|save')).toHaveLength(2));
    expect(fake.callsTo('plugin:store|set').map((call) => (call.args as { value: string }).value)).toEqual([
      recordText({ pollingInterval: 300 }),
      recordText({ pollingInterval: 400, maxHistoryLength: 30 }),
    ]);
    expect(storedRecord()).toBe(recordText({ pollingInterval: 400, maxHistoryLength: 30 }));
  });
});

describe('window events', () => {
  it('sends max-history-length-changed with the clamped length, after storing it', async () => {
    const store = await loadedStoreWithoutRecord();
    const seen: Array<{ detail: unknown; stored: number }> = [];
    const listener = (event: Event) =>
      seen.push({ detail: (event as CustomEvent).detail, stored: store.getState().getMaxHistoryLength() });
    window.addEventListener(MAX_HISTORY_LENGTH_CHANGED_EVENT, listener);

    store.getState().setMaxHistoryLength(0);
    store.getState().setMaxHistoryLength(20000);
    store.getState().setMaxHistoryLength(250);
    window.removeEventListener(MAX_HISTORY_LENGTH_CHANGED_EVENT, listener);

    expect(seen).toEqual([
      { detail: { newLength: 1 }, stored: 1 },
      { detail: { newLength: 10000 }, stored: 10000 },
      { detail: { newLength: 250 }, stored: 250 },
    ]);
  });

  it('sends language-changed once the language is stored and the translation switched', async () => {
    const store = await loadedStoreWithoutRecord();
    const seen: Array<{ detail: unknown; stored: string; translation: string; text: string }> = [];
    const listener = (event: Event) =>
      seen.push({
        detail: (event as CustomEvent).detail,
        stored: store.getState().getLanguage(),
        translation: getCurrentLanguage(),
        text: t('settings.language.es'),
      });
    window.addEventListener(LANGUAGE_CHANGED_EVENT, listener);

    store.getState().setLanguage('es');
    window.removeEventListener(LANGUAGE_CHANGED_EVENT, listener);

    expect(seen).toEqual([{ detail: { language: 'es' }, stored: 'es', translation: 'es', text: 'Español' }]);
    expect(document.documentElement.getAttribute('lang')).toBe('es');
    await settle(() => expect(storedRecord()).toBe(recordText({ language: 'es' })));
  });

  it('sends language-changed and stores the code also when the translation refuses it', async () => {
    const store = await loadedStoreWithoutRecord();
    setTranslationLanguage('pt');
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const listener = vi.fn();
    window.addEventListener(LANGUAGE_CHANGED_EVENT, listener);

    store.getState().setLanguage('fr');
    window.removeEventListener(LANGUAGE_CHANGED_EVENT, listener);

    expect(listener).toHaveBeenCalledTimes(1);
    expect((listener.mock.calls[0]?.[0] as CustomEvent).detail).toEqual({ language: 'fr' });
    expect(consoleError).toHaveBeenCalledWith('Language not supported: fr');
    expect(store.getState().getLanguage()).toBe('fr');
    expect(getCurrentLanguage()).toBe('pt');
    expect(document.documentElement.getAttribute('lang')).toBe('pt');
    await settle(() => expect(storedRecord()).toBe(recordText({ language: 'fr' as SettingsData['language'] })));
  });
});

describe('theme attribute', () => {
  it.each([
    { preference: 'dark', attribute: 'dark' },
    { preference: 'light', attribute: 'light' },
    { preference: 'system', attribute: null },
    { preference: 'sepia', attribute: null },
  ])('setThemePreference($preference) leaves data-theme $attribute', async ({ preference, attribute }) => {
    const store = await loadStore(recordText({ themePreference: 'light' }));
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');

    store.getState().setThemePreference(preference);

    expect(document.documentElement.getAttribute('data-theme')).toBe(attribute);
    expect(logLines(2)).toContain(`[SETTINGS] Theme applied: preference=${attribute ?? 'system'}`);
  });

  it('applyTheme treats a stored value other than the three as system', async () => {
    document.documentElement.setAttribute('data-theme', 'dark');
    const store = await loadStore('{"state":{"themePreference":"sepia"},"version":1}');

    expect(store.getState().getThemePreference()).toBe('system');
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
  });

  it('logs a failure to apply the theme and keeps the stored preference', async () => {
    const store = await loadedStoreWithoutRecord();
    vi.spyOn(document.documentElement, 'setAttribute').mockImplementation(() => {
      throw new Error('root is read-only');
    });

    expect(() => store.getState().setThemePreference('dark')).not.toThrow();

    expect(store.getState().getThemePreference()).toBe('dark');
    expect(logLines(5)).toContain('[SETTINGS] Error applying theme: root is read-only');
    await settle(() => expect(storedRecord()).toBe(recordText({ themePreference: 'dark' })));
  });
});

describe('select behaviour getters', () => {
  it.each([
    { hideOnSelect: true, autoPasteOnSelect: true, stayVisible: false },
    { hideOnSelect: true, autoPasteOnSelect: false, stayVisible: false },
    { hideOnSelect: false, autoPasteOnSelect: true, stayVisible: true },
    { hideOnSelect: false, autoPasteOnSelect: false, stayVisible: true },
  ])('on the desktop: hide $hideOnSelect, paste $autoPasteOnSelect', async ({ hideOnSelect, autoPasteOnSelect, stayVisible }) => {
    const store = await loadStore(recordText({ hideOnSelect, autoPasteOnSelect }));
    const state = store.getState();
    expect(state.getHideOnSelect()).toBe(hideOnSelect);
    expect(state.getAutoPasteOnSelect()).toBe(autoPasteOnSelect);
    expect(state.getStayVisibleAfterCopy()).toBe(stayVisible);
  });

  it.each([true, false])('on a mobile platform answer the mobile values and ignore the setters (stored %s)', async (stored) => {
    fake = installFakeHost({ platform: 'android' });
    await initializePlatform();
    const store = await loadStore(recordText({ hideOnSelect: stored, autoPasteOnSelect: stored }));

    store.getState().setHideOnSelect(!stored);
    store.getState().setAutoPasteOnSelect(!stored);

    const state = store.getState();
    expect(state.getHideOnSelect()).toBe(false);
    expect(state.getAutoPasteOnSelect()).toBe(false);
    expect(state.getStayVisibleAfterCopy()).toBe(true);
    expect(state.hideOnSelect).toBe(stored);
    expect(state.autoPasteOnSelect).toBe(stored);
    expect(fake.callsTo('plugin:store|set')).toEqual([]);
  });
});

describe('other getters', () => {
  it('answer the stored fields', async () => {
    const stored: SettingsData = {
      pollingInterval: 1200,
      hideOnSelect: true,
      autoPasteOnSelect: true,
      themePreference: 'dark',
      maxHistoryLength: 333,
      aiProvider: 'custom',
      aiBaseUrl: 'http://local',
      aiModel: 'm',
      language: 'pt',
      autoHideSensitiveData: true,
    };
    const state = (await loadStore(recordText(stored))).getState();
    expect({
      pollingInterval: state.getPollingInterval(),
      themePreference: state.getThemePreference(),
      maxHistoryLength: state.getMaxHistoryLength(),
      language: state.getLanguage(),
      autoHideSensitiveData: state.getAutoHideSensitiveData(),
      aiProvider: state.getAiProvider(),
      aiBaseUrl: state.getAiBaseUrl(),
      aiModel: state.getAiModel(),
    }).toEqual({
      pollingInterval: 1200,
      themePreference: 'dark',
      maxHistoryLength: 333,
      language: 'pt',
      autoHideSensitiveData: true,
      aiProvider: 'custom',
      aiBaseUrl: 'http://local',
      aiModel: 'm',
    });
  });
});
