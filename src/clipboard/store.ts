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
  isCurrentContent,
  type ContentIdentity,
  type CurrentContentSnapshot,
} from './content-identity';
import { contentKey, createHistoryLists, sortEntriesByTimestamp, type HistoryList } from './history-list';
import { generateUniqueTimestamp, type TimestampGenerator } from './timestamps';
import { ClipboardEntrySchema, type ClipboardContentType, type ClipboardEntry, type ClipboardEntryMetadata, type PollResult } from './types';

export type { ClipboardContentType, ClipboardEntry, ClipboardEntryMetadata, PollResult } from './types';
export { applyHistoryLimit, compareForDisplay, displayOrder, sortEntriesByTimestamp } from './history-list';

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

function sameList(a: readonly ClipboardEntry[], b: readonly ClipboardEntry[]): boolean {
  return a === b || (a.length === b.length && a.every((entry, i) => entry === b[i]));
}

const INITIAL_STATE: SessionClipboardState = {
  entries: [],
  currentContent: '',
  currentContentType: 'text',
  currentContentDigest: undefined,
  lastPromptResultId: undefined,
  lastPromptResultContent: undefined,
  lastPromptResultContentType: undefined,
};

const NO_PROMPT_RESULT = {
  lastPromptResultId: undefined,
  lastPromptResultContent: undefined,
  lastPromptResultContentType: undefined,
} as const;

/** What a store's adds draw on besides the state. */
interface AddContext {
  lists: ReturnType<typeof createHistoryLists>;
  nextTimestamp: TimestampGenerator;
  randomId: () => string;
  settings: HistorySettings;
}

/** What an add makes of each request (null: skipped or already taken by the limit), and the change. */
interface AddPlan {
  added: (ClipboardEntry | null)[];
  skipped: boolean[];
  next?: Partial<SessionClipboardState>;
  list?: HistoryList;
}

function isUsable(request: AddEntryRequest): boolean {
  const { content, contentType = 'text' } = request;
  return typeof content === 'string' && content !== '' && !(contentType === 'text' && content.trim() === '');
}

/** The entry a request adds: `existing` (the same content held) moved up, or a new one. */
function entryFor(
  request: AddEntryRequest,
  existing: ClipboardEntry | undefined,
  timestamp: number,
  randomId: () => string,
  autoHideSensitiveData: boolean,
): ClipboardEntry {
  const { content, contentType = 'text', metadata = {}, options = {} } = request;
  const givenId = options.id ? options.id : undefined;
  if (existing) {
    // A re-add keeps the entry's pin: unpinning it here would drop it from the store file.
    return buildEntry({
      ...existing,
      id: givenId ?? existing.id,
      timestamp,
      pinned: options.pinned ?? existing.pinned,
      obscured: existing.obscured || options.obscured === true,
    });
  }
  return buildEntry({
    id: givenId ?? randomId(),
    timestamp,
    content,
    contentType,
    pinned: options.pinned === true,
    obscured:
      options.obscured === true ||
      (autoHideSensitiveData && contentType === 'text' && (options.sensitive ?? containsSensitiveData(content))),
    metadata: metadata ?? {},
  });
}

/**
 * What adding the contents in turn to `state` changes; nothing changes yet. Its cost grows with the
 * requests, not with the history: a merge of 100,000 synced entries in pieces reads the list once,
 * and the limit and the order are applied once per call, which gives what adding one after the
 * other would.
 */
