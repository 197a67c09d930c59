import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installDialogMethods } from '../lib/testing/dialog-methods';
import Sortable from 'sortablejs';

vi.mock('../logger', () => ({
  logger: { trace: vi.fn(), debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() },
}));

vi.mock('../lib/sortable', async (importOriginal) => {
  const real = await importOriginal<typeof import('../lib/sortable')>();
  return { ...real, initSortable: vi.fn(real.initSortable), destroySortable: vi.fn(real.destroySortable) };
});

import { destroySortable, initSortable, loadSortable } from '../lib/sortable';
import {
  computeItemVersion,
  manageSortable,
  renderList,
  sortableInstances,
  sweepSortables,
  type ListCategory,
} from './list-renderer';
import { actionsDialog } from '../entries/dialog';
import { settleNow } from './list-window';

interface Item {
  id: string;
  timestamp?: number;
  updatedAt?: number;
  content?: string;
  pinned?: boolean;
  obscured?: boolean;
  isCurrent?: boolean;
  label?: string;
}

const item = (id: string, extra: Partial<Item> = {}): Item => ({ id, timestamp: 1, content: id, ...extra });

let container: HTMLElement;
let drawn: string[];

const renderItem = (entry: Item): HTMLElement => {
  drawn.push(entry.id);
  const element = document.createElement('div');
  element.className = 'entry-base';
  element.textContent = entry.content ?? '';
  return element;
};
const getItemKey = (entry: Item) => `entry-${entry.id}`;

function renderFlat(items: Item[], extra: Partial<Parameters<typeof renderList<Item>>[0]> = {}): void {
  renderList<Item>({ container, renderItem, getItemKey, items, title: 'Prompts', ...extra });
}

const keyedElements = (root: ParentNode): Element[] => Array.from(root.querySelectorAll('[data-key]'));
const keysOf = (root: ParentNode): (string | null)[] => keyedElements(root).map((el) => el.getAttribute('data-key'));

// Loaded first, the drag library binds each list as it is drawn.
beforeAll(async () => {
  await loadSortable();
});

beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  drawn = [];
  vi.mocked(initSortable).mockClear();
  vi.mocked(destroySortable).mockClear();
});

afterEach(() => {
  document.body.replaceChildren();
  sweepSortables();
});

describe('computeItemVersion', () => {
  it.each([
    { name: 'the worked example', input: { id: 'a1', timestamp: 17, isCurrent: true, pinned: false }, expected: 'a1:17:true:false:false:' },
    { name: 'updatedAt wins over timestamp', input: { id: 'x', timestamp: 1, updatedAt: 99 }, expected: 'x:99:false:false:false:' },
    { name: 'every field', input: { id: 7, timestamp: 3, isCurrent: false, pinned: true, obscured: true, label: 'work' }, expected: '7:3:false:true:true:work' },
    { name: 'nothing known', input: {}, expected: '::false:false:false:' },
    { name: 'content is not part of it', input: { id: 'a', timestamp: 1, content: 'anything' }, expected: 'a:1:false:false:false:' },
  ])('$name', ({ input, expected }) => {
    expect(computeItemVersion(input)).toBe(expected);
  });
});

