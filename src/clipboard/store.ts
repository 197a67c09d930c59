// The clipboard history: every text and image entry seen since the page started, with the pinned
// entries of earlier runs. Only pinned entries are persisted, under `session-clipboard-store`.
import { createStore } from 'zustand/vanilla';
import { persist, type PersistStorage, type StorageValue } from 'zustand/middleware';
import { failureText } from '../lib/error-utils';
import { backupKey, hostStorage, type RecordStorage } from '../lib/host-storage';
import { TEXT_PIECE_UNITS } from '../lib/text-pieces';
import { containsSensitiveData } from '../lib/obscure-utils';
import { hostPersistOptions } from '../lib/persisted-store';
import { z } from '../lib/zod';
import { logger } from '../logger';
import { settingsStore } from '../settings/settings-store';
import {
  contentIdentity,
  hasIdentity,
  imageDigestOf,
  isCurrentContent,
  type ContentIdentity,
  type CurrentContentSnapshot,
} from './content-identity';
import { generateUniqueTimestamp, type TimestampGenerator } from './timestamps';
import { ClipboardEntrySchema, type ClipboardContentType, type ClipboardEntry, type ClipboardEntryMetadata, type PollResult } from './types';

export type { ClipboardContentType, ClipboardEntry, ClipboardEntryMetadata, PollResult } from './types';

export const SESSION_CLIPBOARD_STORE_KEY = 'session-clipboard-store';
export const SESSION_CLIPBOARD_STORE_VERSION = 0;

const TAG = '[SESSION_CLIPBOARD_STORE]';

/** Past this many pinned entries the record is written in slices of at most `WRITE_SLICE_MS`. */
const SLICED_WRITE_ENTRIES = 2000;
const WRITE_SLICE_MS = 30;
/** Written entries up to this length keep their text for the next write (images mostly do not). */
const KEPT_ENTRY_TEXT = 16 * 1024;

// An entry's text as written. Entries are replaced, never changed, so the text of one stays right
// as long as the entry lives: a write of 100,000 pinned entries makes only the new ones into text.
const entryTexts = new WeakMap<ClipboardEntry, string>();

function entryText(entry: ClipboardEntry): string {
  let text = entryTexts.get(entry);
  if (text === undefined) {
    text = JSON.stringify(buildEntry(entry));
    if (text.length <= KEPT_ENTRY_TEXT) entryTexts.set(entry, text);
  }
  return text;
}

export interface AddEntryOptions {
  /** Taken as the entry's id when not empty (the sync side hands in the remote id). */
  id?: string;
  /** Taken as the entry's pin; a re-added entry otherwise keeps its own. */
  pinned?: boolean;
  /** True masks the entry whatever the masking setting says (a mark set on another device). */
  obscured?: boolean;
  /** Whether a new text holds sensitive data, when the capture has checked it already (a long one). */
  sensitive?: boolean;
}

/** One entry of `addEntries`. */
export interface AddEntryRequest {
  content: string;
  contentType?: ClipboardContentType;
  metadata?: ClipboardEntryMetadata;
  options?: AddEntryOptions;
}

export interface SessionClipboardState {
  /** The history, newest `timestamp` first. */
  entries: ClipboardEntry[];
  /** What the system clipboard holds as far as the page knows; for an image its thumbnail. */
  currentContent: string;
  currentContentType: ClipboardContentType;
  /** For an image current content, the digest of the image on the clipboard (see content-identity). */
  currentContentDigest?: string;
  lastPromptResultId?: string;
  lastPromptResultContent?: string;
  lastPromptResultContentType?: ClipboardContentType;
}

export interface SessionClipboardActions {
  addEntry(
    content: string,
    contentType?: ClipboardContentType,
    metadata?: ClipboardEntryMetadata,
    options?: AddEntryOptions,
  ): ClipboardEntry | null;
  addEntryWithSettings(
    content: string,
    contentType: ClipboardContentType,
    metadata: ClipboardEntryMetadata | undefined,
    maxHistoryLength: number,
    autoHideSensitiveData: boolean,
    options?: AddEntryOptions,
  ): ClipboardEntry | null;
  /**
   * `addEntry` for each request in turn, as one change: the record is written and subscribers are
   * told once, however many entries arrive (a sync merge brings hundreds, images among them).
   */
  addEntries(requests: readonly AddEntryRequest[]): (ClipboardEntry | null)[];
  togglePin(timestamp: number): void;
  toggleObscure(timestamp: number): void;
  setLabel(timestamp: number, label: string): void;
  /** Flags the entry as a picked emoji; a re-add keeps an entry's metadata, so the picker sets it. */
  markAsEmoji(timestamp: number): void;
  deleteEntry(timestamp: number): void;
  clearHistory(): void;
  /** Records the page's own write; pass the entry's metadata so an image keeps its identity. */
  setCurrentContent(content: string, contentType?: ClipboardContentType, metadata?: ClipboardEntryMetadata): void;
  setLastPromptResultId(promptId?: string, content?: string, contentType?: ClipboardContentType): void;
  reorderPinnedEntries(orderedIds: readonly string[]): void;
  /**
   * Until the answered release is called, changes are not written; then the last state is
   * written once. A merge that adds entries over many turns writes the record one time.
   */
  holdWrites(): () => void;

