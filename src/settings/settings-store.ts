// The page's user settings: one persisted record under `settings-store` in app-store.json.
import { createStore } from 'zustand/vanilla';
import { persist } from 'zustand/middleware';
import { AIProviderEnum, Constraints, Defaults, Theme, type AIProvider, type ThemePreference } from '../constants';
import {
  LANGUAGE_CHANGED_EVENT,
  setLanguage as setTranslationLanguage,
  type Language,
  type LanguageChangedDetail,
} from '../i18n';
import { failureText } from '../lib/error-utils';
import type { RecordStorage } from '../lib/host-storage';
import { hostPersistOptions } from '../lib/persisted-store';
import { isPlainObject } from '../lib/plain-object';
import { isMobile } from '../lib/platform';
import { logger } from '../logger';

export const SETTINGS_STORE_KEY = 'settings-store';
export const SETTINGS_STORE_VERSION = 1;

export const MAX_HISTORY_LENGTH_CHANGED_EVENT = 'max-history-length-changed';

/** Detail of the window event `max-history-length-changed`: the length as stored. */
export interface MaxHistoryLengthChangedDetail {
  newLength: number;
}

export const CUSTOM_AI_PROVIDER = 'custom';
export type AiProviderSetting = AIProvider | typeof CUSTOM_AI_PROVIDER;

/** The persisted fields, in the order they are written. */
export interface SettingsData {
  pollingInterval: number;
  hideOnSelect: boolean;
  autoPasteOnSelect: boolean;
  themePreference: ThemePreference;
  maxHistoryLength: number;
  aiProvider: AiProviderSetting;
  aiBaseUrl: string;
  aiModel: string;
  /** Stored as given: a code without a table is kept (and refused by the translation). */
  language: Language;
  autoHideSensitiveData: boolean;
}

export interface SettingsActions {
  setPollingInterval(interval: number): void;
  setHideOnSelect(value: boolean): void;
  setAutoPasteOnSelect(value: boolean): void;
  setThemePreference(preference: string): void;
  setMaxHistoryLength(length: number): void;
  setAiProvider(provider: string): void;
  setAiBaseUrl(url: string): void;
  setAiModel(model: string): void;
  setLanguage(code: string): void;
  setAutoHideSensitiveData(value: boolean): void;

  getPollingInterval(): number;
  getHideOnSelect(): boolean;
  getAutoPasteOnSelect(): boolean;
  getStayVisibleAfterCopy(): boolean;
  getThemePreference(): ThemePreference;
  getMaxHistoryLength(): number;
  getLanguage(): Language;
  getAutoHideSensitiveData(): boolean;
  getAiProvider(): AiProviderSetting;
  getAiBaseUrl(): string;
  getAiModel(): string;

  /** Puts the theme preference on the root element's `data-theme`. */
  applyTheme(): void;
}

export type SettingsStore = SettingsData & SettingsActions;

export const SETTINGS_FIELDS = [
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
] as const satisfies ReadonlyArray<keyof SettingsData>;

export const DEFAULT_SETTINGS: Readonly<SettingsData> = Object.freeze({
  pollingInterval: Defaults.POLLING_INTERVAL,
  hideOnSelect: Defaults.HIDE_ON_SELECT,
  autoPasteOnSelect: Defaults.AUTO_PASTE_ON_SELECT,
  themePreference: Defaults.THEME_PREFERENCE,
  maxHistoryLength: Defaults.MAX_HISTORY_LENGTH,
  aiProvider: Defaults.AI_PROVIDER,
  aiBaseUrl: '',
  aiModel: '',
  // English itself, not the detected language: the interface stays English until the user picks.
  language: 'en',
  autoHideSensitiveData: Defaults.AUTO_HIDE_SENSITIVE_DATA,
});

const THEME_VALUES: readonly string[] = [Theme.SYSTEM, Theme.LIGHT, Theme.DARK];
const AI_PROVIDER_VALUES: readonly string[] = [AIProviderEnum.QUILLBOX_AI, CUSTOM_AI_PROVIDER];

function normalizeTheme(value: unknown): ThemePreference {
  return typeof value === 'string' && THEME_VALUES.includes(value) ? (value as ThemePreference) : Theme.SYSTEM;
}

function normalizeAiProvider(value: unknown): AiProviderSetting {
  return typeof value === 'string' && AI_PROVIDER_VALUES.includes(value)
    ? (value as AiProviderSetting)
    : AIProviderEnum.QUILLBOX_AI;
}