describe('reconcileChildren through a keyed render', () => {
  // Each case renders `before`, then `after`, and checks which elements survived and what changed.
  it.each([
    {
      name: 'the same items change nothing in the page',
      before: [item('a'), item('b'), item('c')],
      after: [item('a'), item('b'), item('c')],
      order: ['a', 'b', 'c'],
      reused: ['a', 'b', 'c'],
      redrawn: [],
      mutations: 0,
    },
    {
      name: 'a reorder moves the same elements and draws none',
      before: [item('a'), item('b'), item('c')],
      after: [item('c'), item('a'), item('b')],
      order: ['c', 'a', 'b'],
      reused: ['a', 'b', 'c'],
      redrawn: [],
      mutations: 'moves only',
    },
    {
      name: 'one changed flag redraws that item alone',
      before: [item('a'), item('b'), item('c')],
      after: [item('a'), item('b', { pinned: true }), item('c')],
      order: ['a', 'b', 'c'],
      reused: ['a', 'c'],
      redrawn: ['b'],
      mutations: 'some',
    },
    {
      name: 'a changed label or mask redraws that item alone',
      before: [item('a'), item('b')],
      after: [item('a', { label: 'work' }), item('b', { obscured: true })],
      order: ['a', 'b'],
      reused: [],
      redrawn: ['a', 'b'],
      mutations: 'some',
    },
    {
      name: 'a content change under the same version is not redrawn',
      before: [item('a'), item('b')],
      after: [item('a', { content: 'new text' }), item('b')],
      order: ['a', 'b'],
      reused: ['a', 'b'],
      redrawn: [],
      mutations: 0,
    },
    {
      name: 'a removed key loses its element, a new key gets one at its place',
      before: [item('a'), item('b'), item('c')],
      after: [item('a'), item('d'), item('c')],
      order: ['a', 'd', 'c'],
      reused: ['a', 'c'],
      redrawn: ['d'],
      mutations: 'some',
    },
    {
      name: "A, B re-rendered as B', A",
      before: [item('a'), item('b')],
      after: [item('b', { timestamp: 2 }), item('a')],
      order: ['b', 'a'],
      reused: ['a'],
      redrawn: ['b'],
      mutations: 'some',
    },
  ])('$name', ({ before, after, order, reused, redrawn, mutations }) => {
    renderFlat(before);
    const list = container.querySelector('[role="list"]')!;
    const first = new Map(keyedElements(list).map((el) => [el.getAttribute('data-key'), el]));
    drawn = [];

    const observer = new MutationObserver(() => {});
    observer.observe(container, { childList: true, subtree: true, attributes: true, characterData: true });
    renderFlat(after);
    const records = observer.takeRecords();
    observer.disconnect();

    expect(keysOf(list)).toEqual(order.map((id) => `entry-${id}`));
    expect(list.children).toHaveLength(after.length);
    expect(drawn).toEqual(redrawn);
    for (const id of reused) expect(list.querySelector(`[data-key="entry-${id}"]`)).toBe(first.get(`entry-${id}`));
    for (const id of redrawn) expect(list.querySelector(`[data-key="entry-${id}"]`)).not.toBe(first.get(`entry-${id}`));
    for (const el of first.values()) {
      const stillListed = after.some((entry) => `entry-${entry.id}` === el.getAttribute('data-key'));
      if (!stillListed) expect(el.isConnected).toBe(false);
    }

    if (mutations === 0) {
      expect(records).toEqual([]);
    } else if (mutations === 'moves only') {
      const added = records.flatMap((record) => Array.from(record.addedNodes));
      expect(added.length).toBeGreaterThan(0);
      expect(added.every((node) => [...first.values()].includes(node as Element))).toBe(true);
      expect(records.map((record) => record.type)).toEqual(records.map(() => 'childList'));
    } else {
      expect(records.length).toBeGreaterThan(0);
    }
  });

  it('marks every drawn element with its key and version and parses markup to its first element', () => {
    renderList<Item>({
      container,
      getItemKey,
      items: [item('a', { pinned: true, label: 'x' })],
      renderItem: (entry) => `<div class="entry-base">${entry.id}</div><span>dropped</span>`,
    });
    const element = container.querySelector('[data-key="entry-a"]')!;
    expect(element.getAttribute('data-version')).toBe('a:1:false:true:false:x');
    expect(element.parentElement!.children).toHaveLength(1);
    expect(container.querySelector('span')).toBeNull();
  });
});

