export {
  DEFAULT_LANGUAGE,
  SUPPORTED_LANGUAGES,
  detectLanguage,
  getCurrentLanguage,
  initI18n,
  isSupportedLanguage,
  setLanguage,
  t,
  translations,
} from './translate';
export type { Language, TranslationParams, TranslationTable } from './translate';
export {
  LANGUAGE_CHANGED_EVENT,
  cleanupDOMTranslations,
  initDOMTranslations,
  updateDOMTranslations,
} from './dom-translations';
export type { LanguageChangedDetail } from './dom-translations';