/** `value` within `min..max`, or null when it is no number at all (NaN cannot be clamped). */
function clamp(value: unknown, min: number, max: number): number | null {
  if (typeof value !== 'number' || Number.isNaN(value)) return null;
  return Math.min(max, Math.max(min, value));
}

/** The persisted record's state: exactly the ten fields, in their order. */
function pickSettings(state: SettingsData): SettingsData {
  const picked = {} as Record<keyof SettingsData, unknown>;
  for (const field of SETTINGS_FIELDS) picked[field] = state[field];
  return picked as unknown as SettingsData;
}

/**
 * Brings a stored state of another version to version 1. The old `stayVisibleAfterCopy` (true: a
 * pick neither hides nor pastes) becomes both select settings, unless `hideOnSelect` is already
 * there.
 */
export function migrateSettings(persistedState: unknown): unknown {
  if (!isPlainObject(persistedState)) return persistedState;
  if (!Object.hasOwn(persistedState, 'stayVisibleAfterCopy') || Object.hasOwn(persistedState, 'hideOnSelect')) {
    return persistedState;
  }
  const { stayVisibleAfterCopy, ...rest } = persistedState;
  const selectBehaviour = !stayVisibleAfterCopy;
  logger.info(
    `[SETTINGS_STORE] Migrated stayVisibleAfterCopy=${String(stayVisibleAfterCopy)} to hideOnSelect=${selectBehaviour}, autoPasteOnSelect=${selectBehaviour}`,
  );
  return { ...rest, hideOnSelect: selectBehaviour, autoPasteOnSelect: selectBehaviour };
}

/**
 * A stored value as the settings dialog would have let it through: numbers within the bounds the
 * setters clamp to, the theme and provider among their values, the others of their type. Anything
 * else is the default.
 */
const READ_STORED: { [K in keyof SettingsData]: (value: unknown) => SettingsData[K] } = {
  pollingInterval: (value) =>
    clamp(value, Constraints.MIN_POLLING_INTERVAL, Constraints.MAX_POLLING_INTERVAL) ?? DEFAULT_SETTINGS.pollingInterval,
  hideOnSelect: (value) => (typeof value === 'boolean' ? value : DEFAULT_SETTINGS.hideOnSelect),
  autoPasteOnSelect: (value) => (typeof value === 'boolean' ? value : DEFAULT_SETTINGS.autoPasteOnSelect),
  themePreference: normalizeTheme,
  maxHistoryLength: (value) =>
    clamp(value, Constraints.MIN_HISTORY_LENGTH, Constraints.MAX_HISTORY_LENGTH) ?? DEFAULT_SETTINGS.maxHistoryLength,
  aiProvider: normalizeAiProvider,
  aiBaseUrl: (value) => (typeof value === 'string' ? value : DEFAULT_SETTINGS.aiBaseUrl),
  aiModel: (value) => (typeof value === 'string' ? value : DEFAULT_SETTINGS.aiModel),
  language: (value) => (typeof value === 'string' ? (value as Language) : DEFAULT_SETTINGS.language),
  autoHideSensitiveData: (value) => (typeof value === 'boolean' ? value : DEFAULT_SETTINGS.autoHideSensitiveData),
};

/** Stored fields replace the defaults, brought within bounds; anything else in the record is left out. */
function mergeSettings(persistedState: unknown, current: SettingsStore): SettingsStore {
  if (!isPlainObject(persistedState)) return current;
  const merged: SettingsStore = { ...current };
  for (const field of SETTINGS_FIELDS) {
    if (!Object.hasOwn(persistedState, field)) continue;
    const stored = persistedState[field];
    const value = READ_STORED[field](stored);
    if (!Object.is(value, stored)) {
      logger.warn(`[SETTINGS_STORE] Stored ${field} ${JSON.stringify(stored)} is out of bounds; using ${JSON.stringify(value)}`);
    }
    (merged as unknown as Record<string, unknown>)[field] = value;
  }
  return merged;
}

function dispatchWindowEvent<T>(name: string, detail: T): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(new CustomEvent<T>(name, { detail }));
}

export interface SettingsStoreOptions {
  /** Where the record lives; `hostStorage` by default. */
  storage?: RecordStorage;
}

