// Windowed drawing of long lists: only the items the scroll container's viewport shows, plus a
// margin, are in the page; the list's padding stands for the items above and below, so that the
// scrollbar stands for the whole list. Layout is read a few times per list and frame, never per item.
import { isDragActive } from '../lib/sortable';

/** Lists up to this long are drawn whole. */
export const WINDOW_MIN_ITEMS = 50;
/** Pitch (item height plus gap) assumed before one has been measured. */
export const DEFAULT_ITEM_PITCH_PX = 72;
/** Items drawn beyond each edge of the viewport: half a viewport, and at least this many. */
const MIN_MARGIN_ITEMS = 6;
/** How far past the window a held entry (focused, or with its popup open) is still drawn. */
const HOLD_REACH_ITEMS = 200;
/** The class of the entry whose actions popup is open: the popup closes when its entry leaves the page. */
const POPUP_HOST_CLASS = 'entry-dialog-open';
/** A measured pitch replaces the one in use when it differs by more than this share. */
const PITCH_TOLERANCE = 0.15;

export type RenderItem<T> = (item: T) => string | Element;

interface WindowState {
  items: readonly unknown[];
  renderItem: RenderItem<unknown>;
  /** Absent for search results, whose elements are known by their position instead. */
  getItemKey?: (item: unknown) => string;
  /** Elements of an unkeyed list by position. */
  drawn: Map<number, Element>;
  start: number;
  end: number;
  pitch: number;
  scroller?: Element | null;
}

export interface WindowRange {
  start: number;
  end: number;
}

interface Geometry {
  /** Pixels of the list above the viewport's top edge (negative when the list starts below it). */
  above: number;
  viewportHeight: number;
}

const states = new WeakMap<HTMLElement, WindowState>();
const lists = new Set<WeakRef<HTMLElement>>();
const refs = new WeakMap<HTMLElement, WeakRef<HTMLElement>>();
let lastPitch = DEFAULT_ITEM_PITCH_PX;
let frame: number | null = null;
let listening = false;

export function toElement(drawn: string | Element): Element {
  if (typeof drawn !== 'string') return drawn;
  const template = document.createElement('template');
  template.innerHTML = drawn;
  const element = template.content.firstElementChild;
  if (!element) throw new TypeError('renderItem produced markup without an element');
  return element;
}

function registered(): HTMLElement[] {
  const found: HTMLElement[] = [];
  for (const ref of lists) {
    const list = ref.deref();
    if (list && list.isConnected && states.has(list)) found.push(list);
    else if (!list || !states.has(list)) lists.delete(ref);
  }
  return found;
}

function register(list: HTMLElement, state: WindowState): void {
  states.set(list, state);
  if (!refs.has(list)) {
    const ref = new WeakRef(list);
    refs.set(list, ref);
    lists.add(ref);
  }
  listen();
}

function unregister(list: HTMLElement): void {
  states.delete(list);
  const ref = refs.get(list);
  if (ref) lists.delete(ref);
  refs.delete(list);
  list.style.paddingTop = '';
  list.style.paddingBottom = '';
}

