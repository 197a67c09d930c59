import { describe, expect, it } from 'vitest';
import { EMOJI_DATA_SET } from './emoji-data';
import {
  emojiToRenderableEntry,
  filterEmojiItems,
  frequentEmojiKey,
  frequentEmojiToRenderableEntry,
  renderEmojiItem,
  type EmojiRenderableEntry,
} from './emoji-item-renderer';

function allEntries(): EmojiRenderableEntry[] {
  return EMOJI_DATA_SET.categories.flatMap((category) =>
    category.emojis.map((id) => emojiToRenderableEntry(EMOJI_DATA_SET.emojis[id]!)),
  );
}

describe('filterEmojiItems over the shipped set', () => {
  const JOY = [
    'grinning', 'smiley', 'smile', 'grin', 'laughing', 'joy', 'blush', 'yum', 'joy_cat', 'joystick',
  ];

  it.each([
    { query: 'joy', ids: JOY },
    { query: 'JoY', ids: JOY },
    { query: 'JOY', ids: JOY },
  ])('matches names and keywords case-insensitively: $query', ({ query, ids }) => {
    expect(filterEmojiItems(allEntries(), query).map((entry) => entry.id)).toEqual(ids);
  });

  it.each([
    { name: 'blanks around a word match as the word does', query: ' smile ', count: 20 },
    { name: 'blanks only match every emoji', query: '   ', count: 1870 },
    { name: 'an empty query returns the items', query: '', count: 1870 },
    { name: 'a word in no name or keyword matches nothing', query: 'polling', count: 0 },
    { name: 'one letter', query: 'a', count: 1778 },
    { name: 'a word in many flag names', query: 'flag', count: 275 },
  ])('$name', ({ query, count }) => {
    expect(filterEmojiItems(allEntries(), query)).toHaveLength(count);
  });

  it('finds an emoji without keywords by its name alone', () => {
    const ids = filterEmojiItems(allEntries(), 'drooling').map((entry) => entry.id);
    expect(ids).toEqual(['drooling_face']);
    expect(EMOJI_DATA_SET.emojis.drooling_face!.keywords).toBeUndefined();
  });

  it('keeps the input order and searches only the English words', () => {
    const items = [frequentEmojiToRenderableEntry('x'), ...allEntries().slice(0, 3)];
    expect(filterEmojiItems(items, 'recent').map((entry) => entry.id)).toEqual([frequentEmojiKey('x')]);
    expect(filterEmojiItems(allEntries(), 'sonrisa')).toEqual([]);
  });
});

describe('frequentEmojiKey', () => {
  it.each([
    { text: '\u{1F600}', key: 'frequent-_F0_9F_98_80' },
    { text: '\u2764\uFE0F', key: 'frequent-_E2_9D_A4_EF_B8_8F' },
    { text: "-_.!~*'()", key: "frequent--_.!~*'()" },
    { text: 'a b%', key: 'frequent-a_20b_25' },
    { text: '\uD83D', key: 'frequent-_EF_BF_BD' },
  ])('$text -> $key', ({ text, key }) => {
    expect(frequentEmojiKey(text)).toBe(key);
  });
});

describe('view entries', () => {
  it('takes a data-set emoji by its first variant, without skin tone', () => {
    const thumbs = { id: '+1', name: 'Thumbs Up', keywords: ['ok'], skins: [{ native: '\u{1F44D}' }, { native: '\u{1F44D}\u{1F3FB}' }] };
    expect(emojiToRenderableEntry(thumbs)).toEqual({
      id: '+1', content: '\u{1F44D}', native: '\u{1F44D}', name: 'Thumbs Up', keywords: ['ok'],
    });
    expect(emojiToRenderableEntry({ id: 'x', name: 'X', skins: [{ native: 'x' }] }).keywords).toEqual([]);
  });

  it('takes a history text as a frequent entry', () => {
    expect(frequentEmojiToRenderableEntry('\u{1F600}')).toEqual({
      id: 'frequent-_F0_9F_98_80', content: '\u{1F600}', native: '\u{1F600}', name: '\u{1F600}', keywords: ['frequent', 'recent'],
    });
  });
});

describe('renderEmojiItem', () => {
  it('writes the attributes in order around the bare character', () => {
    expect(renderEmojiItem(emojiToRenderableEntry(EMOJI_DATA_SET.emojis.grinning!))).toBe(
      '<button class="emoji-item" aria-label="Grinning Face" data-emoji-id="grinning" data-action="copy-emoji"' +
        ' data-emoji-native="\u{1F600}" tabindex="0">\u{1F600}</button>',
    );
  });

  it('escapes each value for its place', () => {
    const markup = renderEmojiItem({
      id: 'frequent-x', content: '<b>"a" & \'b\'</b>', native: '<b>"a" & \'b\'</b>', name: 'Antigua & "Barbuda" <Flag>', keywords: [],
    });
    expect(markup).toBe(
      '<button class="emoji-item" aria-label="Antigua &amp; &quot;Barbuda&quot; &lt;Flag&gt;" data-emoji-id="frequent-x"' +
        ' data-action="copy-emoji" data-emoji-native="&lt;b&gt;&quot;a&quot; &amp; \'b\'&lt;/b&gt;" tabindex="0">' +
        '&lt;b&gt;"a" &amp; \'b\'&lt;/b&gt;</button>',
    );
    const template = document.createElement('template');
    template.innerHTML = markup;
    const button = template.content.firstElementChild as HTMLButtonElement;
    expect(button.getAttribute('aria-label')).toBe('Antigua & "Barbuda" <Flag>');
    expect(button.textContent).toBe('<b>"a" & \'b\'</b>');
    expect(button.children).toHaveLength(0);
  });

  it('names a flag with "&" as it reads', () => {
    const template = document.createElement('template');
    template.innerHTML = renderEmojiItem(emojiToRenderableEntry(EMOJI_DATA_SET.emojis['flag-ag']!));
    expect(template.content.firstElementChild!.getAttribute('aria-label')).toBe('Antigua & Barbuda Flag');
  });
});