  getEntryByTimestamp(timestamp: number): ClipboardEntry | undefined;
  getEntryById(id: string): ClipboardEntry | undefined;
  getEntries(): ClipboardEntry[];
  getSortedEntries(): ClipboardEntry[];
  getPinnedEntries(): ClipboardEntry[];
  getSessionEntries(): ClipboardEntry[];
  getFrequentEmojis(): string[];
  getCurrentContent(): string;
  getCurrentContentType(): ClipboardContentType;
  getLastPromptResultId(): string | undefined;
}

export type SessionClipboardStore = SessionClipboardState & SessionClipboardActions;

/** The persisted state: the pinned entries, newest first. */
export interface SessionClipboardRecord {
  entries: ClipboardEntry[];
}

/** The two settings the add rule reads at each `addEntry`. */
export interface HistorySettings {
  getMaxHistoryLength(): number;
  getAutoHideSensitiveData(): boolean;
}

export interface SessionClipboardStoreOptions {
  /** Where the record lives; `hostStorage` by default. */
  storage?: RecordStorage;
  /** The process's one generator by default. */
  generateTimestamp?: TimestampGenerator;
  /** The settings store's getters by default. */
  settings?: HistorySettings;
  /** `crypto.randomUUID` by default. */
  randomId?: () => string;
}


/** An entry with its keys in the written order; fields without a value are left out. */
export function buildEntry(fields: ClipboardEntry): ClipboardEntry {
  const entry: ClipboardEntry = {
    id: fields.id,
    timestamp: fields.timestamp,
    content: fields.content,
    contentType: fields.contentType,
    pinned: fields.pinned,
    obscured: fields.obscured,
    metadata: fields.metadata ?? {},
  };
  if (fields.label !== undefined) entry.label = fields.label;
  if (fields.sortOrder !== undefined) entry.sortOrder = fields.sortOrder;
  return entry;
}

/** A new list, newest timestamp first. */
export function sortEntriesByTimestamp(entries: readonly ClipboardEntry[]): ClipboardEntry[] {
  return [...entries].sort((a, b) => b.timestamp - a.timestamp);
}

/**
 * The history limit: the oldest unpinned entries go until no more than `limit` unpinned entries
 * remain. Pinned entries are neither counted nor removed. The list keeps its order.
 */
export function applyHistoryLimit(entries: readonly ClipboardEntry[], limit: number): ClipboardEntry[] {
  const removed = overLimit(entries, limit);
  return removed.size === 0 ? [...entries] : entries.filter((entry) => !removed.has(entry));
}

