import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type Sortable from 'sortablejs';

vi.mock('../logger', () => ({
  logger: { trace: vi.fn(), debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() },
}));

import { logger } from '../logger';
import { destroySortable, initSortable, loadSortable, readListKeys, type SortableBinding } from './sortable';

let list: HTMLElement;
let binding: SortableBinding | undefined;

function listOf(keys: (string | null)[]): HTMLElement {
  const element = document.createElement('div');
  for (const key of keys) {
    const child = document.createElement('div');
    if (key !== null) child.setAttribute('data-key', key);
    element.appendChild(child);
  }
  document.body.appendChild(element);
  return element;
}

const endDrag = (oldIndex: number | undefined, newIndex: number | undefined) =>
  binding!.option('onEnd')!({ oldIndex, newIndex } as Sortable.SortableEvent);

// The tests below bind with the library loaded, as every binding is once it has arrived.
beforeAll(async () => {
  await loadSortable();
});

beforeEach(() => {
  vi.mocked(logger.debug).mockClear();
});

describe('before the drag library has loaded', () => {
  // A fresh copy of the module, whose library is not loaded yet.
  const fresh = async () => {
    vi.resetModules();
    return import('./sortable');
  };

  it('binds a list once the library arrives, and never binds one ended before', async () => {
    const sortable = await fresh();
    const kept = listOf(['a', 'b']);
    const ended = listOf(['c']);
    const keptBinding = sortable.initSortable(kept, { onReorder: () => {} });
    const endedBinding = sortable.initSortable(ended, { onReorder: () => {} });
    expect(keptBinding.option('animation')).toBeUndefined();
    expect(sortable.isDragActive()).toBe(false);
    sortable.destroySortable(endedBinding);

    const library = await sortable.loadSortable();
    expect(keptBinding.option('animation')).toBe(150);
    expect(library.get(kept)).toBeDefined();
    expect(library.get(ended)).toBeUndefined();
    expect(endedBinding.option('animation')).toBeUndefined();
    sortable.destroySortable(keptBinding);
    expect(library.get(kept)).toBeNull();
  });
});

afterEach(() => {
  destroySortable(binding);
  binding = undefined;
  document.body.replaceChildren();
});

describe('initSortable', () => {
  it('logs the binding and fixes the drag settings the page relies on', () => {
    list = listOf(['a']);
    binding = initSortable(list, { onReorder: () => {} });
    expect(logger.debug).toHaveBeenCalledWith('[SORTABLE] Initializing sortable on container', list);
    const settings = {
      forceFallback: binding.option('forceFallback'),
      fallbackOnBody: binding.option('fallbackOnBody'),
      animation: binding.option('animation'),
      chosenClass: binding.option('chosenClass'),
      ghostClass: binding.option('ghostClass'),
      fallbackClass: binding.option('fallbackClass'),
      dragClass: binding.option('dragClass'),
      delay: binding.option('delay'),
      handle: binding.option('handle'),
      disabled: binding.option('disabled'),
    };
    expect(settings).toEqual({
      forceFallback: true,
      fallbackOnBody: true,
      animation: 150,
      chosenClass: 'sortable-chosen',
      ghostClass: 'sortable-ghost',
      fallbackClass: 'sortable-fallback',
      dragClass: 'sortable-drag',
      delay: 0,
      handle: null,
      disabled: false,
    });
  });

  it('passes group, handle and disabled through', () => {
    list = listOf(['a']);
    binding = initSortable(list, { onReorder: () => {}, group: 'g', handle: '.grip', disabled: true });
    expect(binding.option('handle')).toBe('.grip');
    expect(binding.option('disabled')).toBe(true);
    expect((binding.option('group') as { name: string }).name).toBe('g');
  });

  it.each([
    { name: 'a move reports the keys in their new order, skipping unkeyed children', keys: ['b', null, 'a', ''], from: 1, to: 0, expected: ['b', 'a'] },
    { name: 'a drag back to its start reports nothing', keys: ['a', 'b'], from: 1, to: 1, expected: null },
    { name: 'an unknown index reports nothing', keys: ['a', 'b'], from: undefined, to: 1, expected: null },
    { name: 'a list without keys reports nothing', keys: [null, null], from: 0, to: 1, expected: null },
  ])('end of a drag: $name', ({ keys, from, to, expected }) => {
    const onReorder = vi.fn();
    list = listOf(keys);
    binding = initSortable(list, { onReorder });
    vi.mocked(logger.debug).mockClear();
    endDrag(from, to);
    if (expected) {
      expect(onReorder).toHaveBeenCalledExactlyOnceWith(expected);
    } else {
      expect(onReorder).not.toHaveBeenCalled();
    }
    const moved = from !== undefined && to !== undefined && from !== to;
    expect(logger.debug).toHaveBeenCalledTimes(moved ? 1 : 0);
    if (moved) expect(logger.debug).toHaveBeenCalledWith(`[SORTABLE] Item reordered from ${from} to ${to}`);
  });

  it('swallows the click that follows the release of a drag, and only that one', async () => {
    const onClick = vi.fn();
    document.addEventListener('click', onClick);
    list = listOf(['a', 'b']);
    binding = initSortable(list, { onReorder: () => {} });
    await new Promise((resolve) => setTimeout(resolve, 0));

    endDrag(0, 1);
    (list.firstElementChild as HTMLElement).click();
    (list.firstElementChild as HTMLElement).click();
    expect(onClick).toHaveBeenCalledTimes(1);

    endDrag(0, 1);
    await new Promise((resolve) => setTimeout(resolve, 5));
    (list.firstElementChild as HTMLElement).click();
    expect(onClick).toHaveBeenCalledTimes(2);
    document.removeEventListener('click', onClick);
  });
});

describe('destroySortable', () => {
  it('ends a binding once and ignores a missing or ended one', () => {
    list = listOf(['a']);
    const ended = initSortable(list, { onReorder: () => {} });
    destroySortable(ended);
    expect(ended.el).toBeNull();
    expect(() => destroySortable(ended)).not.toThrow();
    expect(() => destroySortable(undefined)).not.toThrow();
    expect(() => destroySortable(null)).not.toThrow();
  });
});

describe('readListKeys', () => {
  it('reads element children only', () => {
    list = listOf(['x', 'y']);
    list.insertBefore(document.createTextNode(' '), list.firstChild);
    expect(readListKeys(list)).toEqual(['x', 'y']);
  });
});
