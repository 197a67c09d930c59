import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type Sortable from 'sortablejs';

vi.mock('../logger', () => ({
  logger: { trace: vi.fn(), debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() },
}));
const reorderPinnedEntries = vi.fn();
vi.mock('./store', () => ({ sessionClipboardStore: { getState: () => ({ reorderPinnedEntries }) } }));

import { loadSortable } from '../lib/sortable';
import { sortableInstances, sweepSortables } from '../ui/list-renderer';
import { clipboardEntryToRenderableItem } from './clipboard-item-renderer';
import { filterClipboardItems, renderClipboardView } from './clipboard-renderer';
import { imageDigest } from './content-identity';
import type { ClipboardEntry } from './types';

const IMAGE = 'data:image/png;base64,iVBORw0KGgo=';

let container: HTMLElement;
let nextTimestamp = 1000;

function text(id: string, content: string, fields: Partial<ClipboardEntry> = {}): ClipboardEntry {
  nextTimestamp += 1;
  return { id, timestamp: nextTimestamp, content, contentType: 'text', pinned: false, obscured: false, ...fields };
}

function image(id: string, fields: Partial<ClipboardEntry> = {}): ClipboardEntry {
  return text(id, `${IMAGE}#${id}`, { contentType: 'image', ...fields });
}

const NONE = { currentContent: '', currentContentType: 'text' as const };
const render = (entries: ClipboardEntry[], state: Parameters<typeof renderClipboardView>[2] = NONE, query?: string) =>
  renderClipboardView(container, entries, state, query);
const headings = () => Array.from(container.querySelectorAll('h2'), (h) => [h.textContent, h.getAttribute('data-section'), h.className]);
const ids = (root: ParentNode = container) => Array.from(root.querySelectorAll('.clipboard-entry'), (el) => el.id);

// Loaded first, the drag library binds each list as it is drawn.
beforeAll(async () => {
  await loadSortable();
});

beforeEach(() => {
  container = document.createElement('div');
  container.id = 'clipboard-content';
  document.body.appendChild(container);
  reorderPinnedEntries.mockClear();
});

afterEach(() => {
  document.body.replaceChildren();
  sweepSortables();
});

describe('renderClipboardView states', () => {
  it.each([
    {
      name: 'no entry: the heading and the empty message',
      entries: [],
      headings: [['Clipboard history', null, 'clipboard-title']],
      message: 'No clipboard items found. Copy something to see it here.',
    },
    {
      name: 'only pinned entries: only the pinned section',
      entries: [text('p', 'one', { pinned: true })],
      headings: [['Pinned items', 'pinned', 'clipboard-title']],
    },
    {
      name: 'only unpinned entries: only the history section',
      entries: [text('u', 'one')],
      headings: [['Clipboard history', 'history', 'clipboard-title']],
    },
    {
      name: 'both, pinned first',
      entries: [text('p', 'one', { pinned: true }), text('u', 'two')],
      headings: [
        ['Pinned items', 'pinned', 'clipboard-title'],
        ['Clipboard history', 'history', 'clipboard-title'],
      ],
    },
  ])('$name', ({ entries, headings: expected, message }) => {
    render(entries);
    expect(headings()).toEqual(expected);
    if (message) expect(container.querySelector('.empty-state')!.textContent).toBe(message);
  });

  it('shows the loading state whatever the query', () => {
    render([text('a', 'alpha')], { ...NONE, isLoading: true }, 'alpha');
    expect(headings()).toEqual([['Clipboard history', null, 'clipboard-title']]);
    expect(container.querySelector('.loading-pulse')!.textContent).toBe('Loading...');
    expect(ids()).toEqual([]);
  });

  it('lists matches as search results, and the no-results message with the clipboard context', () => {
    render([text('a', 'alpha'), text('b', 'beta', { pinned: true })], NONE, 'ALP');
    expect(headings()).toEqual([['Search results:', null, 'clipboard-title']]);
    const list = container.querySelector('[data-search-active="true"]')!;
    expect(list.getAttribute('data-search-results')).toBe('1');
    expect(ids(list)).toEqual(['entry-a']);
    expect(container.querySelector('.sortable-list')).toBeNull();

    render([text('a', 'alpha')], NONE, 'zzz');
    expect(container.querySelector('.empty-state')!.textContent).toBe('No clipboard found for "zzz"');
  });
});

