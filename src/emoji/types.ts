// The shape of the emoji data set as the picker reads it (the build keeps only these fields).

export interface EmojiSkin {
  /** The emoji's character sequence. */
  native: string;
}

export interface EmojiRecord {
  id: string;
  /** The English display name. */
  name: string;
  /** English search words; absent when the emoji has none. */
  keywords?: string[];
  /** The first variant is the emoji without skin tone. */
  skins: EmojiSkin[];
}

export interface EmojiCategory {
  id: string;
  /** Ids of the category's emojis, in order. */
  emojis: string[];
}

export interface EmojiDataSet {
  categories: EmojiCategory[];
  emojis: Record<string, EmojiRecord>;
}

/** The category names of one language, by category id. */
export interface EmojiI18nData {
  categories: Record<string, string>;
}
