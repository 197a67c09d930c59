// Category names of the emoji picker per interface language, looked up once per language.
import type { Language } from '../i18n';
import { logger } from '../logger';
import { EMOJI_CATEGORY_NAMES } from './emoji-data';
import type { EmojiI18nData } from './types';

export type { EmojiI18nData } from './types';

export const EMOJI_I18N: Readonly<Record<Language, EmojiI18nData>> = EMOJI_CATEGORY_NAMES;

const i18nCache = new Map<string, EmojiI18nData>();

/** The category names of a language; English for a language without names of its own. */
export function getEmojiI18n(language: Language): EmojiI18nData {
  const cached = i18nCache.get(language);
  if (cached) return cached;
  const record = Object.hasOwn(EMOJI_I18N, language) ? EMOJI_I18N[language] : EMOJI_I18N.en;
  i18nCache.set(language, record);
  logger.debug(`[EMOJI_I18N] Loaded emoji i18n for language: ${language}`);
  return record;
}

export function clearEmojiI18nCache(): void {
  i18nCache.clear();
}
