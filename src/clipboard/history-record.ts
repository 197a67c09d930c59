// The history's record: the pinned entries, read from and written to the storage as
// `{"state":{"entries":[...]},"version":0}`. Reading repairs what it can and keeps a record it had
// to change aside; writing goes one road for every size: the record is made into text by one encoder
// (a large one a slice at a time, so that the page keeps answering) and handed to the storage in
// pieces when it takes them.
import type { PersistOptions, PersistStorage } from 'zustand/middleware';
import { failureText } from '../lib/error-utils';
import type { RecordStorage } from '../lib/host-storage';
import { pendingWrites as pagePendingWrites, type PendingWrites, type QueuedWrite } from '../lib/pending-writes';
import { hostPersistOptions } from '../lib/persisted-store';
import { isPlainObject } from '../lib/plain-object';
import { MAX_SENT_PIECE_UTF16_UNITS } from '../lib/text-pieces';
import { forEachSliced, nextTurn } from '../lib/time-slicer';
import { logger } from '../logger';
import { contentIdentity, hasIdentity } from './content-identity';
import { buildEntry } from './entry';
import { sortEntriesByTimestamp } from './history-list';
import type { readStoredEntry as ReadStoredEntry } from './stored-entry';
import type { ClipboardEntry } from './types';

export const SESSION_CLIPBOARD_STORE_KEY = 'session-clipboard-store';
export const SESSION_CLIPBOARD_STORE_VERSION = 0;

const TAG = '[SESSION_CLIPBOARD_STORE]';

/** Past this many pinned entries the record is made into text in slices, after the change's turn. */
const SLICED_WRITE_ENTRIES = 2000;
/** Written entries up to this length keep their text for the next write (images mostly do not). */
const KEPT_ENTRY_TEXT = 16 * 1024;

/** The persisted state: the pinned entries, newest first. */
export interface SessionClipboardRecord {
  entries: ClipboardEntry[];
}

// The stored entries' check (zod and the entry schema, some 2 MiB of the web process once loaded)
// comes with the first record read that holds entries: a start with none never parses it.
let readStoredEntry: typeof ReadStoredEntry | null = null;