function planAdds(
  state: SessionClipboardState,
  requests: readonly AddEntryRequest[],
  context: AddContext,
  maxHistoryLength: number,
  autoHideSensitiveData: boolean,
): AddPlan {
  if (!requests.some(isUsable)) return { added: requests.map(() => null), skipped: requests.map(() => true) };
  const list = context.lists.of(state.entries);
  // The entries this call adds, by content key, newest first: a later request finds them before
  // the list's own.
  const ownAdds = { text: new Map<string, ClipboardEntry[]>(), image: new Map<string, ClipboardEntry[]>() };
  let largest = list.largest();
  const replaced = new Set<ClipboardEntry>();
  const replacedHeld: ClipboardEntry[] = [];
  const fresh: (ClipboardEntry | null)[] = [];
  const skipped: boolean[] = [];
  let last: ContentIdentity | null = null;
  let promptResult = { content: state.lastPromptResultContent, contentType: state.lastPromptResultContentType };
  for (const request of requests) {
    skipped.push(!isUsable(request));
    if (skipped.at(-1)) {
      fresh.push(null);
      continue;
    }
    const { content, contentType = 'text', metadata = {} } = request;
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
      existing = list.withContent(contentType, key)?.find(same);
      if (existing) replacedHeld.push(existing);
    }
    if (existing) replaced.add(existing);
    const timestamp = context.nextTimestamp(largest);
    largest = Math.max(largest, timestamp);
    const added = entryFor(request, existing, timestamp, context.randomId, autoHideSensitiveData);
    if (ownSame) ownSame.unshift(added);
    else ownAdds[contentType].set(key, [added]);
    fresh.push(added);
    last = identity;
  }
  if (!last) return { added: requests.map(() => null), skipped };

  // Each add stamps above every timestamp before it: the new entries, newest first, go ahead of
  // the others, which keep their order.
  const newest = fresh.filter((entry): entry is ClipboardEntry => entry !== null && !replaced.has(entry)).reverse();
  const next = list.add(newest, replacedHeld, maxHistoryLength);
  // As each add returns it: a new entry is the newest, so the limit takes it at its own add only
  // when no unpinned entry may stay; a later add of the batch does not take it back.
  const keptAtAdd = (entry: ClipboardEntry) => entry.pinned || !(1 - maxHistoryLength > 0);
  return {
    added: fresh.map((entry) => (entry !== null && keptAtAdd(entry) ? entry : null)),
    skipped,
    list: next,
    next: {
      entries: next.entries as ClipboardEntry[],
      currentContent: last.content,
      currentContentType: last.contentType,
      currentContentDigest: last.imageDigest,
      ...(promptResult.content !== undefined ? {} : NO_PROMPT_RESULT),
    },
  };
}

type SetState = (change: Partial<SessionClipboardState>) => void;

/** The store's operations over its state; `holdWrites` comes from the record's writer. */
function historyActions(set: SetState, get: () => SessionClipboardStore, context: AddContext): Omit<SessionClipboardActions, 'holdWrites'> {
  const { lists, settings } = context;

  function add(requests: readonly AddEntryRequest[], maxHistoryLength: number, autoHideSensitiveData: boolean): AddPlan {
    const plan = planAdds(get(), requests, context, maxHistoryLength, autoHideSensitiveData);
    // The list first: the change's listeners and the record's writer ask it for the new entries.
    if (plan.list) lists.adopt(plan.list);
    if (plan.next) set(plan.next);
    return plan;
  }

  /** Replaces the entry with that timestamp; nothing happens when there is none. */
  function updateEntry(timestamp: number, change: (entry: ClipboardEntry) => ClipboardEntry): void {
    const entries = get().entries;
    const index = entries.findIndex((entry) => entry.timestamp === timestamp);
    if (index < 0) return;
    const next = [...entries];
    next[index] = change(entries[index]!);
    set({ entries: next });
  }

  const list = () => lists.of(get().entries);

  return {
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
      const pinned = list().pinned();
      logger.info(
        `${TAG} 🗑️ Clearing history: ${entries.length} total entries (${pinned.length} pinned, ${entries.length - pinned.length} unpinned) - preserving pinned entries`,
      );
      set({ entries: [...pinned], currentContent: '', currentContentDigest: undefined });
    },

    setCurrentContent(content, contentType = 'text', metadata) {
      set({
        currentContent: content,
        currentContentType: contentType,
        currentContentDigest: contentIdentity(content, contentType, metadata).imageDigest,
        ...NO_PROMPT_RESULT,
      });
    },

    setLastPromptResultId(promptId, content, contentType = 'text') {
      set({ lastPromptResultId: promptId, lastPromptResultContent: content, lastPromptResultContentType: contentType });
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

    getEntryByTimestamp: (timestamp) => list().byTimestamp(timestamp),
    getEntryById: (id) => list().byId(id),
    getEntries: () => get().entries,
    getSortedEntries: () => list().displayOrder(),
    getPinnedEntries: () => [...list().pinned()],
    getSessionEntries: () => get().entries.filter((entry) => !entry.pinned),
    getFrequentEmojis: () =>
      get()
        .entries.filter((entry) => entry.metadata?.isEmoji === true)
        .map((entry) => entry.content),
    getCurrentContent: () => get().currentContent,
    getCurrentContentType: () => get().currentContentType,
    getLastPromptResultId: () => get().lastPromptResultId,
  };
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
    partialize: (state) => ({ entries: lists.of(state.entries).pinned() }),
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
      lastPinned = lists.of(state?.entries ?? []).pinned();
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

  // The list of the current entries with its lookups; an add hands it the next one.
  const lists = createHistoryLists();
  const context = { lists, nextTimestamp, randomId, settings };

  logger.debug(`${TAG} Creating store state object...`);

  const store = createStore<SessionClipboardStore>()(
    persist((set, get) => ({ ...INITIAL_STATE, ...historyActions(set, get, context), holdWrites }), persistOptions),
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