function findScroller(list: HTMLElement): Element | null {
  for (let node = list.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return null;
}

function readGeometry(list: HTMLElement, state: WindowState | undefined): Geometry {
  if (state && state.scroller === undefined) state.scroller = findScroller(list);
  const scroller = state?.scroller ?? null;
  let top = 0;
  let viewportHeight = window.innerHeight;
  if (scroller) {
    top = scroller.getBoundingClientRect().top;
    viewportHeight = scroller.clientHeight || viewportHeight;
  }
  if (!(viewportHeight > 0)) viewportHeight = 800;
  return { above: top - list.getBoundingClientRect().top, viewportHeight };
}

function marginItems(viewportHeight: number, pitch: number): number {
  return Math.max(MIN_MARGIN_ITEMS, Math.ceil(viewportHeight / 2 / pitch));
}

/** The items that cover the viewport plus a margin on each side. */
export function computeRange(count: number, pitch: number, geometry: Geometry): WindowRange & { first: number; last: number } {
  const margin = marginItems(geometry.viewportHeight, pitch);
  const first = Math.min(count, Math.floor(Math.max(0, geometry.above) / pitch));
  const last = Math.min(count, Math.ceil(Math.max(0, geometry.above + geometry.viewportHeight) / pitch));
  return {
    first,
    last,
    start: Math.max(0, Math.min(first - margin, count - 2 * margin)),
    end: Math.min(count, Math.max(last + margin, 2 * margin)),
  };
}

/** The list's children that must keep their element: the focused one and an open popup's entry. */
function heldChildren(list: HTMLElement): Element[] {
  const held: Element[] = [];
  const active = document.activeElement;
  if (active && active.parentElement === list) held.push(active);
  const host = list.querySelector(`:scope > .${POPUP_HOST_CLASS}`);
  if (host && host !== active) held.push(host);
  return held;
}

/**
 * The range grown to cover the held children near it. Keyed lists find a child's item by its key;
 * an unkeyed one by its drawn position, valid while the list shows the same items.
 */
function holdDrawn(list: HTMLElement, items: readonly unknown[], state: WindowState | undefined, getItemKey: ((item: unknown) => string) | undefined, range: WindowRange): WindowRange {
  for (const child of heldChildren(list)) {
    let index = -1;
    if (getItemKey) {
      const key = child.getAttribute('data-key');
      index = key === null ? -1 : items.findIndex((candidate) => getItemKey(candidate) === key);
    } else if (state && state.items === items) {
      for (const [position, element] of state.drawn) if (element === child) index = position;
    }
    const distance = index < range.start ? range.start - index : index - range.end + 1;
    if (index >= 0 && distance <= HOLD_REACH_ITEMS) {
      range = { start: Math.min(range.start, index), end: Math.max(range.end, index + 1) };
    }
  }
  return range;
}

/** Draws items[start, end) into the list, reusing elements, and sets the paddings. */
function drawSlice(list: HTMLElement, state: WindowState, reconcile: ReconcileFn): void {
  const { items, start, end, pitch } = state;
  if (state.getItemKey) {
    reconcile(list, items.slice(start, end), state.renderItem, state.getItemKey);
  } else {
    const drawn = new Map<number, Element>();
    for (let index = start; index < end; index += 1) {
      const element = state.drawn.get(index) ?? toElement(state.renderItem(items[index]));
      drawn.set(index, element);
      const occupant = list.children[index - start] ?? null;
      if (occupant !== element) list.insertBefore(element, occupant);
    }
    while (list.children.length > end - start && list.lastElementChild) list.lastElementChild.remove();
    state.drawn = drawn;
  }
  const top = `${start * pitch}px`;
  const bottom = `${(items.length - end) * pitch}px`;
  if (list.style.paddingTop !== top) list.style.paddingTop = top;
  if (list.style.paddingBottom !== bottom) list.style.paddingBottom = bottom;
}

export type ReconcileFn = <T>(
  list: HTMLElement,
  items: T[],
  renderItem: RenderItem<T>,
  getItemKey: (item: T) => string,
) => void;

/** Geometry of the windowed lists in a container, read before a render writes anything. */
export function snapshotGeometry(container: HTMLElement): Map<HTMLElement, Geometry> {
  const snapshot = new Map<HTMLElement, Geometry>();
  for (const list of registered()) {
    if (container.contains(list)) snapshot.set(list, readGeometry(list, states.get(list)));
  }
  return snapshot;
}

/**
 * Draws a list, windowed when it is long. `getItemKey` absent: a list drawn afresh (search
 * results), whose elements are reused by position only while it stays in the page.
 */
export function drawWindowed<T>(
  list: HTMLElement,
  items: T[],
  renderItem: RenderItem<T>,
  getItemKey: ((item: T) => string) | undefined,
  geometry: Geometry | undefined,
  reconcile: ReconcileFn,
): void {
  const previous = states.get(list);
  if (items.length <= WINDOW_MIN_ITEMS) {
    if (previous) unregister(list);
    if (getItemKey) reconcile(list, items, renderItem, getItemKey);
    else for (const item of items) list.appendChild(toElement(renderItem(item)));
    return;
  }

  const pitch = previous?.pitch ?? lastPitch;
  let range: WindowRange;
  if (previous && isDragActive()) {
    // Moving the window under a drag would pull elements out of the library's hands.
    range = { start: Math.min(previous.start, items.length), end: Math.min(previous.end, items.length) };
  } else if (previous && geometry) {
    range = computeRange(items.length, pitch, geometry);
  } else {
    // A new list starts at its top; the next frame moves the window if the list is scrolled.
    range = computeRange(items.length, pitch, { above: 0, viewportHeight: window.innerHeight || 800 });
  }

  // A held entry stays drawn when it is near the window: the focus follows its id, and an open
  // popup stays against it.
  range = holdDrawn(list, items, previous, getItemKey as ((item: unknown) => string) | undefined, range);

  const state: WindowState = {
    items,
    renderItem: renderItem as RenderItem<unknown>,
    getItemKey: getItemKey as ((item: unknown) => string) | undefined,
    drawn: previous && !getItemKey && previous.items === items ? previous.drawn : new Map(),
    start: range.start,
    end: range.end,
    pitch,
    scroller: previous?.scroller,
  };
  if (!getItemKey && previous && previous.items !== items) list.replaceChildren();
  register(list, state);
  drawSlice(list, state, reconcile);
  scheduleSettle(reconcile);
}

/** The keys of the whole list with the drawn part in the order the page shows it now. */
export function expandWindowKeys(list: HTMLElement, drawnKeys: string[]): string[] {
  const state = states.get(list);
  if (!state || !state.getItemKey) return drawnKeys;
  const keyOf = state.getItemKey;
  const before = state.items.slice(0, state.start).map(keyOf);
  const after = state.items.slice(state.end).map(keyOf);
  return [...before, ...drawnKeys, ...after];
}

/**
 * Moves a list's window so that it covers [from, to), drawing at once (Tab onto an undrawn entry).
 */
export function extendWindow(list: HTMLElement, from: number, to: number, reconcile: ReconcileFn): boolean {
  const state = states.get(list);
  if (!state) return false;
  const start = Math.max(0, Math.min(state.start, from));
  const end = Math.min(state.items.length, Math.max(state.end, to));
  if (start === state.start && end === state.end) return false;
  state.start = start;
  state.end = end;
  drawSlice(list, state, reconcile);
  return true;
}

let settleReconcile: ReconcileFn | null = null;

/** Once per frame: measure the pitch and move each window to where its list is scrolled. */
function settle(): void {
  frame = null;
  const reconcile = settleReconcile;
  if (!reconcile || isDragActive()) return;
  const work: [HTMLElement, WindowState, Geometry, number | null][] = [];
  // Reads first, for every list, then writes.
  for (const list of registered()) {
    const state = states.get(list)!;
    let measured: number | null = null;
    const first = list.firstElementChild;
    const last = list.lastElementChild;
    const count = list.children.length;
    if (first && last && count >= 2) {
      const pitch = (last.getBoundingClientRect().top - first.getBoundingClientRect().top) / (count - 1);
      if (pitch > 0) measured = pitch;
    }
    work.push([list, state, readGeometry(list, state), measured]);
  }
  for (const [list, state, geometry, measured] of work) {
    let changed = false;
    if (measured !== null && Math.abs(measured - state.pitch) / state.pitch > PITCH_TOLERANCE) {
      state.pitch = measured;
      lastPitch = measured;
      changed = true;
    } else if (measured !== null) {
      lastPitch = measured;
    }
    const range = computeRange(state.items.length, state.pitch, geometry);
    const wanted = holdDrawn(list, state.items, state, state.getItemKey, range);
    const margin = marginItems(geometry.viewportHeight, state.pitch);
    const uncovered = range.first < state.start || range.last > state.end;
    const drifted = Math.abs(wanted.start - state.start) > margin / 2 || Math.abs(wanted.end - state.end) > margin / 2;
    if (!changed && !uncovered && !drifted) continue;
    state.start = wanted.start;
    state.end = wanted.end;
    drawSlice(list, state, reconcile);
  }
}

function scheduleSettle(reconcile: ReconcileFn): void {
  settleReconcile = reconcile;
  if (frame === null && typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(settle);
}

function onScroll(): void {
  if (settleReconcile) scheduleSettle(settleReconcile);
}

/** Tab and Shift+Tab from the edge of a window draw the next entry first, so the focus reaches it. */
function onKeydown(event: KeyboardEvent): void {
  if (event.key !== 'Tab' || !settleReconcile) return;
  const active = document.activeElement;
  const list = active?.parentElement;
  if (!active || !list || !states.has(list)) return;
  const state = states.get(list)!;
  const margin = marginItems(window.innerHeight || 800, state.pitch);
  if (!event.shiftKey && active === list.lastElementChild && state.end < state.items.length) {
    extendWindow(list, state.start, state.end + margin, settleReconcile);
  } else if (event.shiftKey && active === list.firstElementChild && state.start > 0) {
    extendWindow(list, state.start - margin, state.end, settleReconcile);
  }
}

function listen(): void {
  if (listening) return;
  listening = true;
  window.addEventListener('scroll', onScroll, { capture: true, passive: true });
  window.addEventListener('resize', onScroll);
  document.addEventListener('keydown', onKeydown, true);
}

/** Runs the pending frame's work now (tests). */
export function settleNow(): void {
  if (frame !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frame);
  settle();
}
