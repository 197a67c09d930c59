import { createElement } from './dom';
import { t } from '../i18n';
import {
  destroySortable,
  initSortable,
  isDragActive,
  type SortableBinding,
} from '../lib/sortable';
import { WINDOW_MIN_ITEMS, drawWindowed, expandWindowKeys, snapshotGeometry, toElement, type RenderItem } from './list-window';

export interface ListCategory<T> {
  /** The heading's text; an existing section is recognised by it. */
  title: string;
  items: T[];
  /** Written as the heading's `data-section`. */
  sectionType?: string;
  sortable?: boolean;
  onReorder?: (keys: string[]) => void;
}

export interface ListRendererOptions<T> {
  renderItem: (item: T) => string | Element;
  container: HTMLElement;
  getItemKey?: (item: T) => string;
  isLoading?: boolean;
  searchQuery?: string;
  items?: T[];
  categories?: ListCategory<T>[];
  emptyMessage?: string;
  title?: string;
  listClassName?: string;
  titleClassName?: string;
  context?: string;
  sortable?: boolean;
  onReorder?: (keys: string[]) => void;
  /**
   * Long keyed section lists, the keyed flat list and search results draw only what the scroll
   * container's viewport shows plus a margin; their padding stands for the rest.
   */
  windowed?: boolean;
}

/** The fields of an item that make up its version; everything else belongs to `renderItem`. */
interface VersionedFields {
  id?: unknown;
  updatedAt?: unknown;
  timestamp?: unknown;
  isCurrent?: unknown;
  pinned?: unknown;
  obscured?: unknown;
  label?: unknown;
}

const DEFAULT_EMPTY_MESSAGE = 'No items';
const DEFAULT_TITLE = 'List';
const DEFAULT_LIST_CLASS = 'entries-list';
const DEFAULT_TITLE_CLASS = 'category-title';
const DEFAULT_CONTEXT = 'items';
const SORTABLE_CLASS = 'sortable-list';

/**
 * Drag bindings by list element. Elements are held weakly, but the drag library itself keeps every
 * bound list alive until its binding is destroyed, so bindings of lists that left the page are swept.
 */
class SortableRegistry {
  private readonly bindings = new WeakMap<HTMLElement, SortableBinding>();
  private readonly lists = new Set<WeakRef<HTMLElement>>();
  private readonly refs = new WeakMap<HTMLElement, WeakRef<HTMLElement>>();

  get(list: HTMLElement): SortableBinding | undefined {
    return this.bindings.get(list);
  }

  has(list: HTMLElement): boolean {
    return this.bindings.has(list);
  }

  set(list: HTMLElement, binding: SortableBinding): void {
    this.bindings.set(list, binding);
    if (!this.refs.has(list)) {
      const ref = new WeakRef(list);
      this.refs.set(list, ref);
      this.lists.add(ref);
    }
  }

  delete(list: HTMLElement): void {
    this.bindings.delete(list);
    const ref = this.refs.get(list);
    if (ref) this.lists.delete(ref);
    this.refs.delete(list);
  }

  /** The list elements that hold a binding now. */
  elements(): HTMLElement[] {
    const found: HTMLElement[] = [];
    for (const ref of this.lists) {
      const list = ref.deref();
      if (list && this.bindings.has(list)) found.push(list);
      else this.lists.delete(ref);
    }
    return found;
  }

  get size(): number {
    return this.elements().length;
  }
}

export const sortableInstances = new SortableRegistry();

/**
 * Destroys the bindings of lists that are no longer in the document, except lists inside `keep` (a
 * container being drawn while detached). Postponed while a drag runs: ending any binding ends the
 * drag in progress.
 */
export function sweepSortables(keep?: Node): number {
  if (isDragActive()) return 0;
  let released = 0;
  for (const list of sortableInstances.elements()) {
    if (list.isConnected || (keep && keep.contains(list))) continue;
    destroySortable(sortableInstances.get(list));
    sortableInstances.delete(list);
    released += 1;
  }
  return released;
}

function flag(value: unknown): string {
  return value ? 'true' : 'false';
}

