import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sessionClipboardStore } from '../clipboard/store';
import type { ClipboardEntry } from '../clipboard/types';
import { logger } from '../logger';
import { settingsStore } from '../settings/settings-store';
import { EMOJI_DATA_SET } from './emoji-data';
import { emojiToRenderableEntry, filterEmojiItems, frequentEmojiKey } from './emoji-item-renderer';
import { emojiViewSettled, renderEmojiView, setEmojiDataSourceForTesting } from './emoji-renderer';

const ENGLISH_TITLES = [
  'Smileys & People', 'Animals & Nature', 'Food & Drink', 'Activity', 'Travel & Places', 'Objects', 'Symbols', 'Flags',
];

let container: HTMLElement;

// jsdom grows long child lists slowly: most cases draw the first 80 emojis of each category.
const SMALL_SET = {
  categories: EMOJI_DATA_SET.categories.map((category) => ({ id: category.id, emojis: category.emojis.slice(0, 80) })),
  emojis: EMOJI_DATA_SET.emojis,
};

function smallSetHits(query: string): string[] {
  const entries = SMALL_SET.categories.flatMap((category) =>
    category.emojis.map((id) => emojiToRenderableEntry(EMOJI_DATA_SET.emojis[id]!)),
  );
  return filterEmojiItems(entries, query).map((entry) => entry.id);
}

function titles(): string[] {
  return Array.from(container.querySelectorAll('.emoji-category-title'), (heading) => heading.textContent ?? '');
}

function buttons(section?: number): HTMLButtonElement[] {
  const root = section === undefined ? container : container.querySelectorAll('.category-section')[section]!;
  return Array.from(root.querySelectorAll<HTMLButtonElement>('button.emoji-item'));
}

function entry(content: string, timestamp: number, fields: Partial<ClipboardEntry> = {}): ClipboardEntry {
  return { id: `id-${timestamp}`, timestamp, content, contentType: 'text', pinned: false, obscured: false, metadata: {}, ...fields };
}

async function render(query = ''): Promise<void> {
  await renderEmojiView(container, query);
  await emojiViewSettled();
}

beforeEach(() => {
  setEmojiDataSourceForTesting(() => SMALL_SET);
  container = document.createElement('div');
  document.body.replaceChildren(container);
  sessionClipboardStore.setState({ entries: [] });
  settingsStore.getState().setLanguage('en');
});

afterEach(() => {
  vi.restoreAllMocks();
  settingsStore.getState().setLanguage('en');
  setEmojiDataSourceForTesting(null);
});

describe('renderEmojiView without a query', () => {
  it('shows the shipped set: eight categories in order with all 1,870 buttons once settled', { timeout: 60_000 }, async () => {
    setEmojiDataSourceForTesting(null);
    await render();
    expect(titles()).toEqual(ENGLISH_TITLES);
    const all = buttons();
    expect(all).toHaveLength(1870);
    expect(all[0]!.dataset.emojiId).toBe('grinning');
    expect(buttons(0)).toHaveLength(529);
    expect(buttons(7).at(-1)!.dataset.emojiId).toBe('waving_white_flag');
    expect(container.firstElementChild!.classList.contains('emoji-grid')).toBe(true);
    expect(container.querySelector('.category-section > .emoji-grid')).not.toBeNull();
  });

  it('draws a screenful at once and the rest in later frames', async () => {
    await renderEmojiView(container, '');
    const first = buttons().length;
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(640);
    expect(buttons()[0]!.dataset.emojiId).toBe('grinning');
    await emojiViewSettled();
    expect(buttons()).toHaveLength(640);
    expect(titles()).toEqual(ENGLISH_TITLES);
  });

  it('puts the flagged history entries first, newest first, pinned ones included', async () => {
    sessionClipboardStore.setState({
      entries: [
        entry('\u{1F600}', 30, { metadata: { isEmoji: true } }),
        entry('plain text', 20),
        entry('\u2764\uFE0F', 10, { pinned: true, metadata: { isEmoji: true } }),
        entry('<b>x</b>', 5, { metadata: { isEmoji: true } }),
      ],
    });
    await render();
    expect(titles()).toEqual(['Frequently Used', ...ENGLISH_TITLES]);
    const frequent = buttons(0);
    expect(frequent.map((button) => button.textContent)).toEqual(['\u{1F600}', '\u2764\uFE0F', '<b>x</b>']);
    expect(frequent.map((button) => button.dataset.emojiId)).toEqual([
      frequentEmojiKey('\u{1F600}'), frequentEmojiKey('\u2764\uFE0F'), frequentEmojiKey('<b>x</b>'),
    ]);
    expect(frequent[0]!.getAttribute('aria-label')).toBe('\u{1F600}');
    expect(buttons(1)[0]!.textContent).toBe('\u{1F600}');
    expect(buttons()).toHaveLength(643);
  });

  it('keeps the buttons it drew when nothing changed', async () => {
    await render();
    const before = buttons();
    await render();
    const after = buttons();
    expect(after).toHaveLength(640);
    expect(after.every((button, index) => button === before[index])).toBe(true);
  });
});

