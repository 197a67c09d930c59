// The history's entries in one list, newest first, with the lookups the store asks for: by id, by
// timestamp, by content, the pins, the display order and the limit's oldest unpinned entries. The
// list is never changed: an add makes the next list and hands it the lookups moved on, so that
// adding to a history of 100,000 entries does not read every entry again; a list set any other way
// has them built anew when they are next asked for.
import { imageDigestOf } from './content-identity';
import type { ClipboardContentType, ClipboardEntry, ClipboardEntryMetadata } from './types';

/** A new list, newest timestamp first. */
export function sortEntriesByTimestamp(entries: readonly ClipboardEntry[]): ClipboardEntry[] {
  return [...entries].sort((a, b) => b.timestamp - a.timestamp);
}

/** The unpinned entries the history limit removes: the oldest of them past `limit`. */
function overLimit(entries: readonly ClipboardEntry[], limit: number): Set<ClipboardEntry> {
  const unpinned = entries.filter((entry) => !entry.pinned);
  const excess = unpinned.length - limit;
  if (!(excess > 0)) return new Set();
  return new Set(unpinned.sort((a, b) => a.timestamp - b.timestamp).slice(0, excess));
}

/**
 * The history limit: the oldest unpinned entries go until no more than `limit` unpinned entries
 * remain. Pinned entries are neither counted nor removed. The list keeps its order.
 */
export function applyHistoryLimit(entries: readonly ClipboardEntry[], limit: number): ClipboardEntry[] {
  const removed = overLimit(entries, limit);
  return removed.size === 0 ? [...entries] : entries.filter((entry) => !removed.has(entry));
}

/** Display order: pinned first (manual order, then newest), then unpinned newest first. */
export function compareForDisplay(a: ClipboardEntry, b: ClipboardEntry): number {
  if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
  if (a.pinned) {
    const aHas = a.sortOrder !== undefined;
    const bHas = b.sortOrder !== undefined;
    if (aHas && bHas) return (a.sortOrder as number) - (b.sortOrder as number);
    if (aHas !== bHas) return aHas ? -1 : 1;
  }
  return b.timestamp - a.timestamp;
}

/** What a re-add is found by: a text by its content, an image by the digest of the image written for it. */
export function contentKey(content: string, contentType: ClipboardContentType, metadata?: ClipboardEntryMetadata): string {
  return contentType === 'image' ? imageDigestOf(content, metadata) : content;
}

/**
 * The parts of a list's display order, each newest first: the manually ordered pins, the other
 * pins, the unpinned entries.
 */
interface DisplayParts {
  placed: ClipboardEntry[];
  pins: ClipboardEntry[];
  unpinned: ClipboardEntry[];
}

type DisplayPart = keyof DisplayParts;
const DISPLAY_PARTS: readonly DisplayPart[] = ['placed', 'pins', 'unpinned'];

function displayPartOf(entry: ClipboardEntry): DisplayPart {
  if (!entry.pinned) return 'unpinned';
  return entry.sortOrder !== undefined ? 'placed' : 'pins';
}

/** The parts of a list newest first with no two timestamps alike; null for a list in another order. */
function displayPartsOf(entries: readonly ClipboardEntry[]): DisplayParts | null {
  const parts: DisplayParts = { placed: [], pins: [], unpinned: [] };
  for (let i = 0; i < entries.length; i += 1) {
    const entry = entries[i]!;
    if (i > 0 && !(entries[i - 1]!.timestamp > entry.timestamp)) return null;
    parts[displayPartOf(entry)].push(entry);
  }
  return parts;
}

function joinDisplayParts(parts: DisplayParts): ClipboardEntry[] {
  return [...parts.placed].sort(compareForDisplay).concat(parts.pins, parts.unpinned);
}

/**
 * The entries in display order (`compareForDisplay`). A list newest first, as the history keeps it,
 * is put in that order in one pass, with only the manually ordered pins sorted.
 */
export function displayOrder(entries: readonly ClipboardEntry[]): ClipboardEntry[] {
  const parts = displayPartsOf(entries);
  return parts ? joinDisplayParts(parts) : [...entries].sort(compareForDisplay);
}

/**
 * The list without the given entries; the list itself when there are none. In a list newest first
 * with no two timestamps alike (`ordered`), each is found by its timestamp instead of a lookup per
 * entry of the list.
 */
function without(list: readonly ClipboardEntry[], removed: readonly ClipboardEntry[], ordered: boolean): ClipboardEntry[] {
  if (removed.length === 0) return list as ClipboardEntry[];
  const positions = ordered ? positionsOf(list, removed) : null;
  if (!positions) {
    const gone = new Set(removed);
    return list.filter((entry) => !gone.has(entry));
  }
  const rest = new Array<ClipboardEntry>(list.length - positions.length);
  let kept = 0;
  let next = 0;
  for (let i = 0; i < list.length; i += 1) {
    if (i === positions[next]) next += 1;
    else rest[kept++] = list[i]!;
  }
  return rest;
}

