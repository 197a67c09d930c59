import Sortable from 'sortablejs';
import { logger } from '../logger';

export interface SortableOptions {
  /** Receives the list's `data-key` values in their new order after a drag that moved an item. */
  onReorder: (keys: string[]) => void;
  group?: string;
  handle?: string;
  disabled?: boolean;
}

export type SortableBinding = Sortable;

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

  return Sortable.create(list, settings);
}

/** Ends a binding; the list no longer reacts to drags. No binding, or one already ended: nothing. */
export function destroySortable(binding: SortableBinding | null | undefined): void {
  // The library fails on a second destroy, after it has dropped its element.
  if (!binding || !binding.el) return;
  binding.destroy();
}

/** True while the drag library runs a drag in any list. */
export function isDragActive(): boolean {
  return Sortable.active !== null && Sortable.active !== undefined;
}