describe('renderList states', () => {
  const query = '<img src=x onerror="alert(1)"> & "q"';

  it('moves through loading, sections, search and empty, each drawn as its own structure', () => {
    const categories = (history: Item[]): ListCategory<Item>[] => [
      { title: 'Pinned items', sectionType: 'pinned', items: [item('p')], sortable: true, onReorder: () => {} },
      { title: 'Clipboard history', sectionType: 'history', items: history },
    ];
    const base = {
      container,
      renderItem,
      title: 'Clipboard history',
      listClassName: 'entries-list',
      titleClassName: 'clipboard-title',
      context: 'clipboard',
      emptyMessage: 'No clipboard items found. Copy something to see it here.',
    };

    renderList<Item>({ ...base, isLoading: true, searchQuery: 'ignored while loading' });
    expect(container.innerHTML).toBe(
      '<h2 class="clipboard-title">Clipboard history</h2>' +
        '<div class="entries-list" role="status" aria-live="polite" aria-label="Loading Clipboard history">' +
        '<div class="empty-state loading-pulse">Loading...</div></div>',
    );

    renderList<Item>({ ...base, getItemKey, categories: categories([item('h1'), item('h2')]) });
    const wrapper = container.firstElementChild!;
    expect(wrapper.getAttribute('role')).toBe('list');
    const sections = Array.from(wrapper.children);
    expect(sections.map((section) => section.className)).toEqual(['category-section', 'category-section']);
    expect(sections.map((section) => section.querySelector('h2')!.dataset.section)).toEqual(['pinned', 'history']);
    expect(sections[0].querySelector('.entries-list')!.classList.contains('sortable-list')).toBe(true);
    expect(sections[1].querySelector('.entries-list')!.hasAttribute('role')).toBe(false);
    expect(keysOf(container)).toEqual(['entry-p', 'entry-h1', 'entry-h2']);

    renderList<Item>({ ...base, getItemKey, searchQuery: query, items: [] });
    const results = container.querySelector('[data-search-active]')!;
    expect(container.querySelector('h2')!.textContent).toBe('Search results:');
    expect(results.getAttribute('data-search-results')).toBe('0');
    expect(results.getAttribute('aria-label')).toBe(`Search results for ${query}`);
    expect(results.textContent).toBe(`No clipboard found for "${query}"`);
    expect(container.querySelector('img')).toBeNull();
    expect(results.querySelector('.empty-state')!.childNodes).toHaveLength(1);

    renderList<Item>({ ...base, getItemKey, searchQuery: '   ', items: [item('h1'), item('h2')] });
    const found = container.querySelector('[data-search-active]')!;
    expect(found.getAttribute('data-search-results')).toBe('2');
    expect(found.querySelectorAll('[data-key]')).toHaveLength(0);
    expect(found.classList.contains('sortable-list')).toBe(false);

    renderList<Item>({ ...base, getItemKey, items: [] });
    expect(container.innerHTML).toBe(
      '<h2 class="clipboard-title">Clipboard history</h2>' +
        '<div class="entries-list" role="status" aria-live="polite" aria-label="No clipboard items found. Copy something to see it here.">' +
        '<div class="empty-state">No clipboard items found. Copy something to see it here.</div></div>',
    );
  });

  it('gives "items" as the context when it is empty, and the defaults for a bare keyed render', () => {
    renderList<Item>({ container, renderItem, getItemKey, searchQuery: 'zzz', items: [], context: '' });
    expect(container.querySelector('.empty-state')!.textContent).toBe('No items found for "zzz"');

    renderList<Item>({ container, renderItem, getItemKey });
    expect(container.querySelector('h2')!.textContent).toBe('List');
    expect(container.querySelector('h2')!.className).toBe('category-title');
    expect(container.querySelector('.empty-state')!.textContent).toBe('No items');
  });

  it('rebuilds a keyed flat list that follows the loading or empty state instead of keeping their roles', () => {
    for (const previous of [{ isLoading: true }, { items: [] as Item[] }]) {
      renderFlat([], previous);
      renderFlat([item('a')]);
      const list = container.querySelector('.entries-list')!;
      expect(list.getAttribute('role')).toBe('list');
      expect(list.hasAttribute('aria-live')).toBe(false);
      expect(container.querySelector('.empty-state')).toBeNull();
      expect(container.children).toHaveLength(2);
    }
  });

  it('keeps the heading and list of a keyed flat list and only retitles it', () => {
    renderFlat([item('a')]);
    const [title, list] = Array.from(container.children);
    renderFlat([item('a')], { title: 'Otros' });
    expect(container.children[0]).toBe(title);
    expect(container.children[1]).toBe(list);
    expect(title.textContent).toBe('Otros');
  });

  it('matches sections by position and title', () => {
    const history: ListCategory<Item> = { title: 'Clipboard history', items: [item('h')] };
    renderList<Item>({ container, renderItem, getItemKey, categories: [history] });
    const historyElement = container.querySelector('[data-key="entry-h"]');

    const pinned: ListCategory<Item> = { title: 'Pinned items', items: [item('p')] };
    renderList<Item>({ container, renderItem, getItemKey, categories: [pinned, history] });
    expect(container.querySelector('[data-key="entry-h"]')).not.toBe(historyElement);
    const rebuiltHistory = container.querySelector('[data-key="entry-h"]');

    drawn = [];
    renderList<Item>({ container, renderItem, getItemKey, categories: [pinned, { ...history, items: [item('h'), item('i')] }] });
    expect(container.querySelector('[data-key="entry-h"]')).toBe(rebuiltHistory);
    expect(drawn).toEqual(['i']);

    renderList<Item>({ container, renderItem, getItemKey, categories: [pinned] });
    expect(container.firstElementChild!.children).toHaveLength(1);
    expect(container.querySelector('[data-key="entry-h"]')).toBeNull();
  });

  it('shows a keyed category without items as its heading over an empty list, and leaves it out unkeyed', () => {
    const categories: ListCategory<Item>[] = [
      { title: 'Pinned items', items: [] },
      { title: 'Clipboard history', items: [item('h')] },
    ];
    renderList<Item>({ container, renderItem, getItemKey, categories });
    expect(Array.from(container.querySelectorAll('h2')).map((h) => h.textContent)).toEqual(['Pinned items', 'Clipboard history']);
    expect(container.querySelector('.category-section .entries-list')!.children).toHaveLength(0);

    renderList<Item>({ container, renderItem, categories });
    expect(Array.from(container.querySelectorAll('h2')).map((h) => h.textContent)).toEqual(['Clipboard history']);
  });

  it('draws unkeyed items afresh with markup text inserted as HTML', () => {
    renderList<Item>({ container, items: [item('a'), item('b')], renderItem: (entry) => `<button class="emoji-item">${entry.id}</button>` });
    const first = container.querySelector('button');
    renderList<Item>({ container, items: [item('a'), item('b')], renderItem: (entry) => `<button class="emoji-item">${entry.id}</button>` });
    expect(container.querySelectorAll('button')).toHaveLength(2);
    expect(container.querySelector('button')).not.toBe(first);
    expect(container.querySelector('h2')).toBeNull();
    expect(container.firstElementChild!.getAttribute('role')).toBe('list');
  });

  it('passes errors of renderItem to the caller', () => {
    expect(() =>
      renderFlat([item('a')], {
        renderItem: () => {
          throw new Error('cannot draw');
        },
      }),
    ).toThrow('cannot draw');
  });
});