/** Where an entry with this timestamp would stand in a list newest first with no two alike. */
function positionOf(list: readonly ClipboardEntry[], timestamp: number): number {
  let low = 0;
  let high = list.length - 1;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (list[middle]!.timestamp > timestamp) low = middle + 1;
    else high = middle;
  }
  return low;
}

/** Where the entries stand in a list newest first, in rising order; null when one is not in it. */
function positionsOf(list: readonly ClipboardEntry[], entries: readonly ClipboardEntry[]): number[] | null {
  const positions: number[] = [];
  for (const entry of entries) {
    const position = positionOf(list, entry.timestamp);
    if (list[position] !== entry) return null;
    positions.push(position);
  }
  positions.sort((a, b) => a - b);
  for (let i = 1; i < positions.length; i += 1) if (positions[i] === positions[i - 1]) return null;
  return positions;
}

/** `overLimit` for a list newest first with no two timestamps alike: read from its end. */
function oldestUnpinned(entries: readonly ClipboardEntry[], excess: number): Set<ClipboardEntry> {
  const oldest = new Set<ClipboardEntry>();
  for (let i = entries.length - 1; i >= 0 && oldest.size < excess; i -= 1) {
    if (!entries[i]!.pinned) oldest.add(entries[i]!);
  }
  return oldest;
}

/** The lookups made in one pass over the list. */
interface Index {
  byId: Map<string, ClipboardEntry>;
  /** Text entries by content, in list order. */
  texts: Map<string, ClipboardEntry[]>;
  /** Image entries by digest, in list order; made when first asked for (a digest reads the image). */
  images: Map<string, ClipboardEntry[]> | null;
  largest: number;
  unpinned: number;
  /** Newest first with no two timestamps alike, as every add leaves the list. */
  ordered: boolean;
  /** Two entries share an id: a removal could not tell which one the id names afterwards. */
  sharedIds: boolean;
}

function buildIndex(entries: readonly ClipboardEntry[]): Index {
  const index: Index = { byId: new Map(), texts: new Map(), images: null, largest: 0, unpinned: 0, ordered: true, sharedIds: false };
  for (let i = 0; i < entries.length; i += 1) {
    const entry = entries[i]!;
    // The first of the list is the one an id finds.
    if (index.byId.has(entry.id)) index.sharedIds = true;
    else index.byId.set(entry.id, entry);
    if (entry.contentType === 'text') pushTo(index.texts, entry.content, entry);
    if (entry.timestamp > index.largest) index.largest = entry.timestamp;
    if (!entry.pinned) index.unpinned += 1;
    if (i > 0 && !(entries[i - 1]!.timestamp > entry.timestamp)) index.ordered = false;
  }
  return index;
}

function imageIndex(entries: readonly ClipboardEntry[]): Map<string, ClipboardEntry[]> {
  const images = new Map<string, ClipboardEntry[]>();
  for (const entry of entries) {
    if (entry.contentType === 'image') pushTo(images, contentKey(entry.content, 'image', entry.metadata), entry);
  }
  return images;
}

function pushTo(map: Map<string, ClipboardEntry[]>, key: string, entry: ClipboardEntry): void {
  const same = map.get(key);
  if (same) same.push(entry);
  else map.set(key, [entry]);
}

/** The index moved from its list to one with `removed` taken out and `added` (newest first) put ahead. */
function advanceIndex(index: Index, entries: readonly ClipboardEntry[], added: readonly ClipboardEntry[], removed: Iterable<ClipboardEntry>): Index {
  const mapOf = (entry: ClipboardEntry) => (entry.contentType === 'text' ? index.texts : index.images);
  for (const entry of removed) {
    if (index.byId.get(entry.id) === entry) index.byId.delete(entry.id);
    const map = mapOf(entry);
    if (map) {
      const key = contentKey(entry.content, entry.contentType, entry.metadata);
      const rest = (map.get(key) ?? []).filter((other) => other !== entry);
      if (rest.length > 0) map.set(key, rest);
      else map.delete(key);
    }
    if (!entry.pinned) index.unpinned -= 1;
  }
  for (let i = added.length - 1; i >= 0; i -= 1) {
    const entry = added[i]!;
    if (index.byId.has(entry.id)) index.sharedIds = true;
    index.byId.set(entry.id, entry);
    const map = mapOf(entry);
    if (map) {
      const key = contentKey(entry.content, entry.contentType, entry.metadata);
      const same = map.get(key);
      if (same) same.unshift(entry);
      else map.set(key, [entry]);
    }
    if (!entry.pinned) index.unpinned += 1;
  }
  index.largest = entries[0]?.timestamp ?? 0;
  return index;
}

function advanceDisplayParts(parts: DisplayParts, added: readonly ClipboardEntry[], removed: readonly ClipboardEntry[]): DisplayParts {
  const next: DisplayParts = { ...parts };
  for (const part of DISPLAY_PARTS) {
    const gone = removed.filter((entry) => displayPartOf(entry) === part);
    const ahead = added.filter((entry) => displayPartOf(entry) === part);
    if (gone.length === 0 && ahead.length === 0) continue;
    next[part] = ahead.concat(without(parts[part], gone, true));
  }
  return next;
}

