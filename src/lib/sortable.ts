import type Sortable from 'sortablejs';
import { logger } from '../logger';

type SortableLibrary = typeof Sortable;

// The drag library comes with the first list that reorders: a page that draws none (an empty
// history, no prompts view opened) never parses or keeps it.
let library: SortableLibrary | null = null;
let loading: Promise<SortableLibrary> | null = null;

/** Loads the drag library, once; bindings made before it arrives are bound when it does. */
export function loadSortable(): Promise<SortableLibrary> {
  loading ??= import('sortablejs').then((module) => (library = module.default));
  return loading;
}

export interface SortableOptions {
  /** Receives the list's `data-key` values in their new order after a drag that moved an item. */
  onReorder: (keys: string[]) => void;
  group?: string;
  handle?: string;
  disabled?: boolean;
}

/** A list's drag binding: bound at once when the library is loaded, else as soon as it is. */
export class SortableBinding {
  /** The bound list; null once the binding is ended. */
  el: HTMLElement | null;
  private sortable: Sortable | null = null;

  constructor(list: HTMLElement, settings: Sortable.Options) {
    this.el = list;
    const bind = (loaded: SortableLibrary): void => {
      if (this.el) this.sortable = loaded.create(this.el, settings);
    };
    if (library) {
      bind(library);
      return;
    }
    loadSortable().then(bind, (error: unknown) => logger.error(`[SORTABLE] The drag library did not load: ${String(error)}`));
  }

  /** The library's value of an option; undefined until the binding is made. */
  option<K extends keyof Sortable.Options>(name: K): Sortable.Options[K] | undefined {
    return this.sortable?.option(name);
  }

  destroy(): void {
    this.sortable?.destroy();
    this.sortable = null;
    this.el = null;
  }
}

/**
 * Pointer travel (px) before a press becomes a drag. With none, a click whose pointer wobbles by a
 * pixel starts a drag, and the library then swallows the click that should have run the item's action.
 */
export const DRAG_START_TOLERANCE_PX = 3;

const ANIMATION_MS = 150;

/** Reads the keys of the list's element children in the order they stand now, skipping unkeyed ones. */
export function readListKeys(list: HTMLElement): string[] {
  const keys: string[] = [];
  for (const child of Array.from(list.children)) {
    const key = child.getAttribute('data-key');
    if (key) keys.push(key);
  }
  return keys;
}

function reportReorder(
  list: HTMLElement,
  oldIndex: number | undefined,
  newIndex: number | undefined,
  onReorder: (keys: string[]) => void,
): void {
  if (oldIndex === undefined || newIndex === undefined || oldIndex === newIndex) return;
  logger.debug(`[SORTABLE] Item reordered from ${oldIndex} to ${newIndex}`);
  const keys = readListKeys(list);
  if (keys.length > 0) onReorder(keys);
}

/**
 * The release that ends a drag is followed by a click on the item (or on the list, when the pointer
 * came up elsewhere). That click must not run the item's action: a dragged clipboard entry would be
 * pasted. It is swallowed in the capture phase before any page listener sees it; if the browser sends
 * none, the guard lapses after the current task so that the next real click goes through.
 */
let releaseClickGuard: (() => void) | null = null;

function swallowClickAfterDrag(): void {
  if (releaseClickGuard) return;
  const swallow = (event: MouseEvent): void => {
    event.preventDefault();
    event.stopImmediatePropagation();
    release();
  };
  const release = (): void => {
    window.removeEventListener('click', swallow, true);
    if (releaseClickGuard === release) releaseClickGuard = null;
  };
  window.addEventListener('click', swallow, true);
  releaseClickGuard = release;
  setTimeout(release, 0);
}

/** Binds drag reordering to a list: every element child, dragged by any point, within its own list. */
export function initSortable(list: HTMLElement, options: SortableOptions): SortableBinding {
  logger.debug('[SORTABLE] Initializing sortable on container', list);
  const settings: Sortable.Options = {
    // The web view's native drag and drop is unreliable; the library drives the drag itself.
    forceFallback: true,
    // The floating copy lives on the body, so that no scrolled or clipped ancestor misplaces it.
    fallbackOnBody: true,
    fallbackTolerance: DRAG_START_TOLERANCE_PX,
    animation: ANIMATION_MS,
    chosenClass: 'sortable-chosen',
    ghostClass: 'sortable-ghost',
    fallbackClass: 'sortable-fallback',
    dragClass: 'sortable-drag',
    // The library reports an end only for a press that became a drag.
    onEnd: (event) => {
      swallowClickAfterDrag();
      reportReorder(list, event.oldIndex, event.newIndex, options.onReorder);
    },
  };
  if (options.group !== undefined) settings.group = options.group;
  if (options.handle !== undefined) settings.handle = options.handle;
  if (options.disabled !== undefined) settings.disabled = options.disabled;

  return new SortableBinding(list, settings);
}

/** Ends a binding; the list no longer reacts to drags. No binding, or one already ended: nothing. */
export function destroySortable(binding: SortableBinding | null | undefined): void {
  if (!binding || !binding.el) return;
  binding.destroy();
}

/** True while the drag library runs a drag in any list. */
export function isDragActive(): boolean {
  return library !== null && library.active !== null && library.active !== undefined;
}