describe('manageSortable and the registry', () => {
  const endDrag = (list: HTMLElement, oldIndex: number, newIndex: number) => {
    const onEnd = sortableInstances.get(list)!.option('onEnd')!;
    onEnd({ oldIndex, newIndex } as Sortable.SortableEvent);
  };

  it('binds once, keeps the first callback, unbinds on disable and binds again with the new callback', () => {
    const first = vi.fn();
    const second = vi.fn();
    renderFlat([item('a'), item('b')], { sortable: true, onReorder: first });
    const list = container.querySelector<HTMLElement>('.entries-list')!;
    expect(list.classList.contains('sortable-list')).toBe(true);
    expect(initSortable).toHaveBeenCalledTimes(1);

    renderFlat([item('a'), item('b')], { sortable: true, onReorder: second });
    expect(initSortable).toHaveBeenCalledTimes(1);
    list.append(list.firstElementChild!);
    endDrag(list, 0, 1);
    expect(first).toHaveBeenCalledWith(['entry-b', 'entry-a']);
    expect(second).not.toHaveBeenCalled();

    renderFlat([item('a'), item('b')], { sortable: false, onReorder: second });
    expect(list.classList.contains('sortable-list')).toBe(false);
    expect(destroySortable).toHaveBeenCalledTimes(1);
    expect(sortableInstances.has(list)).toBe(false);

    renderFlat([item('a'), item('b')], { sortable: true, onReorder: second });
    expect(initSortable).toHaveBeenCalledTimes(2);
    endDrag(list, 1, 0);
    expect(second).toHaveBeenCalledTimes(1);
  });

  it('does not enable reordering without a callback', () => {
    renderFlat([item('a')], { sortable: true });
    expect(container.querySelector('.sortable-list')).toBeNull();
    expect(initSortable).not.toHaveBeenCalled();
  });

  it('reports nothing for a list drawn without keys', () => {
    const onReorder = vi.fn();
    renderList<Item>({ container, renderItem, items: [item('a'), item('b')], sortable: true, onReorder });
    const list = container.querySelector<HTMLElement>('.sortable-list')!;
    list.append(list.firstElementChild!);
    endDrag(list, 0, 1);
    expect(onReorder).not.toHaveBeenCalled();
  });

  it('releases the binding of a section that a render replaced', () => {
    const pinned = (title: string): ListCategory<Item> => ({ title, items: [item('p')], sortable: true, onReorder: () => {} });
    renderList<Item>({ container, renderItem, getItemKey, categories: [pinned('Pinned items')] });
    const oldList = container.querySelector<HTMLElement>('.sortable-list')!;
    renderList<Item>({ container, renderItem, getItemKey, categories: [pinned('Elementos fijados')] });

    expect(sortableInstances.has(oldList)).toBe(false);
    expect(destroySortable).toHaveBeenCalledWith(expect.objectContaining({ el: null }));
    expect(sortableInstances.elements()).toEqual([container.querySelector('.sortable-list')]);
  });

  it('releases bindings of a list whose view emptied its own container, at the next render anywhere', () => {
    renderFlat([item('a')], { sortable: true, onReorder: () => {} });
    const list = container.querySelector<HTMLElement>('.sortable-list')!;
    container.replaceChildren();
    expect(sortableInstances.has(list)).toBe(true);

    const other = document.createElement('div');
    document.body.appendChild(other);
    renderList<Item>({ container: other, renderItem, items: [] });
    expect(sortableInstances.has(list)).toBe(false);
    expect(sortableInstances.size).toBe(0);
  });

  it('keeps the bindings of a detached container being drawn, and sweeps them once it is gone', () => {
    const detached = document.createElement('div');
    renderList<Item>({ container: detached, renderItem, getItemKey, items: [item('a')], sortable: true, onReorder: () => {} });
    renderList<Item>({ container: detached, renderItem, getItemKey, items: [item('a')], sortable: true, onReorder: () => {} });
    expect(initSortable).toHaveBeenCalledTimes(1);
    expect(sortableInstances.size).toBe(1);

    renderFlat([]);
    expect(sortableInstances.size).toBe(0);
  });

  it('postpones the sweep while a drag runs, since ending any binding ends the drag', () => {
    renderFlat([item('a')], { sortable: true, onReorder: () => {} });
    container.replaceChildren();
    Sortable.active = {} as Sortable;
    try {
      expect(sweepSortables()).toBe(0);
      expect(sortableInstances.size).toBe(1);
    } finally {
      Sortable.active = null;
    }
    expect(sweepSortables()).toBe(1);
  });

  it('switching by hand removes the class and the binding it made', () => {
    const list = document.createElement('div');
    container.appendChild(list);
    manageSortable(list, true, () => {});
    expect(sortableInstances.get(list)).toBeDefined();
    manageSortable(list, false);
    expect(sortableInstances.get(list)).toBeUndefined();
    expect(list.className).toBe('');
  });
});

