// The emoji data set and its category names as shipped in the bundle: read once, held by reference.
import { emojiCategoryNames, emojiDataSet } from 'virtual:emoji-data';
import type { EmojiDataSet, EmojiI18nData } from './types';

export const EMOJI_DATA_SET = emojiDataSet as EmojiDataSet;

/** The data set's category names in English, Spanish and Portuguese. */
export const EMOJI_CATEGORY_NAMES = emojiCategoryNames as Readonly<Record<'en' | 'es' | 'pt', EmojiI18nData>>;