describe('renderEmojiView with a query', () => {
  it.each([
    { query: 'joy', count: 10, first: 'grinning' },
    { query: 'JOY', count: 10, first: 'grinning' },
    { query: ' smile ', count: 20, first: 'grinning' },
    { query: 'flag', count: 275, first: 'flags' },
  ])('lists the shipped set\'s hits for "$query" under one title', async ({ query, count, first }) => {
    setEmojiDataSourceForTesting(null);
    await render(query);
    expect(titles()).toEqual(['Search results:']);
    expect(buttons()).toHaveLength(count);
    expect(buttons()[0]!.dataset.emojiId).toBe(first);
  });

  it('leaves out the frequent emojis', async () => {
    sessionClipboardStore.setState({ entries: [entry('\u{1F602}', 1, { metadata: { isEmoji: true } })] });
    await render('recent');
    expect(buttons()).toHaveLength(0);
    expect(container.querySelector('.empty-state')!.textContent).toBe('No emoji found for "recent"');
  });

  it('shows the empty state with the query as typed, as text', async () => {
    await render('<i>polling</i>');
    expect(buttons()).toHaveLength(0);
    expect(container.querySelector('h2')!.textContent).toBe('Emoji');
    expect(container.querySelector('.empty-state')!.textContent).toBe('No emoji found for "<i>polling</i>"');
    expect(container.querySelector('i')).toBeNull();
  });

  it('follows search, narrower search and emptying with exactly the hits', { timeout: 60_000 }, async () => {
    for (const query of ['a', 'flag', 'joy', 'polling', 'joy', '', 'j', '  ', 'smile']) {
      await render(query);
      const expected = query === '' ? SMALL_SET.categories.flatMap((category) => category.emojis) : smallSetHits(query);
      expect(buttons().map((button) => button.dataset.key), query).toEqual(expected);
    }
  });

  it('stops drawing an earlier render that a newer one replaced', async () => {
    await renderEmojiView(container, '');
    await renderEmojiView(container, 'joy');
    await emojiViewSettled();
    await new Promise((resolve) => setTimeout(resolve, 250));
    expect(titles()).toEqual(['Search results:']);
    expect(buttons().map((button) => button.dataset.key)).toEqual(smallSetHits('joy'));
  });
});

describe('language changes', () => {
  it('keeps the titles on screen and names the categories anew at the next render', async () => {
    sessionClipboardStore.setState({ entries: [entry('\u{1F600}', 1, { metadata: { isEmoji: true } })] });
    await render();
    const debug = vi.spyOn(logger, 'debug');
    settingsStore.getState().setLanguage('es');
    expect(debug).toHaveBeenCalledWith('[EMOJI_RENDERER] Language changed, clearing emoji data cache');
    expect(titles()[1]).toBe('Smileys & People');
    await render();
    expect(titles()).toEqual([
      'Usados recientemente', 'Emoticonos y Personas', 'Animales y Naturaleza', 'Comida y Bebida', 'Actividades',
      'Viajes y Destinos', 'Objetos', 'Símbolos', 'Banderas',
    ]);
    expect(buttons(1)[0]!.getAttribute('aria-label')).toBe('Grinning Face');
    settingsStore.getState().setLanguage('pt');
    await render('xyz');
    expect(container.querySelector('.empty-state')!.textContent).toBe('Nenhum resultado em emoji para "xyz"');
  });

  it('logs the query by its length only', async () => {
    const debug = vi.spyOn(logger, 'debug');
    await render('secret-token');
    const lines = debug.mock.calls.map(([line]) => line);
    expect(lines).toContain('[EMOJI_RENDERER] Starting renderEmojiView with query length: 12');
    expect(lines.some((line) => line.includes('secret-token'))).toBe(false);
    expect(lines.some((line) => /^\[EMOJI_RENDERER\] Total render time: \d+\.\d{2}ms$/.test(line))).toBe(true);
  });
});

describe('a data set that fails to load', () => {
  afterEach(() => setEmojiDataSourceForTesting(null));

  it('logs the failure and leaves the container as it was', async () => {
    setEmojiDataSourceForTesting(() => null);
    container.textContent = 'before';
    const error = vi.spyOn(logger, 'error');
    await render();
    expect(error).toHaveBeenCalledWith('[EMOJI_RENDERER] Failed to load emoji data');
    expect(container.textContent).toBe('before');
  });

  it('skips ids without a record, the frequent category, and titles a nameless category by its id', async () => {
    setEmojiDataSourceForTesting(() => ({
      categories: [
        { id: 'frequent', emojis: ['a'] },
        { id: 'custom', emojis: ['a', 'missing', 'b'] },
      ],
      emojis: { a: { id: 'a', name: 'A', skins: [{ native: 'x' }] }, b: { id: 'b', name: 'B', skins: [{ native: 'y' }] } },
    }));
    await render();
    expect(titles()).toEqual(['Custom']);
    expect(buttons().map((button) => button.dataset.emojiId)).toEqual(['a', 'b']);
  });
});
