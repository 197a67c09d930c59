// The clipboard history: every text and image entry seen since the page started, with the pinned
// entries of earlier runs. Only pinned entries are persisted, under `session-clipboard-store`. The
// store holds the add rule and the operations; the list with its lookups is `history-list`'s, the
// record's reading and writing `history-record`'s.
import { createStore } from 'zustand/vanilla';
import { persist } from 'zustand/middleware';
import { hostStorage, type RecordStorage } from '../lib/host-storage';
import { containsSensitiveData } from '../lib/obscure-utils';
import type { PendingWrites } from '../lib/pending-writes';
import { replaceFirst } from '../lib/store-utils';
import { logger } from '../logger';
import { settingsStore } from '../settings/settings-store';
import {
  contentIdentity,
  currentIdentity,
  hasIdentity,
  isCurrentContent,
  type ContentIdentity,
  type CurrentContentSnapshot,
} from './content-identity';
import { contentKey, createHistoryLists, type HistoryList } from './history-list';
import { buildEntry } from './entry';
import { createHistoryRecord, SESSION_CLIPBOARD_STORE_KEY, SESSION_CLIPBOARD_STORE_VERSION } from './history-record';
import { generateUniqueTimestamp, type TimestampGenerator } from './timestamps';
import type { ClipboardContentType, ClipboardEntry, ClipboardEntryMetadata, PollResult } from './types';

export type { ClipboardContentType, ClipboardEntry, ClipboardEntryMetadata, PollResult } from './types';
export { applyHistoryLimit, compareForDisplay, displayOrder, sortEntriesByTimestamp } from './history-list';
export { buildEntry } from './entry';
export {
  readStoredEntries,
  SESSION_CLIPBOARD_STORE_KEY,
  SESSION_CLIPBOARD_STORE_VERSION,
  type SessionClipboardRecord,
} from './history-record';

const TAG = '[SESSION_CLIPBOARD_STORE]';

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

/** An add with the history length and the masking setting given. */
type AddWithSettings = (
  content: string,
  contentType: ClipboardContentType,
  metadata: ClipboardEntryMetadata | undefined,
  maxHistoryLength: number,
  autoHideSensitiveData: boolean,
  options?: AddEntryOptions,
) => ClipboardEntry | null;

export interface SessionClipboardActions {
  addEntry(
    content: string,
    contentType?: ClipboardContentType,
    metadata?: ClipboardEntryMetadata,
    options?: AddEntryOptions,
  ): ClipboardEntry | null;
  addEntryWithSettings: AddWithSettings;
  /**
   * `addEntryWithSettings` for a content read before the clipboard was written by the page: the
   * clipboard holds the current content, which stays current and, when an unpinned entry holds it,
   * is put back above the new entry (the pins are above it already).
   */
  addEntryBelowCurrent: AddWithSettings;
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
  /** The entries in display order; the same list, not to be changed, until the history changes. */
  getSortedEntries(): ClipboardEntry[];
  getPinnedEntries(): ClipboardEntry[];
  getSessionEntries(): ClipboardEntry[];
  getFrequentEmojis(): string[];
  getCurrentContent(): string;
  getCurrentContentType(): ClipboardContentType;
  getLastPromptResultId(): string | undefined;
}

export type SessionClipboardStore = SessionClipboardState & SessionClipboardActions;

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
  /** Where the record's writes are counted for a quit; the page's one record by default. */
  pendingWrites?: PendingWrites;
}


/** Whether a poll result is what the snapshot records as the current content. */
export function isCurrentPollResult(snapshot: CurrentContentSnapshot, result: PollResult): boolean {
  return isCurrentContent(snapshot, result.content, result.contentType, result.metadata);
}

const NO_PROMPT_RESULT = {
  lastPromptResultId: undefined,
  lastPromptResultContent: undefined,
  lastPromptResultContentType: undefined,
} as const;

const INITIAL_STATE: SessionClipboardState = {
  entries: [],
  currentContent: '',
  currentContentType: 'text',
  currentContentDigest: undefined,
  ...NO_PROMPT_RESULT,
};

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
  // when the limit keeps no unpinned entry at all (below 1); a later add of the batch does not take
  // it back. A limit that is no number (NaN) compares false here and keeps everything, as the list's
  // own limit does.
  const limitTakesNewest = maxHistoryLength < 1;
  const keptAtAdd = (entry: ClipboardEntry) => entry.pinned || !limitTakesNewest;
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

  /** With `keepCurrent`, the current content stays what it was. */
  function add(
    requests: readonly AddEntryRequest[],
    maxHistoryLength: number,
    autoHideSensitiveData: boolean,
    keepCurrent = false,
  ): AddPlan {
    const state = get();
    const plan = planAdds(state, requests, context, maxHistoryLength, autoHideSensitiveData);
    // The list first: the change's listeners and the record's writer ask it for the new entries.
    if (plan.list) lists.adopt(plan.list);
    if (plan.next && keepCurrent) {
      const { currentContent, currentContentType, currentContentDigest } = state;
      set({ ...plan.next, currentContent, currentContentType, currentContentDigest });
    } else if (plan.next) {
      set(plan.next);
    }
    return plan;
  }

  /** Replaces the entry with that timestamp; nothing happens when there is none. */
  function updateEntry(timestamp: number, change: (entry: ClipboardEntry) => ClipboardEntry): void {
    const next = replaceFirst(get().entries, (entry) => entry.timestamp === timestamp, change);
    if (next) set({ entries: next });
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

    addEntryBelowCurrent(content, contentType, metadata, maxHistoryLength, autoHideSensitiveData, addOptions = {}) {
      const current = currentIdentity(get());
      const request = { content, contentType, metadata: metadata ?? {}, options: addOptions };
      const holder = current
        ? list()
            .withContent(current.contentType, current.imageDigest ?? current.content)
            ?.find((entry) => !entry.pinned && hasIdentity(current, entry.content, entry.contentType, entry.metadata))
        : undefined;
      const requests = holder
        ? [request, { content: holder.content, contentType: holder.contentType, metadata: holder.metadata }]
        : [request];
      return add(requests, maxHistoryLength, autoHideSensitiveData, true).added[0] ?? null;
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
  const nextTimestamp = options.generateTimestamp ?? generateUniqueTimestamp;
  const settings = options.settings ?? defaultSettings;
  const randomId = options.randomId ?? (() => crypto.randomUUID());

  logger.debug(`${TAG} Starting session clipboard store creation...`);

  // The list of the current entries with its lookups; an add hands it the next one.
  const lists = createHistoryLists();
  const context = { lists, nextTimestamp, randomId, settings };
  const record = createHistoryRecord<SessionClipboardStore>({
    storage: options.storage ?? hostStorage,
    ...(options.pendingWrites ? { pendingWrites: options.pendingWrites } : {}),
    pinnedOf: (state) => lists.of(state?.entries ?? []).pinned(),
    mergeEntries: (entries, current) => ({ ...current, entries }),
  });

  logger.debug(`${TAG} Creating store state object...`);

  const store = createStore<SessionClipboardStore>()(
    persist((set, get) => ({ ...INITIAL_STATE, ...historyActions(set, get, context), holdWrites: record.holdWrites }), record.persistOptions),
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