describe('filterClipboardItems', () => {
  const entries = [
    text('plain', 'Some text with images in it'),
    text('dot', 'version 1.2 (beta)*'),
    text('accent', 'Café RÉSUMÉ'),
    text('masked', 'hunter2-secret', { obscured: true }),
    text('labelled', 'nothing here', { label: 'findme' }),
    image('pic'),
  ];
  const items = entries.map((entry) => clipboardEntryToRenderableItem(entry, false));
  const found = (query: string) => filterClipboardItems(items, query).map((item) => item.id.slice('entry-'.length));

  it.each([
    { query: '', expected: ['plain', 'dot', 'accent', 'masked', 'labelled', 'pic'] },
    { query: '  IMAGES ', expected: ['plain', 'pic'] },
    { query: 'imagens', expected: ['pic'] },
    { query: 'imag', expected: ['plain'] },
    { query: 'images in', expected: ['plain'] },
    { query: '   ', expected: ['plain', 'dot', 'accent', 'masked', 'labelled'] },
    { query: '1.2 (', expected: ['dot'] },
    { query: '.', expected: ['dot'] },
    { query: '*', expected: ['dot'] },
    { query: '1x2', expected: [] },
    { query: 'résumé', expected: ['accent'] },
    { query: 'CAFÉ', expected: ['accent'] },
    { query: 'secret', expected: ['masked'] },
    { query: 'findme', expected: [] },
  ])('"$query" finds $expected', ({ query, expected }) => {
    expect(found(query)).toEqual(expected);
  });

  it('shows a masked match masked among the results', () => {
    render(entries, NONE, 'hunter');
    expect(container.querySelector('#entry-masked p')!.textContent).not.toContain('hunter');
  });
});

describe('renderClipboardView keyed updates', () => {
  it('adds one element for a new entry and keeps every other one', () => {
    const a = text('a', 'alpha');
    const b = text('b', 'beta');
    render([b, a]);
    const before = Array.from(container.querySelectorAll('.clipboard-entry'));
    const c = text('c', 'gamma');
    render([c, b, a]);
    const after = Array.from(container.querySelectorAll('.clipboard-entry'));
    expect(ids()).toEqual(['entry-c', 'entry-b', 'entry-a']);
    expect(after.slice(1)).toEqual(before);
    expect(after[1]).toBe(before[0]);
  });

  it('redraws only the two entries between which the current mark moves', () => {
    const entries = [text('a', 'alpha'), text('b', 'beta'), text('c', 'gamma')];
    render(entries, { currentContent: 'alpha', currentContentType: 'text' });
    const before = Array.from(container.querySelectorAll('.clipboard-entry'));
    expect(before.map((el) => el.classList.contains('selected'))).toEqual([true, false, false]);

    render(entries, { currentContent: 'beta', currentContentType: 'text' });
    const after = Array.from(container.querySelectorAll('.clipboard-entry'));
    expect(after.map((el, i) => el === before[i])).toEqual([false, false, true]);
    expect(after.map((el) => el.classList.contains('selected'))).toEqual([false, true, false]);
    expect(container.querySelectorAll('.current-clipboard-indicator')).toHaveLength(1);

    // After clearing, none is current.
    render(entries, NONE);
    expect(container.querySelectorAll('.selected')).toHaveLength(0);
  });

  it('marks one entry current, images by the image on the clipboard and not by their thumbnail', () => {
    const withOriginal = (id: string, original: string) =>
      text(id, IMAGE, { contentType: 'image', metadata: { originalImageData: original } });
    const a = withOriginal('a', 'data:image/png;base64,AAAA');
    const b = withOriginal('b', 'data:image/png;base64,BBBB');
    const b2 = withOriginal('b2', 'data:image/png;base64,BBBB');
    const marked = () => ids(container).filter((id) => container.querySelector(`#${id}`)!.classList.contains('selected'));

    // a and b share a thumbnail: only the one whose image is on the clipboard is current.
    render([b, a], { currentContent: IMAGE, currentContentType: 'image', currentContentDigest: imageDigest('data:image/png;base64,AAAA') });
    expect(marked()).toEqual(['entry-a']);
    // Two entries of the same image: the first shown is current.
    render([b2, b, a], { currentContent: IMAGE, currentContentType: 'image', currentContentDigest: imageDigest('data:image/png;base64,BBBB') });
    expect(marked()).toEqual(['entry-b2']);
  });

  it('moves a newly pinned entry into the pinned section drawn anew', () => {
    const a = text('a', 'alpha');
    const b = text('b', 'beta');
    render([b, a]);
    render([{ ...a, pinned: true }, b]);
    expect(headings().map((h) => h[0])).toEqual(['Pinned items', 'Clipboard history']);
    expect(ids(container.querySelector('.category-section:first-child')!)).toEqual(['entry-a']);
    expect(ids(container.querySelector('.category-section:last-child')!)).toEqual(['entry-b']);
  });
});