/** The unpinned entries the history limit removes: the oldest of them past `limit`. */
function overLimit(entries: readonly ClipboardEntry[], limit: number): Set<ClipboardEntry> {
  const unpinned = entries.filter((entry) => !entry.pinned);
  const excess = unpinned.length - limit;
  if (!(excess > 0)) return new Set();
  return new Set(unpinned.sort((a, b) => a.timestamp - b.timestamp).slice(0, excess));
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

/**
 * A list newest first with no two timestamps alike, cut into the parts of its display order, each
 * newest first: the manually ordered pins, the other pins, the unpinned entries.
 */
interface DisplayParts {
  entries: readonly ClipboardEntry[];
  placed: ClipboardEntry[];
  pins: ClipboardEntry[];
  unpinned: ClipboardEntry[];
}

type DisplayPart = 'placed' | 'pins' | 'unpinned';

function displayPartOf(entry: ClipboardEntry): DisplayPart {
  if (!entry.pinned) return 'unpinned';
  return entry.sortOrder !== undefined ? 'placed' : 'pins';
}

/** The parts of a list newest first; null for a list in another order. */
function displayPartsOf(entries: readonly ClipboardEntry[]): DisplayParts | null {
  const parts: DisplayParts = { entries, placed: [], pins: [], unpinned: [] };
  for (let i = 0; i < entries.length; i += 1) {
    const entry = entries[i]!;
    if (i > 0 && !(entries[i - 1]!.timestamp > entry.timestamp)) return null;
    parts[displayPartOf(entry)].push(entry);
  }
  return parts;
}

/** The parts moved to `entries`: `added` (newest first) put ahead, `removed` taken out. */
function advanceDisplayParts(
  parts: DisplayParts,
  entries: readonly ClipboardEntry[],
  added: readonly ClipboardEntry[],
  removed: readonly ClipboardEntry[],
): DisplayParts {
  const next: DisplayParts = { entries, placed: parts.placed, pins: parts.pins, unpinned: parts.unpinned };
  for (const part of ['placed', 'pins', 'unpinned'] as const) {
    const gone = removed.filter((entry) => displayPartOf(entry) === part);
    const ahead = added.filter((entry) => displayPartOf(entry) === part);
    if (gone.length === 0 && ahead.length === 0) continue;
    next[part] = ahead.concat(without(parts[part], gone, true));
  }
  return next;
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

/** Whether a poll result is what the snapshot records as the current content. */
export function isCurrentPollResult(snapshot: CurrentContentSnapshot, result: PollResult): boolean {
  return isCurrentContent(snapshot, result.content, result.contentType, result.metadata);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * A stored entry as the reader takes it: the entry model with the rules the history keeps. An entry
 * that breaks one for a required field cannot be used; an optional field of the wrong kind is left
 * out and the entry kept. The metadata record is kept as stored.
 */
const StoredEntrySchema = ClipboardEntrySchema.extend({
  id: z.string().min(1),
  timestamp: z.int(),
  content: z.string().min(1),
  metadata: z.custom<ClipboardEntryMetadata>(isPlainObject).optional().catch(undefined),
  label: z.string().trim().min(1).optional().catch(undefined),
  sortOrder: z.int().optional().catch(undefined),
}).refine((entry) => entry.contentType !== 'text' || entry.content.trim() !== '');

const REPAIRABLE_KEYS = ['metadata', 'label', 'sortOrder'] as const;

/** A stored entry in the written form, or null when it cannot be used. */
function readStoredEntry(value: unknown): { entry: ClipboardEntry; repaired: boolean } | null {
  const result = StoredEntrySchema.safeParse(value);
  if (!result.success) return null;
  const stored = value as Record<string, unknown>;
  const repaired = REPAIRABLE_KEYS.some((key) => stored[key] !== undefined && result.data[key] !== stored[key]);
  return { entry: buildEntry(result.data), repaired };
}

interface LoadedEntries {
  entries: ClipboardEntry[];
  /** Stored entries dropped or changed to keep the history's invariants. */
  changed: number;
}

/**
 * The usable entries of a stored list, newest first: malformed entries are dropped, and of
 * entries that share an id, a timestamp or a content identity only the newest stays.
 */
export function readStoredEntries(stored: unknown): LoadedEntries {
  if (!Array.isArray(stored)) return { entries: [], changed: 1 };
  let changed = 0;
  const readable: ClipboardEntry[] = [];
  for (const value of stored) {
    const read = readStoredEntry(value);
    if (!read) {
      changed += 1;
      continue;
    }
    if (read.repaired) changed += 1;
    readable.push(read.entry);
  }

  const ids = new Set<string>();
  const timestamps = new Set<number>();
  const kept: ClipboardEntry[] = [];
  const byContent = new Map<string, ClipboardEntry[]>();
  for (const entry of sortEntriesByTimestamp(readable)) {
    const contentKey = `${entry.contentType}\u0000${entry.content}`;
    const sameContent = byContent.get(contentKey) ?? [];
    const identity = contentIdentity(entry.content, entry.contentType, entry.metadata);
    const duplicate =
      ids.has(entry.id) ||
      timestamps.has(entry.timestamp) ||
      sameContent.some((other) => hasIdentity(identity, other.content, other.contentType, other.metadata));
    if (duplicate) {
      changed += 1;
      continue;
    }
    ids.add(entry.id);
    timestamps.add(entry.timestamp);
    sameContent.push(entry);
    byContent.set(contentKey, sameContent);
    kept.push(entry);
  }
  return { entries: kept, changed };
}

function pinnedOf(entries: readonly ClipboardEntry[]): ClipboardEntry[] {
  return entries.filter((entry) => entry.pinned);
}

function sameList(a: readonly ClipboardEntry[], b: readonly ClipboardEntry[]): boolean {
  return a === b || (a.length === b.length && a.every((entry, i) => entry === b[i]));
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

/** Where the entries stand in a list newest first, in rising order; null when one is not in it. */
function positionsOf(list: readonly ClipboardEntry[], entries: readonly ClipboardEntry[]): number[] | null {
  const positions: number[] = [];
  for (const entry of entries) {
    let low = 0;
    let high = list.length - 1;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (list[middle]!.timestamp > entry.timestamp) low = middle + 1;
      else high = middle;
    }
    if (list[low] !== entry) return null;
    positions.push(low);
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

/** What a re-add is found by: a text by its content, an image by the digest of the image written for it. */
function contentKey(content: string, contentType: ClipboardContentType, metadata?: ClipboardEntryMetadata): string {
  return contentType === 'image' ? imageDigestOf(content, metadata) : content;
}

/**
 * Lookups over one list of the history. An add advances them to the list it makes, so that adding
 * to a history of 100,000 entries does not read every entry again; a list set any other way has
 * them built anew when they are next asked for.
 */
interface HistoryIndex {
  entries: readonly ClipboardEntry[];
  byId: Map<string, ClipboardEntry>;
  /** Text entries by content, in list order. */
  texts: Map<string, ClipboardEntry[]>;
  /** Image entries by digest, in list order; made at the first image add (a digest reads the image). */
  images: Map<string, ClipboardEntry[]> | null;
  largest: number;
  unpinned: number;
  /** Newest first with no two timestamps alike, as every add leaves the list. */
  ordered: boolean;
  /** Two entries share an id: a removal could not tell which one the id names afterwards. */
  sharedIds: boolean;
}

function imageIndex(entries: readonly ClipboardEntry[]): Map<string, ClipboardEntry[]> {
  const images = new Map<string, ClipboardEntry[]>();
  for (const entry of entries) {
    if (entry.contentType !== 'image') continue;
    const key = contentKey(entry.content, 'image', entry.metadata);
    const same = images.get(key);
    if (same) same.push(entry);
    else images.set(key, [entry]);
  }
  return images;
}

function buildIndex(entries: readonly ClipboardEntry[]): HistoryIndex {
  const index: HistoryIndex = {
    entries,
    byId: new Map(),
    texts: new Map(),
    images: null,
    largest: 0,
    unpinned: 0,
    ordered: true,
    sharedIds: false,
  };
  for (let i = 0; i < entries.length; i += 1) {
    const entry = entries[i]!;
    // The first of the list is the one `getEntryById` finds.
    if (index.byId.has(entry.id)) index.sharedIds = true;
    else index.byId.set(entry.id, entry);
    if (entry.contentType === 'text') {
      const same = index.texts.get(entry.content);
      if (same) same.push(entry);
      else index.texts.set(entry.content, [entry]);
    }
    if (entry.timestamp > index.largest) index.largest = entry.timestamp;
    if (!entry.pinned) index.unpinned += 1;
    if (i > 0 && !(entries[i - 1]!.timestamp > entry.timestamp)) index.ordered = false;
  }
  return index;
}

function contentMapOf(index: HistoryIndex, contentType: ClipboardContentType): Map<string, ClipboardEntry[]> {
  if (contentType === 'text') return index.texts;
  index.images ??= imageIndex(index.entries);
  return index.images;
}

/**
 * Moves the index to `entries`, made from its list by removing `removed` and putting `added`
 * (newest first) ahead of the rest. Answers null when it cannot follow and must be built anew.
 */
function advanceIndex(
  index: HistoryIndex,
  entries: readonly ClipboardEntry[],
  added: readonly ClipboardEntry[],
  removed: Iterable<ClipboardEntry>,
  ordered: boolean,
): HistoryIndex | null {
  if (!index.ordered || !ordered || index.sharedIds) return null;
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
  index.entries = entries;
  index.largest = entries[0]?.timestamp ?? 0;
  return index;
}

const defaultSettings: HistorySettings = {
  getMaxHistoryLength: () => settingsStore.getState().getMaxHistoryLength(),
  getAutoHideSensitiveData: () => settingsStore.getState().getAutoHideSensitiveData(),
};

/** A history store that starts loading its record at once. The page uses `sessionClipboardStore`. */
export function createSessionClipboardStore(options: SessionClipboardStoreOptions = {}) {
  const baseStorage = options.storage ?? hostStorage;
  const nextTimestamp = options.generateTimestamp ?? generateUniqueTimestamp;
  const settings = options.settings ?? defaultSettings;
  const randomId = options.randomId ?? (() => crypto.randomUUID());

  // The stored text as read, kept aside when loading had to drop or change entries.
  let storedText: string | null = null;
  // Writes wait for the load: before it ends, a write would replace the stored pinned entries.
  let loaded = false;
  // The pinned entries as last written (or loaded): a change that leaves them as they are
  // writes nothing, so capturing unpinned entries does not rewrite every full-size image.
  let lastPinned: ClipboardEntry[] | null = null;

  const readingStorage: RecordStorage = {
    async getItem(key) {
      const text = await baseStorage.getItem(key);
      storedText = text;
      return text;
    },
    setItem: (key, value) => baseStorage.setItem(key, value),
    ...(baseStorage.setItemPieces
      ? { setItemPieces: (key: string, pieces: readonly string[]) => baseStorage.setItemPieces!(key, pieces) }
      : {}),
    removeItem: (key) => baseStorage.removeItem(key),
    ...(baseStorage.backupItem
      ? { backupItem: (key: string, text: string) => baseStorage.backupItem!(key, text) }
      : {}),
  };

  function keepStoredTextAside(changed: number): void {
    const text = storedText;
    if (text === null) return;
    const key = SESSION_CLIPBOARD_STORE_KEY;
    logger.warn(
      `${TAG} ${changed} stored entries were malformed or duplicated and were left out or repaired; the record is kept under ${backupKey(key)}`,
    );
    const keeping = baseStorage.backupItem
      ? baseStorage.backupItem(key, text)
      : baseStorage.setItem(backupKey(key), text);
    keeping.catch((error) => logger.error(`${TAG} Keeping the record aside failed: ${failureText(error)}`));
  }

  logger.debug(`${TAG} Starting session clipboard store creation...`);

  const persistOptions = hostPersistOptions<SessionClipboardStore, SessionClipboardRecord>({
    name: SESSION_CLIPBOARD_STORE_KEY,
    version: SESSION_CLIPBOARD_STORE_VERSION,
    storage: readingStorage,
    partialize: (state) => ({ entries: pinnedEntries(state.entries) }),
    // Only the entries are taken from the record: its other keys could shadow the operations.
    merge: (persisted, current) => {
      if (!isPlainObject(persisted) || !Object.hasOwn(persisted, 'entries')) return current;
      const { entries, changed } = readStoredEntries(persisted.entries);
      if (changed > 0) keepStoredTextAside(changed);
      return { ...current, entries };
    },
    onRehydrateStorage: () => (state, error) => {
      storedText = null;
      if (error !== undefined) {
        logger.error(`${TAG} Hydration failed: ${failureText(error)}`);
      } else {
        logger.debug(`${TAG} Hydration complete - pinned entries (with full image data) restored.`);
      }
      lastPinned = pinnedOf(state?.entries ?? []);
      loaded = true;
    },
  });

  const recordStorage = persistOptions.storage as PersistStorage<SessionClipboardRecord>;

  // A change made while writes are held, or while a large record is being made into text, waits;
  // only the last of those is written, after it.
  let holds = 0;
  let writing: Promise<void> | null = null;
  let waiting: { name: string; pinned: ClipboardEntry[]; version: number | undefined } | null = null;

  /** A large record is turned into text a slice at a time, so that the page keeps answering. */
  async function writeInSlices(name: string, pinned: readonly ClipboardEntry[], version: number | undefined): Promise<void> {
    // The text JSON.stringify gives for {state: {entries}, version}, put together an entry at a
    // time: the engine links the pieces instead of copying them, where joining 100,000 entries
    // at the end kept the page busy for a third of a second. A storage that takes pieces (the
    // host's) gets the record cut at entries into pieces of at most a text piece (a longer entry
    // alone): made flat or into bytes whole, tens of megabytes held the page for a tenth of a second
    // and more.
    const inPieces = readingStorage.setItemPieces !== undefined;
    const pieces: string[] = [];
    let text = '{"state":{"entries":[';
    // Not in the change's own turn, which has the page's listeners to run.
    await new Promise((resolve) => setTimeout(resolve, 0));
    let sliceStarted = performance.now();
    for (let i = 0; i < pinned.length; i += 1) {
      const next = (i === 0 ? '' : ',') + entryText(pinned[i]!);
      // A piece ends before the entry that would carry it past a text piece, so that it goes in one call.
      if (inPieces && text.length > 0 && text.length + next.length > TEXT_PIECE_UNITS) {
        pieces.push(text);
        text = '';
      }
      text += next;
      if (performance.now() - sliceStarted > WRITE_SLICE_MS) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        sliceStarted = performance.now();
      }
    }
    const versionText = version === undefined ? '' : `,"version":${JSON.stringify(version)}`;
    text += `]}${versionText}}`;
    if (!inPieces) return readingStorage.setItem(name, text);
    pieces.push(text);
    await readingStorage.setItemPieces!(name, pieces);
  }

  function startWrite(name: string, pinned: ClipboardEntry[], version: number | undefined): Promise<void> {
    if (pinned.length <= SLICED_WRITE_ENTRIES) {
      // Made into text at once: the host receives the writes in the order they were made.
      return Promise.resolve(recordStorage.setItem(name, { state: { entries: pinned.map((entry) => buildEntry(entry)) }, version })).then(() => undefined);
    }
    const run = writeInSlices(name, pinned, version).finally(() => {
      writing = null;
      startWaitingWrite();
    });
    writing = run;
    return run;
  }

  function startWaitingWrite(): void {
    if (!waiting || holds > 0 || writing) return;
    const next = waiting;
    waiting = null;
    void startWrite(next.name, next.pinned, next.version).catch((error) =>
      logger.error(`${TAG} Writing the record failed: ${failureText(error)}`),
    );
  }

  persistOptions.storage = {
    getItem: (name) => recordStorage.getItem(name),
    setItem(name, value: StorageValue<SessionClipboardRecord>) {
      if (!loaded) return;
      const pinned = value.state.entries;
      if (lastPinned && sameList(lastPinned, pinned)) return;
      lastPinned = pinned;
      if (holds > 0 || writing) {
        waiting = { name, pinned, version: value.version };
        return;
      }
      return startWrite(name, pinned, value.version);
    },
    removeItem: (name) => recordStorage.removeItem(name),
  };

  function holdWrites(): () => void {
    holds += 1;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      holds -= 1;
      startWaitingWrite();
    };
  }

  // The pinned entries of a list, as written. Every change of the state asks for them, and an add
  // moves them on like the lookups.
  let pinnedList: { entries: readonly ClipboardEntry[]; pinned: ClipboardEntry[] } | null = null;
  function pinnedEntries(entries: readonly ClipboardEntry[]): ClipboardEntry[] {
    if (pinnedList?.entries !== entries) pinnedList = { entries, pinned: pinnedOf(entries) };
    return pinnedList.pinned;
  }

  // The display order's parts of the last list shown, moved on by adds like the pins.
  let display: DisplayParts | null = null;
  function sortedEntries(entries: readonly ClipboardEntry[]): ClipboardEntry[] {
    if (display?.entries !== entries) display = displayPartsOf(entries);
    return display ? joinDisplayParts(display) : [...entries].sort(compareForDisplay);
  }

  // The lookups over the current list; see HistoryIndex.
  let index: HistoryIndex | null = null;
  function indexOf(entries: readonly ClipboardEntry[]): HistoryIndex {
    if (index?.entries !== entries) index = buildIndex(entries);
    return index;
  }

  logger.debug(`${TAG} Creating store state object...`);

  const store = createStore<SessionClipboardStore>()(
    persist((set, get) => {
      /** Replaces the entry with that timestamp; nothing happens when there is none. */
      function updateEntry(timestamp: number, change: (entry: ClipboardEntry) => ClipboardEntry): void {
        const entries = get().entries;
        const index = entries.findIndex((entry) => entry.timestamp === timestamp);
        if (index < 0) return;
        const next = [...entries];
        next[index] = change(entries[index]!);
        set({ entries: next });
      }

      type AddPlan = { added: (ClipboardEntry | null)[]; skipped: boolean[]; next?: Partial<SessionClipboardState> };

      function add(
        requests: readonly AddEntryRequest[],
        maxHistoryLength: number,
        autoHideSensitiveData: boolean,
      ): AddPlan {
        const plan = planAdds(get(), requests, maxHistoryLength, autoHideSensitiveData);
        if (plan.next) set(plan.next);
        return plan;
      }

      /**
       * What adding the contents in turn to `state` changes; nothing changes yet but the lookups,
       * which move to the list it makes. Its cost grows with the requests, not with the history: a
       * merge of 100,000 synced entries in pieces reads the list once, and the limit and the order
       * are applied once per call, which gives what adding one after the other would.
       */
      function planAdds(
        state: SessionClipboardStore,
        requests: readonly AddEntryRequest[],
        maxHistoryLength: number,
        autoHideSensitiveData: boolean,
      ): AddPlan {
        const usable = (request: AddEntryRequest) => {
          const { content, contentType = 'text' } = request;
          return typeof content === 'string' && content !== '' && !(contentType === 'text' && content.trim() === '');
        };
        if (!requests.some(usable)) return { added: requests.map(() => null), skipped: requests.map(() => true) };
        const lookups = indexOf(state.entries);
        // The entries this call adds, by content key, newest first: a later request finds them
        // before the list's own.
        const ownAdds = { text: new Map<string, ClipboardEntry[]>(), image: new Map<string, ClipboardEntry[]>() };

        let largest = lookups.largest;
        const replaced = new Set<ClipboardEntry>();
        const replacedHeld: ClipboardEntry[] = [];
        const fresh: (ClipboardEntry | null)[] = [];
        const skipped: boolean[] = [];
        let last: ContentIdentity | null = null;
        let promptResult = {
          content: state.lastPromptResultContent,
          contentType: state.lastPromptResultContentType,
        };
        for (const request of requests) {
          if (!usable(request)) {
            skipped.push(true);
            fresh.push(null);
            continue;
          }
          const { content, contentType = 'text', metadata = {}, options: addOptions = {} } = request;
          skipped.push(false);
          if (!(promptResult.content && promptResult.content === content && promptResult.contentType === contentType)) {
            promptResult = { content: undefined, contentType: undefined };
          }
          const identity = contentIdentity(content, contentType, metadata);
          const key = contentKey(content, contentType, metadata);
          const same = (entry: ClipboardEntry) =>
            !replaced.has(entry) && hasIdentity(identity, entry.content, entry.contentType, entry.metadata);
          const ownSame = ownAdds[contentType].get(key);
          let existing = ownSame?.find(same);
          if (!existing) {
            existing = contentMapOf(lookups, contentType).get(key)?.find(same);
            if (existing) replacedHeld.push(existing);
          }
          const timestamp = nextTimestamp(largest);
          largest = Math.max(largest, timestamp);
          const givenId = addOptions.id ? addOptions.id : undefined;

          let added: ClipboardEntry;
          if (existing) {
            // A re-add keeps the entry's pin: unpinning it here would drop it from the store file.
            replaced.add(existing);
            added = buildEntry({
              ...existing,
              id: givenId ?? existing.id,
              timestamp,
              pinned: addOptions.pinned ?? existing.pinned,
              obscured: existing.obscured || addOptions.obscured === true,
            });
          } else {
            added = buildEntry({
              id: givenId ?? randomId(),
              timestamp,
              content,
              contentType,
              pinned: addOptions.pinned === true,
              obscured:
                addOptions.obscured === true ||
                (autoHideSensitiveData && contentType === 'text' && (addOptions.sensitive ?? containsSensitiveData(content))),
              metadata: metadata ?? {},
            });
          }
          if (ownSame) ownSame.unshift(added);
          else ownAdds[contentType].set(key, [added]);
          fresh.push(added);
          last = identity;
        }
        if (!last) return { added: requests.map(() => null), skipped };

        // Each add stamps above every timestamp before it: the new entries, newest first, go ahead
        // of the others, which keep their order.
        const newest = fresh.filter((entry): entry is ClipboardEntry => entry !== null && !replaced.has(entry)).reverse();
        const others = without(state.entries, replacedHeld, lookups.ordered);
        let unpinned = lookups.unpinned;
        for (const entry of replacedHeld) if (!entry.pinned) unpinned -= 1;
        for (const entry of newest) if (!entry.pinned) unpinned += 1;
        const joined = newest.concat(others);
        // Sorted only when a timestamp broke the order (a list set from outside, a stamp not above).
        let inOrder = lookups.ordered;
        for (let i = 1; inOrder && i <= newest.length && i < joined.length; i += 1) {
          inOrder = joined[i - 1]!.timestamp > joined[i]!.timestamp;
        }
        const excess = unpinned - maxHistoryLength;
        const limitedOut = !(excess > 0)
          ? new Set<ClipboardEntry>()
          : inOrder
            ? oldestUnpinned(joined, excess)
            : overLimit(joined, maxHistoryLength);
        const limited = without(joined, [...limitedOut], inOrder);
        const entries = inOrder ? limited : sortEntriesByTimestamp(limited);
        const removed = [...replacedHeld];
        if (limitedOut.size > 0) {
          const added = new Set(newest);
          for (const entry of limitedOut) if (!added.has(entry)) removed.push(entry);
        }
        const kept = limitedOut.size > 0 ? newest.filter((entry) => !limitedOut.has(entry)) : newest;
        index = advanceIndex(lookups, entries, kept, removed, inOrder);
        if (inOrder && display?.entries === state.entries) display = advanceDisplayParts(display, entries, kept, removed);
        if (inOrder && pinnedList?.entries === state.entries) {
          // The limit removes unpinned entries only: the new pins all stay, ahead of the others.
          const rest = without(pinnedList.pinned, removed.filter((entry) => entry.pinned), true);
          const pins = newest.filter((entry) => entry.pinned);
          pinnedList = { entries, pinned: pins.length > 0 ? pins.concat(rest) : rest };
        }

        // As each add returns it: a new entry is the newest, so the limit takes it at its own add
        // only when no unpinned entry may stay; a later add of the batch does not take it back.
        const keptAtAdd = (entry: ClipboardEntry) => entry.pinned || !(1 - maxHistoryLength > 0);
        const next: Partial<SessionClipboardState> = {
          entries,
          currentContent: last.content,
          currentContentType: last.contentType,
          currentContentDigest: last.imageDigest,
          ...(promptResult.content !== undefined
            ? {}
            : {
                lastPromptResultId: undefined,
                lastPromptResultContent: undefined,
                lastPromptResultContentType: undefined,
              }),
        };
        return { added: fresh.map((entry) => (entry !== null && keptAtAdd(entry) ? entry : null)), skipped, next };
      }

      return {
        entries: [],
        currentContent: '',
        currentContentType: 'text',
        currentContentDigest: undefined,
        lastPromptResultId: undefined,
        lastPromptResultContent: undefined,
        lastPromptResultContentType: undefined,

        addEntry(content, contentType = 'text', metadata = {}, addOptions = {}) {
          const request = { content, contentType, metadata, options: addOptions };
          return add([request], settings.getMaxHistoryLength(), settings.getAutoHideSensitiveData()).added[0] ?? null;
        },

        addEntryWithSettings(content, contentType, metadata, maxHistoryLength, autoHideSensitiveData, addOptions = {}) {
          const length = typeof content === 'string' ? content.length : 0;
          logger.debug(
            `${TAG} Adding entry with settings - type: ${contentType}, length: ${length}, maxLen: ${maxHistoryLength}, autoHide: ${autoHideSensitiveData}`,
          );
          const request = { content, contentType, metadata: metadata ?? {}, options: addOptions };
          const plan = add([request], maxHistoryLength, autoHideSensitiveData);
          const entry = plan.added[0] ?? null;
          if (plan.skipped[0]) logger.warn(`${TAG} Skipping empty content`);
          else if (!entry) logger.debug(`${TAG} Entry exceeded max history length and was removed`);
          else logger.debug(`${TAG} Entry added successfully - timestamp: ${entry.timestamp}`);
          return entry;
        },

        addEntries(requests) {
          return add(requests, settings.getMaxHistoryLength(), settings.getAutoHideSensitiveData()).added;
        },

        togglePin(timestamp) {
          updateEntry(timestamp, (entry) => buildEntry({ ...entry, pinned: !entry.pinned }));
        },

        toggleObscure(timestamp) {
          updateEntry(timestamp, (entry) => buildEntry({ ...entry, obscured: !entry.obscured }));
        },

        setLabel(timestamp, label) {
          const trimmed = typeof label === 'string' ? label.trim() : '';
          updateEntry(timestamp, (entry) => buildEntry({ ...entry, label: trimmed === '' ? undefined : trimmed }));
        },

        markAsEmoji(timestamp) {
          if (get().getEntryByTimestamp(timestamp)?.metadata?.isEmoji === true) return;
          updateEntry(timestamp, (entry) => buildEntry({ ...entry, metadata: { ...entry.metadata, isEmoji: true } }));
        },

        deleteEntry(timestamp) {
          const entries = get().entries;
          if (!entries.some((entry) => entry.timestamp === timestamp)) return;
          set({ entries: entries.filter((entry) => entry.timestamp !== timestamp) });
        },

        clearHistory() {
          const entries = get().entries;
          const pinned = pinnedOf(entries);
          logger.info(
            `${TAG} 🗑️ Clearing history: ${entries.length} total entries (${pinned.length} pinned, ${entries.length - pinned.length} unpinned) - preserving pinned entries`,
          );
          set({ entries: pinned, currentContent: '', currentContentDigest: undefined });
        },

        setCurrentContent(content, contentType = 'text', metadata) {
          set({
            currentContent: content,
            currentContentType: contentType,
            currentContentDigest: contentIdentity(content, contentType, metadata).imageDigest,
            lastPromptResultId: undefined,
            lastPromptResultContent: undefined,
            lastPromptResultContentType: undefined,
          });
        },

        setLastPromptResultId(promptId, content, contentType = 'text') {
          set({
            lastPromptResultId: promptId,
            lastPromptResultContent: content,
            lastPromptResultContentType: contentType,
          });
        },

        reorderPinnedEntries(orderedIds) {
          const positions = new Map<string, number>();
          orderedIds.forEach((id, position) => positions.set(id, position));
          let changed = false;
          const next = get().entries.map((entry) => {
            const position = positions.get(entry.id);
            if (!entry.pinned || position === undefined || entry.sortOrder === position) return entry;
            changed = true;
            return buildEntry({ ...entry, sortOrder: position });
          });
          if (changed) set({ entries: next });
        },

        getEntryByTimestamp: (timestamp) => get().entries.find((entry) => entry.timestamp === timestamp),
        getEntryById: (id) => indexOf(get().entries).byId.get(id),
        getEntries: () => get().entries,
        getSortedEntries: () => sortedEntries(get().entries),
        getPinnedEntries: () => pinnedOf(get().entries),
        getSessionEntries: () => get().entries.filter((entry) => !entry.pinned),
        getFrequentEmojis: () =>
          get()
            .entries.filter((entry) => entry.metadata?.isEmoji === true)
            .map((entry) => entry.content),
        getCurrentContent: () => get().currentContent,
        getCurrentContentType: () => get().currentContentType,
        getLastPromptResultId: () => get().lastPromptResultId,
        holdWrites,
      };
    }, persistOptions),
  );

  logger.debug(
    `${TAG} Session clipboard store created successfully: ${JSON.stringify({
      name: SESSION_CLIPBOARD_STORE_KEY,
      version: SESSION_CLIPBOARD_STORE_VERSION,
      persisted: 'pinned entries',
    })}`,
  );
  return store;
}

export type SessionClipboardStoreApi = ReturnType<typeof createSessionClipboardStore>;

/** The page's one clipboard history, loading from the moment the script loads. */
export const sessionClipboardStore: SessionClipboardStoreApi = createSessionClipboardStore();