/**
 * One list of the history and its lookups, each made when first asked for. An add (`add`) makes
 * the next list and moves on to it every lookup this one has made; the index is changed in place
 * and handed over, so this one builds its own anew if asked again.
 */
export class HistoryList {
  private index: Index | null = null;
  private pins: ClipboardEntry[] | null = null;
  /** null: not made yet; false: the list is not newest first and is sorted whole. */
  private parts: DisplayParts | false | null = null;
  private sorted: ClipboardEntry[] | null = null;

  constructor(readonly entries: readonly ClipboardEntry[]) {}

  private lookups(): Index {
    this.index ??= buildIndex(this.entries);
    return this.index;
  }

  /** The first entry of the list with this id. */
  byId(id: string): ClipboardEntry | undefined {
    return this.lookups().byId.get(id);
  }

  /** The first entry of the list with this timestamp. */
  byTimestamp(timestamp: number): ClipboardEntry | undefined {
    if (this.index?.ordered) {
      const entry = this.entries[positionOf(this.entries, timestamp)];
      return entry?.timestamp === timestamp ? entry : undefined;
    }
    return this.entries.find((entry) => entry.timestamp === timestamp);
  }

  /**
   * The entries with this content key (`contentKey`) and type, in list order. The answer is the
   * index's own array, not a copy (the add's hot path reads it at every copy): the next `add` changes
   * it in place, so read it before changing the list and keep no hold of it.
   */
  withContent(contentType: ClipboardContentType, key: string): readonly ClipboardEntry[] | undefined {
    const index = this.lookups();
    if (contentType === 'text') return index.texts.get(key);
    index.images ??= imageIndex(this.entries);
    return index.images.get(key);
  }

  /** The largest timestamp of the list, 0 for an empty one. */
  largest(): number {
    return this.lookups().largest;
  }

  /** The pinned entries in list order, as the record holds them. Not to be changed. */
  pinned(): ClipboardEntry[] {
    this.pins ??= this.entries.filter((entry) => entry.pinned);
    return this.pins;
  }

  /** The entries in display order (`compareForDisplay`). Not to be changed. */
  displayOrder(): ClipboardEntry[] {
    if (this.sorted) return this.sorted;
    this.parts ??= displayPartsOf(this.entries) ?? false;
    this.sorted = this.parts ? joinDisplayParts(this.parts) : [...this.entries].sort(compareForDisplay);
    return this.sorted;
  }

  /**
   * The next list: `added` (new entries, newest first, stamped above every entry of this list) put
   * ahead, `replaced` (entries of this list) taken out, then the oldest unpinned entries past
   * `limit` removed. A list out of order is sorted by timestamp.
   */
  add(added: readonly ClipboardEntry[], replaced: readonly ClipboardEntry[], limit: number): HistoryList {
    const index = this.lookups();
    const joined = added.concat(without(this.entries, replaced, index.ordered));
    // Sorted only when a timestamp broke the order (a list set from outside, a stamp not above).
    let inOrder = index.ordered;
    for (let i = 1; inOrder && i <= added.length && i < joined.length; i += 1) {
      inOrder = joined[i - 1]!.timestamp > joined[i]!.timestamp;
    }
    let unpinned = index.unpinned;
    for (const entry of replaced) if (!entry.pinned) unpinned -= 1;
    for (const entry of added) if (!entry.pinned) unpinned += 1;
    const excess = unpinned - limit;
    const limitedOut = !(excess > 0) ? new Set<ClipboardEntry>() : inOrder ? oldestUnpinned(joined, excess) : overLimit(joined, limit);
    const limited = without(joined, [...limitedOut], inOrder);
    if (!inOrder) return new HistoryList(sortEntriesByTimestamp(limited));

    const next = new HistoryList(limited);
    const removed = [...replaced];
    const fresh = new Set(added);
    for (const entry of limitedOut) if (!fresh.has(entry)) removed.push(entry);
    const kept = limitedOut.size > 0 ? added.filter((entry) => !limitedOut.has(entry)) : added;
    if (!index.sharedIds) {
      next.index = advanceIndex(index, limited, kept, removed);
      // The lookups now belong to the next list.
      this.index = null;
    }
    if (this.parts) next.parts = advanceDisplayParts(this.parts, kept, removed);
    if (this.pins) {
      // The limit removes unpinned entries only: the new pins all stay, ahead of the others.
      const rest = without(this.pins, removed.filter((entry) => entry.pinned), true);
      const pins = added.filter((entry) => entry.pinned);
      next.pins = pins.length > 0 ? pins.concat(rest) : rest;
    }
    return next;
  }
}

/** The list of a store's current entries: the one its last add made, or one built for a list set otherwise. */
export function createHistoryLists(): { of(entries: readonly ClipboardEntry[]): HistoryList; adopt(list: HistoryList): void } {
  let current = new HistoryList([]);
  return {
    of(entries) {
      if (current.entries !== entries) current = new HistoryList(entries);
      return current;
    },
    adopt(list) {
      current = list;
    },
  };
}