function field(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

/** id, updatedAt (else timestamp), isCurrent, pinned, obscured and label, joined by ":". */
export function computeItemVersion(item: unknown): string {
  const fields = (typeof item === 'object' && item !== null ? item : {}) as VersionedFields;
  const stamp = fields.updatedAt !== undefined && fields.updatedAt !== null ? fields.updatedAt : fields.timestamp;
  return [
    field(fields.id),
    field(stamp),
    flag(fields.isCurrent),
    flag(fields.pinned),
    flag(fields.obscured),
    field(fields.label),
  ].join(':');
}

/** Draws items and adds them at the end of a list: markup is inserted as HTML, an element appended. */
export function appendItems<T>(list: HTMLElement, items: T[], renderItem: RenderItem<T>): void {
  for (const item of items) {
    const drawn = renderItem(item);
    if (typeof drawn === 'string') list.insertAdjacentHTML('beforeend', drawn);
    else list.appendChild(drawn);
  }
}

/**
 * Brings a list's element children in line with the items: unchanged elements (same key and version)
 * are reused and at most moved, changed or new items are drawn, elements of missing keys removed.
 */
export function reconcileChildren<T>(
  list: HTMLElement,
  items: T[],
  renderItem: RenderItem<T>,
  getItemKey: (item: T) => string,
): void {
  const keys = items.map(getItemKey);
  const versions = items.map(computeItemVersion);
  const wanted = new Map<string, string>();
  keys.forEach((key, position) => {
    if (!wanted.has(key)) wanted.set(key, versions[position]!);
  });

  const byKey = new Map<string, Element>();
  for (const child of Array.from(list.children)) {
    const key = child.getAttribute('data-key');
    // Elements of keys that are gone leave first, so that the ones that stay need not move: a
    // moved element leaves the page for a moment and loses the focus.
    if (key && !wanted.has(key)) {
      child.remove();
      continue;
    }
    if (key && !byKey.has(key)) byKey.set(key, child);
  }

  items.forEach((item, position) => {
    const key = keys[position]!;
    const version = versions[position]!;
    const occupant = list.children[position] ?? null;
    const existing = byKey.get(key);

    if (existing && existing.getAttribute('data-version') === version) {
      if (existing !== occupant) list.insertBefore(existing, occupant);
      return;
    }

    const element = toElement(renderItem(item));
    element.setAttribute('data-key', key);
    element.setAttribute('data-version', version);
    if (!occupant) {
      list.appendChild(element);
    } else if (occupant !== element) {
      // An occupant that a later item reuses is pushed along instead of taken out and put back.
      const occupantKey = occupant.getAttribute('data-key');
      const reused = occupantKey !== null && wanted.get(occupantKey) === occupant.getAttribute('data-version');
      if (reused) list.insertBefore(element, occupant);
      else list.replaceChild(element, occupant);
    }
  });

  while (list.children.length > items.length && list.lastChild) {
    list.removeChild(list.lastChild);
  }
}

/** Switches drag reordering of a list on (flag and callback given) or off. */
export function manageSortable(
  list: HTMLElement,
  enabled: boolean | undefined,
  onReorder?: (keys: string[]) => void,
): void {
  // The class is touched only when it changes: a class-list write of the same value still counts as
  // a change of the attribute, and an unchanged list must stay untouched.
  if (enabled && typeof onReorder === 'function') {
    if (!list.classList.contains(SORTABLE_CLASS)) list.classList.add(SORTABLE_CLASS);
    // The first enabling render's callback stays in force while reordering stays on. A windowed
    // list reports the keys of the whole list, its drawn part in the dragged order.
    if (!sortableInstances.has(list)) {
      const report = (keys: string[]): void => onReorder(expandWindowKeys(list, keys));
      sortableInstances.set(list, initSortable(list, { onReorder: report }));
    }
    return;
  }
  if (list.classList.contains(SORTABLE_CLASS)) list.classList.remove(SORTABLE_CLASS);
  const binding = sortableInstances.get(list);
  if (binding) {
    destroySortable(binding);
    sortableInstances.delete(list);
  }
}

function heading(titleClassName: string, text: string, sectionType?: string): HTMLHeadingElement {
  const options: Record<string, unknown> = { className: titleClassName };
  if (sectionType) options.dataset = { section: sectionType };
  return createElement('h2', options, text);
}

// A heading over a one-message list that screen readers announce.
function renderStatusList(
  container: HTMLElement,
  title: string,
  listClassName: string,
  titleClassName: string,
  label: string,
  message: HTMLElement,
): void {
  container.replaceChildren(
    heading(titleClassName, title),
    createElement('div', { className: listClassName, role: 'status', 'aria-live': 'polite', 'aria-label': label }, message),
  );
}

export function renderLoadingState(
  container: HTMLElement,
  title: string,
  listClassName: string,
  titleClassName: string,
): void {
  renderStatusList(container, title, listClassName, titleClassName, `Loading ${title}`,
    createElement('div', { className: 'empty-state loading-pulse' }, 'Loading...'));
}

export function renderEmptyState(
  container: HTMLElement,
  title: string,
  emptyMessage: string,
  listClassName: string,
  titleClassName: string,
): void {
  renderStatusList(container, title, listClassName, titleClassName, emptyMessage,
    createElement('div', { className: 'empty-state' }, emptyMessage));
}

/** Search results: the query and the message go in as text and attribute values, never as markup. */
export function renderSearchResults<T>(
  container: HTMLElement,
  items: T[],
  searchQuery: string,
  renderItem: RenderItem<T>,
  listClassName: string,
  titleClassName: string,
  context: string,
  windowed = false,
): void {
  const list = createElement('div', {
    className: listClassName,
    role: 'list',
    dataset: { searchActive: 'true', searchResults: items.length },
    'aria-live': 'polite',
    'aria-label': `Search results for ${searchQuery}`,
  });
  if (items.length === 0) {
    const message = t('search.noResults', { query: searchQuery, context: context || DEFAULT_CONTEXT });
    list.appendChild(createElement('div', { className: 'empty-state' }, message));
  } else if (!windowed || items.length <= WINDOW_MIN_ITEMS) {
    appendItems(list, items, renderItem);
  }
  container.replaceChildren(heading(titleClassName, t('search.results')), list);
  // Drawn once in the page, so that the window starts where the list stands.
  if (windowed && items.length > WINDOW_MIN_ITEMS) drawWindowed(list, items, renderItem, undefined, undefined, reconcileChildren);
}

export function renderKeyedCategories<T>(
  container: HTMLElement,
  categories: ListCategory<T>[],
  renderItem: RenderItem<T>,
  getItemKey: (item: T) => string,
  listClassName: string,
  titleClassName: string,
  windowed = false,
): void {
  const geometry = windowed ? snapshotGeometry(container) : undefined;
  let wrapper = container.firstElementChild;
  if (!(wrapper instanceof HTMLElement) || !wrapper.classList.contains(listClassName)) {
    wrapper = createElement('div', { className: listClassName, role: 'list' });
    container.replaceChildren(wrapper);
  }
  const sections = wrapper as HTMLElement;

  categories.forEach((category, position) => {
    let section = sections.children[position] ?? null;
    const reusable = section !== null && section.querySelector('h2')?.textContent === category.title;
    if (!reusable) {
      const fresh = createElement(
        'div',
        { className: 'category-section' },
        heading(titleClassName, category.title, category.sectionType),
        createElement('div', { className: listClassName }),
      );
      if (section) sections.replaceChild(fresh, section);
      else sections.appendChild(fresh);
      section = fresh;
    }
    const list = section!.getElementsByClassName(listClassName)[0] as HTMLElement;
    if (geometry) drawWindowed(list, category.items, renderItem, getItemKey, geometry.get(list), reconcileChildren);
    else reconcileChildren(list, category.items, renderItem, getItemKey);
    manageSortable(list, category.sortable, category.onReorder);
  });

  while (sections.children.length > categories.length) {
    sections.lastElementChild!.remove();
  }
}

/**
 * The flat list's heading and list are reused only while the container holds exactly that structure,
 * so a change from the loading, empty or search state rebuilds it instead of keeping their roles.
 */
function findKeyedListParts(
  container: HTMLElement,
  listClassName: string,
  titleClassName: string,
): { title: HTMLElement; list: HTMLElement } | null {
  const [first, second] = Array.from(container.children);
  if (!(first instanceof HTMLElement) || !(second instanceof HTMLElement)) return null;
  if (!first.classList.contains(titleClassName) || !second.classList.contains(listClassName)) return null;
  if (second.getAttribute('role') !== 'list' || second.hasAttribute('data-search-active')) return null;
  return { title: first, list: second };
}

export function renderKeyedList<T>(
  container: HTMLElement,
  items: T[],
  renderItem: RenderItem<T>,
  getItemKey: (item: T) => string,
  title: string,
  listClassName: string,
  titleClassName: string,
  sortable: boolean | undefined,
  onReorder: ((keys: string[]) => void) | undefined,
  windowed = false,
): void {
  const geometry = windowed ? snapshotGeometry(container) : undefined;
  let parts = findKeyedListParts(container, listClassName, titleClassName);
  if (parts) {
    if (parts.title.textContent !== title) parts.title.textContent = title;
  } else {
    parts = {
      title: heading(titleClassName, title),
      list: createElement('div', { className: listClassName, role: 'list' }),
    };
    container.replaceChildren(parts.title, parts.list);
  }
  if (geometry) drawWindowed(parts.list, items, renderItem, getItemKey, geometry.get(parts.list), reconcileChildren);
  else reconcileChildren(parts.list, items, renderItem, getItemKey);
  manageSortable(parts.list, sortable, onReorder);
}

/** Unkeyed sections: rebuilt on every call; categories without items are left out. */
export function renderCategories<T>(
  container: HTMLElement,
  categories: ListCategory<T>[],
  renderItem: RenderItem<T>,
  listClassName: string,
  titleClassName: string,
): void {
  const wrapper = createElement('div', { className: listClassName, role: 'list' });
  for (const category of categories) {
    if (category.items.length === 0) continue;
    const list = createElement('div', { className: listClassName });
    appendItems(list, category.items, renderItem);
    wrapper.appendChild(
      createElement(
        'div',
        { className: 'category-section' },
        heading(titleClassName, category.title, category.sectionType),
        list,
      ),
    );
    manageSortable(list, category.sortable, category.onReorder);
  }
  container.appendChild(wrapper);
}

export function renderFlatList<T>(
  container: HTMLElement,
  items: T[],
  renderItem: RenderItem<T>,
  listClassName: string,
  sortable: boolean | undefined,
  onReorder: ((keys: string[]) => void) | undefined,
): void {
  const list = createElement('div', { className: listClassName, role: 'list' });
  appendItems(list, items, renderItem);
  manageSortable(list, sortable, onReorder);
  container.appendChild(list);
}

/**
 * Draws a list into a container the caller owns: the loading state, search results, keyed sections
 * or a keyed flat list updated in place, the empty state, or an unkeyed list drawn afresh.
 */
export function renderList<T>(options: ListRendererOptions<T>): void {
  const {
    container,
    renderItem,
    getItemKey,
    isLoading = false,
    searchQuery,
    items = [],
    categories,
    sortable,
    onReorder,
    windowed = false,
  } = options;
  const emptyMessage = options.emptyMessage ?? DEFAULT_EMPTY_MESSAGE;
  const title = options.title ?? DEFAULT_TITLE;
  const listClassName = options.listClassName || DEFAULT_LIST_CLASS;
  const titleClassName = options.titleClassName || DEFAULT_TITLE_CLASS;
  const context = options.context || DEFAULT_CONTEXT;
  const hasCategories = Array.isArray(categories) && categories.length > 0;

  if (isLoading) {
    renderLoadingState(container, title, listClassName, titleClassName);
  } else if (searchQuery) {
    renderSearchResults(container, items, searchQuery, renderItem, listClassName, titleClassName, context, windowed);
  } else if (getItemKey && hasCategories) {
    renderKeyedCategories(container, categories!, renderItem, getItemKey, listClassName, titleClassName, windowed);
  } else if (getItemKey && items.length > 0) {
    renderKeyedList(container, items, renderItem, getItemKey, title, listClassName, titleClassName, sortable, onReorder, windowed);
  } else {
    container.replaceChildren();
    if (hasCategories) renderCategories(container, categories!, renderItem, listClassName, titleClassName);
    else if (items.length === 0) renderEmptyState(container, title, emptyMessage, listClassName, titleClassName);
    else renderFlatList(container, items, renderItem, listClassName, sortable, onReorder);
  }

  // Lists this render (or a view emptying its own container) discarded keep their drag bindings
  // alive in the library until destroyed.
  sweepSortables(container);
}
