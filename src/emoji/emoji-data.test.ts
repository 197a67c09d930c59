import { describe, expect, it } from 'vitest';
import { EMOJI_CATEGORY_NAMES, EMOJI_DATA_SET } from './emoji-data';

describe('the shipped emoji data set', () => {
  const CATEGORIES = [
    { id: 'people', count: 529, first: 'grinning', last: 'zzz' },
    { id: 'nature', count: 152, first: 'monkey_face', last: 'mushroom' },
    { id: 'foods', count: 133, first: 'grapes', last: 'amphora' },
    { id: 'activity', count: 85, first: 'jack_o_lantern', last: 'knot' },
    { id: 'places', count: 218, first: 'earth_africa', last: 'ocean' },
    { id: 'objects', count: 261, first: 'eyeglasses', last: 'identification_card' },
    { id: 'symbols', count: 223, first: 'atm', last: 'black_square_button' },
    { id: 'flags', count: 269, first: 'checkered_flag', last: 'waving_white_flag' },
  ];

  it('holds the eight categories in order with their counts and ends', () => {
    expect(
      EMOJI_DATA_SET.categories.map((category) => ({
        id: category.id,
        count: category.emojis.length,
        first: category.emojis[0],
        last: category.emojis.at(-1),
      })),
    ).toEqual(CATEGORIES);
  });

  it('lists each of its 1,870 records exactly once, each under its own id', () => {
    const listed = EMOJI_DATA_SET.categories.flatMap((category) => category.emojis);
    expect(listed).toHaveLength(1870);
    expect(new Set(listed).size).toBe(1870);
    expect(Object.keys(EMOJI_DATA_SET.emojis).sort()).toEqual([...listed].sort());
    for (const [key, record] of Object.entries(EMOJI_DATA_SET.emojis)) {
      expect(record.id).toBe(key);
      expect(record.id).toMatch(/^[a-z0-9_+-]+$/);
      expect(record.name.length).toBeGreaterThan(0);
      expect(record.name.length).toBeLessThanOrEqual(43);
      expect(record.skins).toHaveLength(1);
      expect(record.skins[0]!.native.length).toBeGreaterThan(0);
    }
  });

  it('gives every emoji its own character; three have no keywords', () => {
    const records = Object.values(EMOJI_DATA_SET.emojis);
    expect(new Set(records.map((record) => record.skins[0]!.native)).size).toBe(1870);
    expect(records.filter((record) => !record.keywords).map((record) => record.id).sort()).toEqual(
      ['clown_face', 'drooling_face', 'roll_of_paper'],
    );
    expect(records.filter((record) => record.name.includes('&'))).toHaveLength(13);
  });

  it('starts with the grinning face', () => {
    expect(EMOJI_DATA_SET.emojis[EMOJI_DATA_SET.categories[0]!.emojis[0]!]).toEqual({
      id: 'grinning',
      name: 'Grinning Face',
      keywords: ['smile', 'happy', 'joy', ':D', 'grin'],
      skins: [{ native: '\u{1F600}' }],
    });
  });

  it('ships the category names of the three languages', () => {
    expect(Object.keys(EMOJI_CATEGORY_NAMES).sort()).toEqual(['en', 'es', 'pt']);
    expect(EMOJI_CATEGORY_NAMES.es.categories.people).toBe('Emoticonos y Personas');
  });
});
