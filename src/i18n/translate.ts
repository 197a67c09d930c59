import en from './locales/en.json';
import es from './locales/es.json';
import pt from './locales/pt.json';

export type Language = 'en' | 'es' | 'pt';

/** A family or group of texts; leaves are the texts. */
export interface TranslationTable {
  readonly [member: string]: string | TranslationTable;
}

/** Values for the `{{name}}` placeholders of a text. */
export type TranslationParams = Readonly<Record<string, string | number | undefined>>;

export const SUPPORTED_LANGUAGES: readonly Language[] = ['en', 'es', 'pt'];

export const DEFAULT_LANGUAGE: Language = 'en';

export const translations: Readonly<Record<Language, TranslationTable>> = { en, es, pt };

const PLACEHOLDER = /\{\{(\w+)\}\}/g;

let currentLanguage: Language = DEFAULT_LANGUAGE;

export function isSupportedLanguage(code: unknown): code is Language {
  return typeof code === 'string' && (SUPPORTED_LANGUAGES as readonly string[]).includes(code);
}

export function getCurrentLanguage(): Language {
  return currentLanguage;
}

// Own members only: a key such as "app.constructor" must not reach into Object.prototype.
function lookup(table: TranslationTable, key: string): string | undefined {
  let node: string | TranslationTable = table;
  for (const part of key.split('.')) {
    if (typeof node !== 'object' || node === null || !Object.hasOwn(node, part)) return undefined;
    node = node[part];
  }
  return typeof node === 'string' ? node : undefined;
}

function fillPlaceholders(text: string, params: TranslationParams): string {
  // A replacer function keeps values literal ("$&" stays "$&") and the single pass never
  // fills a placeholder that arrived inside a value.
  return text.replace(PLACEHOLDER, (placeholder, name: string) => {
    const value = Object.hasOwn(params, name) ? params[name] : undefined;
    return value === undefined || value === null ? placeholder : String(value);
  });
}

export function t(key: string, params?: TranslationParams): string {
  let text = lookup(translations[currentLanguage], key);
  if (text === undefined && currentLanguage !== 'en') text = lookup(translations.en, key);
  if (text === undefined) {
    console.warn(`Translation not found for key: ${key}`);
    return key;
  }
  return params ? fillPlaceholders(text, params) : text;
}

/** The web view's reported language, or a given one, mapped onto the tables; `en` otherwise. */
export function detectLanguage(
  reported: string | undefined = typeof navigator === 'undefined' ? undefined : navigator.language,
): Language {
  const code = (reported ?? '').toLowerCase();
  if (isSupportedLanguage(code)) return code;
  const base = code.split('-')[0];
  return isSupportedLanguage(base) ? base : DEFAULT_LANGUAGE;
}

export function setLanguage(code: string): void {
  if (!isSupportedLanguage(code)) {
    console.error(`Language not supported: ${code}`);
    return;
  }
  currentLanguage = code;
  if (typeof document !== 'undefined') document.documentElement.setAttribute('lang', code);
}

export function initI18n(savedLanguage?: string): void {
  setLanguage(savedLanguage ? savedLanguage : detectLanguage());
}