/** A settings store that starts loading its record at once. The page uses `settingsStore`. */
export function createSettingsStore(options: SettingsStoreOptions = {}) {
  return createStore<SettingsStore>()(
    persist(
      (set, get) => {
        function applyTheme(): void {
          try {
            const preference = normalizeTheme(get().themePreference);
            const root = document.documentElement;
            if (preference === Theme.SYSTEM) root.removeAttribute('data-theme');
            else root.setAttribute('data-theme', preference);
            logger.debug(`[SETTINGS] Theme applied: preference=${preference}`);
          } catch (error) {
            logger.error(`[SETTINGS] Error applying theme: ${failureText(error)}`);
          }
        }

        function refuseNumber(field: string, value: unknown): void {
          logger.warn(`[SETTINGS_STORE] Ignoring ${field} that is not a number: ${String(value)}`);
        }

        return {
          ...DEFAULT_SETTINGS,

          setPollingInterval(interval) {
            const value = clamp(interval, Constraints.MIN_POLLING_INTERVAL, Constraints.MAX_POLLING_INTERVAL);
            if (value === null) return refuseNumber('pollingInterval', interval);
            set({ pollingInterval: value });
          },
          setHideOnSelect(value) {
            if (isMobile()) return;
            set({ hideOnSelect: value });
          },
          setAutoPasteOnSelect(value) {
            if (isMobile()) return;
            set({ autoPasteOnSelect: value });
          },
          setThemePreference(preference) {
            set({ themePreference: normalizeTheme(preference) });
            applyTheme();
          },
          setMaxHistoryLength(length) {
            const value = clamp(length, Constraints.MIN_HISTORY_LENGTH, Constraints.MAX_HISTORY_LENGTH);
            if (value === null) return refuseNumber('maxHistoryLength', length);
            set({ maxHistoryLength: value });
            dispatchWindowEvent<MaxHistoryLengthChangedDetail>(MAX_HISTORY_LENGTH_CHANGED_EVENT, {
              newLength: value,
            });
          },
          setAiProvider(provider) {
            const aiProvider = normalizeAiProvider(provider);
            set(aiProvider === AIProviderEnum.QUILLBOX_AI ? { aiProvider, aiBaseUrl: '' } : { aiProvider });
          },
          setAiBaseUrl(url) {
            set({ aiBaseUrl: url.trim() });
          },
          setAiModel(model) {
            set({ aiModel: model.trim() });
          },
          setLanguage(code) {
            set({ language: code as Language });
            // The translation refuses a code without a table; the event goes out either way.
            setTranslationLanguage(code);
            dispatchWindowEvent<LanguageChangedDetail>(LANGUAGE_CHANGED_EVENT, { language: code });
          },
          setAutoHideSensitiveData(value) {
            set({ autoHideSensitiveData: value });
          },

          getPollingInterval: () => get().pollingInterval,
          getHideOnSelect: () => (isMobile() ? false : get().hideOnSelect),
          getAutoPasteOnSelect: () => (isMobile() ? false : get().autoPasteOnSelect),
          getStayVisibleAfterCopy: () => (isMobile() ? true : !get().hideOnSelect),
          getThemePreference: () => get().themePreference,
          getMaxHistoryLength: () => get().maxHistoryLength,
          getLanguage: () => get().language,
          getAutoHideSensitiveData: () => get().autoHideSensitiveData,
          getAiProvider: () => get().aiProvider,
          getAiBaseUrl: () => get().aiBaseUrl,
          getAiModel: () => get().aiModel,

          applyTheme,
        };
      },
      hostPersistOptions<SettingsStore, SettingsData>({
        name: SETTINGS_STORE_KEY,
        version: SETTINGS_STORE_VERSION,
        partialize: pickSettings,
        migrate: (state) => migrateSettings(state) as SettingsData,
        merge: mergeSettings,
        storage: options.storage,
        onRehydrateStorage: () => {
          logger.debug('[SETTINGS_STORE] onRehydrateStorage callback called');
          return (state, error) => {
            if (error !== undefined || !state) {
              logger.error(`[SETTINGS_STORE] Settings store hydration failed: ${failureText(error)}`);
              return;
            }
            logger.debug(`[SETTINGS_STORE] Settings store hydration complete. Storage key: ${SETTINGS_STORE_KEY}`);
            state.applyTheme();
            setTranslationLanguage(state.language);
          };
        },
      }),
    ),
  );
}

export type SettingsStoreApi = ReturnType<typeof createSettingsStore>;

/** The page's one settings store, loading from the moment the script loads. */
export const settingsStore: SettingsStoreApi = createSettingsStore();