/** Loads the stored entries' check, once; the record's reader waits for it before its merge. */
export async function loadStoredEntryCheck(): Promise<void> {
  readStoredEntry ??= (await import('./stored-entry')).readStoredEntry;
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
  if (stored.length === 0) return { entries: [], changed: 0 };
  // A merge that fails keeps the record aside: its entries are never written over unread.
  if (!readStoredEntry) throw new Error('the stored entries were read before their check was loaded');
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

/**
 * The text JSON.stringify gives for {state: {entries}, version}, put together an entry at a time:
 * the engine links the pieces instead of copying them, where joining 100,000 entries at the end kept
 * the page busy for a third of a second. Cut at entries into pieces of at most `pieceUnits` (a
 * longer entry alone): made flat or into bytes whole, tens of megabytes held the page for a tenth
 * of a second and more.
 */
class RecordEncoder {
  private readonly pieces: string[] = [];
  private text = '{"state":{"entries":[';
  private first = true;

  constructor(private readonly pieceUnits: number) {}

  add(entry: ClipboardEntry): void {
    const next = (this.first ? '' : ',') + entryText(entry);
    this.first = false;
    // A piece ends before the entry that would carry it past a piece, so that it goes in one call.
    if (this.text.length > 0 && this.text.length + next.length > this.pieceUnits) {
      this.pieces.push(this.text);
      this.text = '';
    }
    this.text += next;
  }

  finish(version: number | undefined): string[] {
    const versionText = version === undefined ? '' : `,"version":${JSON.stringify(version)}`;
    this.pieces.push(`${this.text}]}${versionText}}`);
    return this.pieces;
  }
}

/**
 * The record's text in pieces. A small record is made at once, in the change's turn, so that the
 * storage receives the writes in the order they were made, and as one text (a few large images then
 * take no more calls to the host than their length needs); a large one after that turn (which has
 * the page's listeners to run), a slice at a time, in pieces of at most `pieceUnits`.
 */
function encodeRecord(pinned: readonly ClipboardEntry[], version: number | undefined, pieceUnits: number): string[] | Promise<string[]> {
  if (pinned.length <= SLICED_WRITE_ENTRIES) {
    const encoder = new RecordEncoder(Infinity);
    for (const entry of pinned) encoder.add(entry);
    return encoder.finish(version);
  }
  const encoder = new RecordEncoder(pieceUnits);
  return (async () => {
    // Not in the change's own turn, which has the page's listeners to run.
    await nextTurn();
    await forEachSliced(pinned, (entry) => encoder.add(entry));
    return encoder.finish(version);
  })();
}

function sameList(a: readonly ClipboardEntry[], b: readonly ClipboardEntry[]): boolean {
  return a === b || (a.length === b.length && a.every((entry, i) => entry === b[i]));
}

interface RecordWriter {
  /** Writes the record when the pinned entries changed since the last write and the load ended. */
  write(name: string, pinned: readonly ClipboardEntry[], version: number | undefined): Promise<void> | undefined;
  /** The load ended with these pinned entries: from now on a change is written. */
  loaded(pinned: readonly ClipboardEntry[]): void;
  holdWrites(): () => void;
}

/** About the length of the record's text, before it is made: what a quit waits for. */
function recordSize(pinned: readonly ClipboardEntry[]): number {
  let size = 0;
  for (const entry of pinned) size += entry.content.length + 200;
  return size;
}

/**
 * Makes the record into text and hands it to the storage, one road for every size: in pieces where
 * it takes pieces. The storage sends a key's writes in the order they are handed; the writer keeps
 * that order while it makes them: a large record is made a slice at a time, and a change made
 * meanwhile (or while writes are held) waits, only the last of those made after it. A write counts
 * as pending (for a quit) while it waits or is made; the storage counts it from its hand-over on.
 */
function createRecordWriter(storage: RecordStorage, pending: PendingWrites): RecordWriter {
  const inPieces = storage.setItemPieces !== undefined;
  const pieceUnits = inPieces ? MAX_SENT_PIECE_UTF16_UNITS : Infinity;
  // Writes wait for the load: before it ends, a write would replace the stored pinned entries.
  let loaded = false;
  // The pinned entries as last written (or loaded): a change that leaves them as they are writes
  // nothing, so capturing unpinned entries does not rewrite every full-size image.
  let lastPinned: readonly ClipboardEntry[] | null = null;
  let holds = 0;
  let making = false;
  let waiting: { name: string; pinned: readonly ClipboardEntry[]; version: number | undefined } | null = null;
  // The waiting record counts as pending until its write has ended: a quit waits for the writes
  // pending at its request, and this one is among them although it starts later.
  let waitingCount: QueuedWrite | null = null;

  // One text goes as one; the storage cuts it for the host as it cuts any long text. The storage
  // counts the write with its text's length; counted here too for one that does not count its own.
  function store(name: string, pieces: readonly string[]): Promise<void> {
    const write = inPieces && pieces.length > 1 ? storage.setItemPieces!(name, pieces) : storage.setItem(name, pieces.join(''));
    return pending.track(write, 0);
  }

  function startWrite(name: string, pinned: readonly ClipboardEntry[], version: number | undefined): Promise<void> {
    const pieces = encodeRecord(pinned, version, pieceUnits);
    if (Array.isArray(pieces)) return store(name, pieces);
    making = true;
    const made = pending.track(pieces, recordSize(pinned));
    const handOver = (): void => {
      making = false;
      startWaitingWrite();
    };
    return made.then(
      (text) => {
        // Handed over before the write that waited for it.
        const stored = store(name, text);
        handOver();
        return stored;
      },
      (error: unknown) => {
        handOver();
        throw error;
      },
    );
  }

  function startWaitingWrite(): void {
    if (!waiting || holds > 0 || making) return;
    const next = waiting;
    waiting = null;
    const counted = waitingCount;
    waitingCount = null;
    void startWrite(next.name, next.pinned, next.version)
      .catch((error) => logger.error(`${TAG} Writing the record failed: ${failureText(error)}`))
      .finally(() => counted?.done());
  }

  return {
    write(name, pinned, version) {
      if (!loaded) return;
      if (lastPinned && sameList(lastPinned, pinned)) return;
      lastPinned = pinned;
      if (holds > 0 || making) {
        waiting = { name, pinned, version };
        if (waitingCount) waitingCount.resize(recordSize(pinned));
        else waitingCount = pending.queued(recordSize(pinned));
        return;
      }
      return startWrite(name, pinned, version);
    },
    loaded(pinned) {
      lastPinned = pinned;
      loaded = true;
    },
    holdWrites() {
      holds += 1;
      let released = false;
      return () => {
        if (released) return;
        released = true;
        holds -= 1;
        startWaitingWrite();
      };
    },
  };
}

export interface HistoryRecordConfig<S> {
  storage: RecordStorage;
  /** Where writes under way are counted for a quit; the page's one record by default. */
  pendingWrites?: PendingWrites;
  /** The entries the record holds for a state: its pinned entries, newest first. */
  pinnedOf(state: S | undefined): ClipboardEntry[];
  /** Takes the entries read from the record into the current state. */
  mergeEntries(entries: ClipboardEntry[], current: S): S;
}

export interface HistoryRecord<S> {
  persistOptions: PersistOptions<S, SessionClipboardRecord>;
  /** Holds the writes until the answered release is called; then the last state is written once. */
  holdWrites(): () => void;
}

/** The persist options of the history's record: read by the store file's reader, written by the writer. */
export function createHistoryRecord<S>(config: HistoryRecordConfig<S>): HistoryRecord<S> {
  const { storage } = config;
  const writer = createRecordWriter(storage, config.pendingWrites ?? pagePendingWrites);
  const persistOptions = hostPersistOptions<S, SessionClipboardRecord>({
    name: SESSION_CLIPBOARD_STORE_KEY,
    version: SESSION_CLIPBOARD_STORE_VERSION,
    storage,
    partialize: (state) => ({ entries: config.pinnedOf(state) }),
    // Only the entries are taken from the record: its other keys could shadow the operations.
    merge: (persisted, current, keepAside) => {
      if (!isPlainObject(persisted) || !Object.hasOwn(persisted, 'entries')) return current;
      const { entries, changed } = readStoredEntries(persisted.entries);
      if (changed > 0) keepAside(`has ${changed} stored entries that were malformed or duplicated and were left out or repaired`);
      return config.mergeEntries(entries, current);
    },
    onRehydrateStorage: () => (state, error) => {
      if (error !== undefined) {
        logger.error(`${TAG} Hydration failed: ${failureText(error)}`);
      } else {
        logger.debug(`${TAG} Hydration complete - ${config.pinnedOf(state).length} pinned entries (with full image data) restored.`);
      }
      writer.loaded(config.pinnedOf(state));
    },
  });

  // Reads and removals as the store file's reader does them; every write through the writer.
  const reader = persistOptions.storage as PersistStorage<SessionClipboardRecord>;
  persistOptions.storage = {
    getItem: async (name) => {
      const value = await reader.getItem(name);
      const entries: unknown = isPlainObject(value?.state) ? value.state.entries : undefined;
      if (Array.isArray(entries) && entries.length > 0) {
        // Without the check the merge fails, and the record is kept aside rather than lost.
        await loadStoredEntryCheck().catch((error: unknown) => logger.error(`${TAG} The stored entries' check did not load: ${failureText(error)}`));
      }
      return value;
    },
    setItem: (name, value) => writer.write(name, value.state.entries, value.version),
    removeItem: (name) => reader.removeItem(name),
  };

  return { persistOptions, holdWrites: writer.holdWrites };
}