describe('pinned reorder', () => {
  it('hands the dragged order of pinned ids to the store', () => {
    const entries = [text('p1', 'one', { pinned: true }), text('p2', 'two', { pinned: true }), text('u', 'three')];
    render(entries);
    const pinnedList = container.querySelector<HTMLElement>('.category-section:first-child .entries-list')!;
    expect(pinnedList.classList.contains('sortable-list')).toBe(true);
    expect(container.querySelector('.category-section:last-child .sortable-list')).toBeNull();

    pinnedList.append(pinnedList.firstElementChild!);
    sortableInstances.get(pinnedList)!.option('onEnd')!({ oldIndex: 0, newIndex: 1 } as Sortable.SortableEvent);
    expect(reorderPinnedEntries).toHaveBeenCalledWith(['p2', 'p1']);

    // A drop at the old place changes nothing.
    reorderPinnedEntries.mockClear();
    sortableInstances.get(pinnedList)!.option('onEnd')!({ oldIndex: 1, newIndex: 1 } as Sortable.SortableEvent);
    expect(reorderPinnedEntries).not.toHaveBeenCalled();
  });
});

describe('thumbnails that leave the page', () => {
  // The observer's records come after the task that changed the page.
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const imageOf = (id: string) => container.querySelector<HTMLImageElement>(`#entry-${id} img`)!;

  it.each([
    { name: 'an entry gone from the history', next: () => render([image('b'), text('t', 'one')]), kept: ['b'] },
    { name: 'the history replaced by search results', next: () => render([image('a'), image('b'), text('t', 'one')], NONE, 'one'), kept: [] },
    { name: 'the view emptied', next: () => container.replaceChildren(), kept: [] },
  ])('$name: the image that left gives up its source, the ones drawn keep theirs', async ({ next, kept }) => {
    render([image('a'), image('b'), text('t', 'one')]);
    const left = imageOf('a');
    next();
    await settle();
    expect(left.isConnected).toBe(false);
    expect(left.hasAttribute('src')).toBe(false);
    expect(Array.from(document.images, (img) => img.getAttribute('src'))).toEqual(kept.map((id) => `${IMAGE}#${id}`));
  });

  it('an image moved within one task keeps its source; one put back later gets it again', async () => {
    render([image('a'), text('t', 'one')]);
    const img = imageOf('a');
    const elsewhere = document.body.appendChild(document.createElement('div'));
    elsewhere.appendChild(img);
    await settle();
    expect(img.getAttribute('src')).toBe(`${IMAGE}#a`);
    img.remove();
    await settle();
    expect(img.hasAttribute('src')).toBe(false);
    elsewhere.appendChild(img);
    await settle();
    expect(img.getAttribute('src')).toBe(`${IMAGE}#a`);
  });
});