describe('windowed drawing', () => {
  const many = (count: number, from = 0) => Array.from({ length: count }, (_, i) => item(String(from + i)));
  const childKeys = (list: Element) => Array.from(list.children, (el) => el.getAttribute('data-key'));
  // jsdom lays nothing out: the viewport is the window's height (768 px) and the pitch the default
  // 72 px, so a list at the viewport's top draws 17 items (11 on screen and a margin of 6 below).
  const DRAWN = 17;

  let scroller: HTMLElement;

  beforeEach(() => {
    scroller = document.createElement('div');
    scroller.style.overflowY = 'scroll';
    document.body.appendChild(scroller);
    scroller.appendChild(container);
  });

  function renderSections(pinned: Item[], history: Item[], onReorder?: (keys: string[]) => void): void {
    renderList<Item>({
      container,
      renderItem,
      getItemKey,
      windowed: true,
      categories: [
        { title: 'Pinned items', items: pinned, sectionType: 'pinned', sortable: !!onReorder, onReorder },
        { title: 'Clipboard history', items: history, sectionType: 'history' },
      ],
    });
  }

  const sectionList = (position: number) =>
    container.querySelectorAll<HTMLElement>('.category-section')[position]!.querySelector<HTMLElement>('.entries-list')!;

  function scrollListTo(list: HTMLElement, pixelsAbove: number): void {
    vi.spyOn(list, 'getBoundingClientRect').mockReturnValue({ top: -pixelsAbove } as DOMRect);
    window.dispatchEvent(new Event('scroll'));
    settleNow();
  }

  it('draws only the window of a long list, the padding standing for the rest', () => {
    renderSections([item('p')], many(1000));
    const list = sectionList(1);
    expect(childKeys(list)).toEqual(many(DRAWN).map(getItemKey));
    expect(list.style.paddingTop).toBe('0px');
    expect(list.style.paddingBottom).toBe(`${(1000 - DRAWN) * 72}px`);
    // A short section is drawn whole, without padding.
    expect(childKeys(sectionList(0))).toEqual(['entry-p']);
    expect(sectionList(0).style.paddingBottom).toBe('');
  });

  it('keeps the drawn elements when an entry arrives on top: one drawn, one leaves', () => {
    const items = many(1000);
    renderSections([item('p')], items);
    const before = Array.from(sectionList(1).children);
    drawn = [];
    renderSections([item('p')], [item('new'), ...items]);
    const after = Array.from(sectionList(1).children);
    expect(drawn).toEqual(['new']);
    expect(after.slice(1)).toEqual(before.slice(0, DRAWN - 1));
  });

  it('moves the window where the list is scrolled, one frame later', () => {
    renderSections([item('p')], many(1000));
    const list = sectionList(1);
    // Items 100 to 110 on screen, 6 more on each side.
    scrollListTo(list, 100 * 72);
    expect(childKeys(list)).toEqual(many(117 - 94, 94).map(getItemKey));
    expect(list.style.paddingTop).toBe(`${94 * 72}px`);
    expect(list.style.paddingBottom).toBe(`${(1000 - 117) * 72}px`);
  });

  it('draws the next entry before Tab leaves the last drawn one, and keeps a focused entry drawn', () => {
    renderSections([item('p')], many(1000));
    const list = sectionList(1);
    const last = list.lastElementChild as HTMLElement;
    last.tabIndex = 0;
    last.focus();
    last.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true }));
    expect(last.nextElementSibling?.getAttribute('data-key')).toBe(`entry-${DRAWN}`);

    // Entries arriving on top push the focused one past the window: it stays, with its element.
    const focused = list.querySelector<HTMLElement>('[data-key="entry-20"]')!;
    focused.tabIndex = 0;
    focused.focus();
    renderSections([item('p')], [...many(20, 5000), ...many(1000)]);
    expect(list.querySelector('[data-key="entry-20"]')).toBe(focused);
    expect(document.activeElement).toBe(focused);
  });

  it('reports the keys of the whole list after a drag in a windowed section', () => {
    const onReorder = vi.fn();
    renderSections(many(200), [item('h')], onReorder);
    const list = sectionList(0);
    expect(list.children).toHaveLength(DRAWN);
    list.insertBefore(list.children[0]!, list.children[3]!);
    sortableInstances.get(list)!.option('onEnd')!({ oldIndex: 0, newIndex: 2 } as Sortable.SortableEvent);
    const keys = onReorder.mock.calls[0]![0] as string[];
    expect(keys).toHaveLength(200);
    expect(keys.slice(0, 4)).toEqual(['entry-1', 'entry-2', 'entry-0', 'entry-3']);
    expect(keys.slice(DRAWN)).toEqual(many(200 - DRAWN, DRAWN).map(getItemKey));
  });

  describe('with an entry\'s actions popup open', () => {
    let restoreDialogMethods = () => {};
    beforeAll(() => {
      restoreDialogMethods = installDialogMethods();
    });
    afterAll(() => restoreDialogMethods());
    afterEach(() => actionsDialog.closeCurrentDialog(false));

    it.each([
      { what: 'the history', searched: false },
      { what: 'search results', searched: true },
    ])('keeps the entry drawn in $what while it scrolls out, and the popup open against it', async ({ searched }) => {
      if (searched) renderList<Item>({ container, renderItem, items: many(1000), searchQuery: 'x', windowed: true });
      else renderSections([item('p')], many(1000));
      const list = searched ? container.querySelector<HTMLElement>('[data-search-active="true"]')! : sectionList(1);
      const entry = list.children[3]!;
      actionsDialog.showDialog('3', [{ label: 'Delete', action: 'delete-entry' }], 'Entry actions', entry);
      const popup = document.querySelector('dialog.entry-dialog')!;

      // Items 100 to 110 on screen: the window reaches back to the held entry, elements and all.
      scrollListTo(list, 100 * 72);
      window.dispatchEvent(new Event('scroll'));
      expect(list.firstElementChild).toBe(entry);
      expect(list.style.paddingTop).toBe(`${3 * 72}px`);
      expect(list.lastElementChild!.textContent).toBe('116');
      expect(popup.isConnected && (popup as HTMLDialogElement).open).toBe(true);

      // Closed, it is no longer held: the next move of the window lets it go.
      actionsDialog.closeCurrentDialog(false);
      scrollListTo(list, 101 * 72);
      expect(entry.isConnected).toBe(false);
      expect(list.firstElementChild!.textContent).toBe('95');
    });
  });

  it('draws search results by window too, with the real count', () => {
    renderList<Item>({ container, renderItem, items: many(5000), searchQuery: 'x', windowed: true });
    const list = container.querySelector<HTMLElement>('[data-search-active="true"]')!;
    expect(list.getAttribute('data-search-results')).toBe('5000');
    expect(list.children).toHaveLength(DRAWN);
    expect(list.firstElementChild!.textContent).toBe('0');
    expect(list.querySelector('[data-key]')).toBeNull();

    const first = list.children[DRAWN - 1];
    scrollListTo(list, 10 * 72);
    // Items 10 to 20 on screen and 6 on each side: 4 to 26; the overlap keeps its elements.
    expect(list.children).toHaveLength(23);
    expect(list.firstElementChild!.textContent).toBe('4');
    expect(Array.from(list.children).includes(first!)).toBe(true);
    expect(list.lastElementChild!.textContent).toBe('26');
  });
});
