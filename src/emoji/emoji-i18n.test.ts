import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Language } from '../i18n';
import { logger } from '../logger';
import { EMOJI_DATA_SET } from './emoji-data';
import { clearEmojiI18nCache, getEmojiI18n } from './emoji-i18n';

afterEach(() => {
  clearEmojiI18nCache();
  vi.restoreAllMocks();
});

describe('getEmojiI18n', () => {
  const NAMES: Record<'en' | 'es' | 'pt', string[]> = {
    en: ['Smileys & People', 'Animals & Nature', 'Food & Drink', 'Activity', 'Travel & Places', 'Objects', 'Symbols', 'Flags'],
    es: ['Emoticonos y Personas', 'Animales y Naturaleza', 'Comida y Bebida', 'Actividades', 'Viajes y Destinos', 'Objetos', 'Símbolos', 'Banderas'],
    pt: ['Carinhas & Pessoas', 'Animais & Natureza', 'Comidas & Bebidas', 'Atividade', 'Viagens & Lugares', 'Objetos', 'Símbolos', 'Bandeiras'],
  };

  it.each([
    { language: 'en', names: NAMES.en },
    { language: 'es', names: NAMES.es },
    { language: 'pt', names: NAMES.pt },
    { language: 'fr', names: NAMES.en },
  ])('names the categories for $language', ({ language, names }) => {
    const record = getEmojiI18n(language as Language);
    expect(EMOJI_DATA_SET.categories.map((category) => record.categories[category.id])).toEqual(names);
  });

  it('looks a language up once until the cache is cleared', () => {
    const debug = vi.spyOn(logger, 'debug');
    getEmojiI18n('es');
    getEmojiI18n('es');
    clearEmojiI18nCache();
    getEmojiI18n('es');
    expect(debug.mock.calls.map(([line]) => line)).toEqual([
      '[EMOJI_I18N] Loaded emoji i18n for language: es',
      '[EMOJI_I18N] Loaded emoji i18n for language: es',
    ]);
  });
});
