// View entries of the emoji picker, the markup of an emoji button and the search filter.
import { Actions } from '../constants';
import type { EmojiRecord } from './types';

export interface EmojiRenderableEntry {
  id: string;
  content: string;
  native: string;
  name: string;
  keywords: string[];
}

const FREQUENT_PREFIX = 'frequent-';
const FREQUENT_KEYWORDS: readonly string[] = ['frequent', 'recent'];

/** `frequent-` and the text as a URI component with every % turned into _ (a valid key and id). */
export function frequentEmojiKey(text: string): string {
  return FREQUENT_PREFIX + encodeComponent(text).replace(/%/g, '_');
}

// A lone surrogate cannot be encoded: it stands as U+FFFD, as a UTF-8 encoder would write it.
function encodeComponent(text: string): string {
  try {
    return encodeURIComponent(text);
  } catch {
    return encodeURIComponent(text.replace(/[\uD800-\uDFFF]/gu, '\uFFFD'));
  }
}

export function emojiToRenderableEntry(emoji: EmojiRecord): EmojiRenderableEntry {
  const native = emoji.skins[0]?.native ?? '';
  return {
    id: emoji.id,
    content: native,
    native,
    name: emoji.name,
    keywords: Array.isArray(emoji.keywords) ? emoji.keywords : [],
  };
}

export function frequentEmojiToRenderableEntry(text: string): EmojiRenderableEntry {
  return { id: frequentEmojiKey(text), content: text, native: text, name: text, keywords: [...FREQUENT_KEYWORDS] };
}

function escapeAttribute(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function escapeText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

export function renderEmojiItem(entry: EmojiRenderableEntry): string {
  return (
    `<button class="emoji-item" aria-label="${escapeAttribute(entry.name)}"` +
    ` data-emoji-id="${escapeAttribute(entry.id)}" data-action="${Actions.COPY_EMOJI}"` +
    ` data-emoji-native="${escapeAttribute(entry.native)}" tabindex="0">${escapeText(entry.native)}</button>`
  );
}

interface SearchWords {
  name: string;
  keywords: string[];
}

// Lower-cased once per entry (entries are never changed once made): the view keeps one entry
// object per emoji, so every search after the first reuses them.
const searchWords = new WeakMap<EmojiRenderableEntry, SearchWords>();

function wordsOf(item: EmojiRenderableEntry): SearchWords {
  let words = searchWords.get(item);
  if (!words) {
    words = { name: item.name.toLowerCase(), keywords: item.keywords.map((keyword) => keyword.toLowerCase()) };
    searchWords.set(item, words);
  }
  return words;
}

/** Entries whose English name or a keyword contains the trimmed query, case-insensitively, in order. */
export function filterEmojiItems(items: EmojiRenderableEntry[], query: string): EmojiRenderableEntry[] {
  if (!query) return items;
  const needle = query.trim().toLowerCase();
  return items.filter((item) => {
    const words = wordsOf(item);
    return words.name.includes(needle) || words.keywords.some((keyword) => keyword.includes(needle));
  });
}
