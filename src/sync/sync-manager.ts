// Cloud sync of pinned entries and prompts among the user's devices: the device row, the initial
// merge, uploads, deletions and the realtime feed of `synced_items`. A record that exists locally
// is never changed by sync; log lines carry ids and error texts, never a record's text or a token.
import type { RealtimeChannel, RealtimePostgresChangesPayload, SupabaseClient } from '@supabase/supabase-js';
import type { z } from '../lib/zod';
import { sessionClipboardStore, type AddEntryRequest, type SessionClipboardStoreApi } from '../clipboard/store';
import type { ClipboardEntry } from '../clipboard/types';
import { invoke } from '../lib/bridge';
import { failureText } from '../lib/error-utils';
import { forEachPiece, forEachSliced } from '../lib/time-slicer';
import { logger } from '../logger';
import { promptsStore, type PromptsStoreApi } from '../prompts/prompts-store';
import type { PromptEntry } from '../prompts/types';
import {
  SyncedClipboardEntrySchema,
  SyncedPromptEntrySchema,
  validateRecord,
  type SyncedClipboardEntry,
  type SyncedItem,
  type SyncedPromptEntry,
} from './schemas';
import { getSupabaseClient, getUserId, isBackendConfigured } from './supabase-client';

export const SYNC_STORE_FILE = 'sync.json';
export const SYNCED_ITEMS_TABLE = 'synced_items';
export const DEVICES_TABLE = 'devices';
export const REALTIME_CHANNEL = 'synced_items_changes';
export const PINNED_CLIP = 'pinned-clip';
export const AI_PROMPT = 'ai-prompt';

export const NOT_CONFIGURED = 'Supabase not configured';
export const NOT_AVAILABLE = 'Supabase not available';
export const NOT_AUTHENTICATED = 'User not authenticated';
export const SYNC_FILE_UNAVAILABLE = 'Sync settings could not be loaded';

export interface SyncStatus {
  enabled: boolean;
  syncing: boolean;
  lastSyncAt: number | null;
  error: string | null;
}

export interface SyncManagerDeps {
  clipboardStore: () => SessionClipboardStoreApi;
  promptsStore: () => PromptsStoreApi;
  client?: () => SupabaseClient | null;
  userId?: () => Promise<string | null>;
  now?: () => number;
  /** The bound on a row's content, `MAX_ROW_CONTENT_CHARS` unless a test gives a small one. */
  maxRowChars?: number;
  /** Rows per fetched page, `FETCH_PAGE_ROWS` unless a test gives another. */
  pageRows?: number;
}

type Source = 'merge' | 'feed';

/** Rows asked for at once: a page of the answer is parsed in one piece on the page's thread. */
export const FETCH_PAGE_ROWS = 1000;

/**
 * The longest `content` of a row taken in, in characters. The largest record this program
 * uploads is an image entry: a 3840x2160 screenshot is about 7.5 MB of PNG, 10 MB as base64,
 * plus its thumbnail; a row past this bound is refused, not stored and rewritten at every write.
 */
export const MAX_ROW_CONTENT_CHARS = 16 * 1024 * 1024;

/** Records applied at once at the start of a merge; later pieces are sized by the time taken. */
const FIRST_PIECE_RECORDS = 200;
const MAX_PIECES = 20;

/** The longest the feed keeps the stores from writing while rows keep coming. */
const FEED_WRITE_HOLD_MS = 2000;
/** How long the feed waits for more rows before a burst counts as ended. */
const FEED_QUIET_MS = 100;

/** Past this many records of a batch, one log line tells their number instead of one line each. */
const LISTED_RECORDS = 20;

/** Statuses of the channel after which changes may have been missed. */
const INTERRUPTED = new Set(['CHANNEL_ERROR', 'TIMED_OUT', 'CLOSED']);

class NotJsonError extends Error {}

function errorOf(value: unknown): Error {
  return value instanceof Error ? value : new Error(failureText(value));
}

function backendErrorText(error: { message?: string; code?: string } | null | undefined): string {
  if (!error) return 'unknown error';
  return error.code ? `${error.message ?? ''} (${error.code})` : (error.message ?? 'unknown error');
}

/** The prompt as stored: the run's handle and error are no part of the record. */
function promptRecord(prompt: PromptEntry): Omit<PromptEntry, 'abortController' | 'error'> {
  const { abortController: _handle, error: _error, ...record } = prompt;
  return record;
}

/**
 * One kind of synced record: how a row of its `type` is checked, found, added and removed here,
 * and how a local record becomes a row. A new kind is one more entry of the table.
 */
interface SyncKind<R extends { id: string }, L extends { id: string }> {
  type: string;
  schema: z.ZodType<R>;
  /** The ids held here, asked once per batch. */
  localIds(): { has(id: string): boolean };
  /** Adds the records, none of which is held here, as one change of the store. */
  apply(records: readonly R[]): void;
  remove(id: string): void;
  /** Keeps the store from writing until the answered release is called. */
  holdWrites(): () => void;
  toRecord(local: L): unknown;
  texts: {
    invalidMerge: string;
    invalidFeed: string;
    exists: string;
    existsMany: string;
    applied: string;
    appliedMany: string;
    disabled: string;
    syncing: string;
    noUser: string;
    noDevice: string;
    failed: string;
    error: string;
    done: string;
  };
}

/** A kind as the table holds it; its methods take the records of their own kind only. */
type AnyKind = SyncKind<{ id: string }, { id: string }>;

interface Prepared {
  kind: AnyKind;
  record: { id: string };
}

/** A change of the feed, kept in arrival order until its batch is applied. */
type FeedChange = { row: SyncedItem } | { deleted: Partial<SyncedItem> };

export function createSyncManager(deps: SyncManagerDeps) {
  const client = deps.client ?? getSupabaseClient;
  const userIdOf = deps.userId ?? getUserId;
  const now = deps.now ?? Date.now;
  const maxRowChars = deps.maxRowChars ?? MAX_ROW_CONTENT_CHARS;
  const pageRows = deps.pageRows ?? FETCH_PAGE_ROWS;

  let status: SyncStatus = { enabled: false, syncing: false, lastSyncAt: null, error: null };
  let deviceId: string | null = null;
  let subscription: RealtimeChannel | null = null;
  let storePromise: Promise<number> | null = null;
  // The file could not be loaded at start: sync stays off for the run and the file is not touched.
  let storeUnavailable = false;
  // Turning on and off run one at a time, in call order.
  let lifecycle: Promise<unknown> = Promise.resolve();
  const statusListeners = new Set<() => void>();
  // The rows known to be in the backend, by id: a catch-up after the feed was down deletes here
  // only what was there and is gone. Each value is replaced when its row is seen again.
  let remoteRows = new Map<string, { type: string }>();
  let feedQueue: FeedChange[] = [];
  let feedDraining = false;
  // Bumped whenever the feed stops or starts: work of an older feed ends at its next turn.
  let feedGeneration = 0;

  const clipKind: SyncKind<SyncedClipboardEntry, ClipboardEntry> = {
    type: PINNED_CLIP,
    schema: SyncedClipboardEntrySchema,
    // The history looks ids up in its own index: a set of 100,000 ids per batch is what it saves.
    localIds: () => {
      const clipboard = deps.clipboardStore().getState();
      return { has: (id) => clipboard.getEntryById(id) !== undefined };
    },
    apply(records) {
      deps.clipboardStore().getState().addEntries(records.map(clipRequest));
    },
    remove(id) {
      const clipboard = deps.clipboardStore().getState();
      const entry = clipboard.getEntryById(id);
      if (entry) clipboard.deleteEntry(entry.timestamp);
    },
    holdWrites: () => deps.clipboardStore().getState().holdWrites(),
    toRecord: (entry) => entry,
    texts: {
      invalidMerge: 'clipboard item',
      invalidFeed: 'clipboard item',
      exists: 'clipboard entry',
      existsMany: 'clipboard entries',
      applied: '[SYNC] Applied synced pinned item: ',
      appliedMany: 'synced pinned items',
      disabled: '[SYNC] Sync disabled, skipping',
      syncing: '[SYNC] Syncing pinned item: ',
      noUser: '[SYNC] Cannot sync pinned item: user not authenticated',
      noDevice: '[SYNC] Cannot sync pinned item: device ID not initialized',
      failed: '[SYNC] Failed to sync pinned item:',
      error: '[SYNC] Error syncing pinned item:',
      done: '[SYNC] Successfully synced pinned item: ',
    },
  };

  const promptKind: SyncKind<SyncedPromptEntry, PromptEntry> = {
    type: AI_PROMPT,
    schema: SyncedPromptEntrySchema,
    localIds: () => new Set(deps.promptsStore().getState().prompts.map((prompt) => prompt.id)),
    apply(records) {
      deps.promptsStore().getState().addPrompts(
        records.map((record) => ({ description: record.description, content: record.content, id: record.id, metadata: { isSynced: true } })),
      );
    },
    remove: (id) => deps.promptsStore().getState().deletePrompt(id),
    holdWrites: () => () => undefined,
    toRecord: promptRecord,
    texts: {
      invalidMerge: 'prompt item',
      invalidFeed: 'prompt item',
      exists: 'prompt',
      existsMany: 'prompts',
      applied: '[SYNC] Applied synced prompt: ',
      appliedMany: 'synced prompts',
      disabled: '[SYNC] Sync disabled, skipping prompt sync',
      syncing: '[SYNC] Syncing AI prompt: ',
      noUser: '[SYNC] Cannot sync prompt: user not authenticated',
      noDevice: '[SYNC] Cannot sync prompt: device ID not initialized',
      failed: '[SYNC] Failed to sync prompt:',
      error: '[SYNC] Error syncing prompt:',
      done: '[SYNC] Successfully synced prompt: ',
    },
  };

  const KINDS: ReadonlyMap<string, AnyKind> = new Map<string, AnyKind>([
    [clipKind.type, clipKind],
    [promptKind.type, promptKind],
  ]);

  function inTurn<T>(operation: () => Promise<T>): Promise<T> {
    const run = lifecycle.then(operation, operation);
    lifecycle = run.catch(() => undefined);
    return run;
  }

  function syncStore(): Promise<number> {
    storePromise ??= invoke<number>('plugin:store|load', { path: SYNC_STORE_FILE });
    return storePromise;
  }

  async function readKey(key: string): Promise<unknown> {
    const rid = await syncStore();
    const [value] = await invoke<[unknown, boolean]>('plugin:store|get', { rid, key });
    return value;
  }

  async function saveStatus(): Promise<void> {
    const rid = await syncStore();
    await invoke('plugin:store|set', { rid, key: 'syncEnabled', value: status.enabled });
    await invoke('plugin:store|set', { rid, key: 'lastSyncAt', value: status.lastSyncAt });
    await invoke('plugin:store|save', { rid });
  }

  function statusChanged(): void {
    for (const listener of statusListeners) {
      try {
        listener();
      } catch (error) {
        logger.error('[SYNC] Status listener failed:', errorOf(error).message);
      }
    }
  }

  /** A sync call's outcome: a failure is shown until a later call succeeds. */
  function setError(error: string | null): void {
    if (status.error === error) return;
    status.error = error;
    statusChanged();
  }

  // ---- incoming rows ----

  function clipRequest(record: SyncedClipboardEntry): AddEntryRequest {
    return {
      content: record.content,
      contentType: record.contentType,
      metadata: { ...record.metadata, isSynced: true },
      // A mask set on another device stays: this device's own masking may add one, never remove it.
      options: { id: record.id, pinned: true, obscured: record.obscured === true },
    };
  }

  /**
   * The row's record, checked, or null when it is not taken (logged; only the row's id and
   * sizes are named, never its text). Throws for content that is no JSON.
   */
  function prepareRow(row: SyncedItem, source: Source): Prepared | null {
    const kind = KINDS.get(row.type);
    if (!kind) return null;
    if (typeof row.content === 'string' && row.content.length > maxRowChars) {
      logger.warn(
        `[SYNC] Skipping synced row ${row.id}: its content of ${row.content.length} characters passes the bound of ${maxRowChars}`,
      );
      return null;
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(row.content);
    } catch {
      // The parser's message quotes the text; the row's id is enough to find it.
      throw new NotJsonError(`content of row ${row.id} is no JSON`);
    }
    const result = validateRecord(kind.schema, parsed);
    if (result.success) return { kind, record: result.data as { id: string } };
    if (source === 'merge') logger.warn(`[SYNC] Skipping invalid ${kind.texts.invalidMerge} ${row.id}: ${result.message}`);
    else logger.error(`[SYNC] Invalid ${kind.texts.invalidFeed} schema: ${result.message}`);
    return null;
  }

  /**
   * Adds the records not held here, one store change per kind. The existence checks and the adds
   * run with no wait between them, so a record is never added twice. Answers how many were new.
   */
  function applyBatch(batch: readonly Prepared[]): number {
    let applied = 0;
    for (const kind of KINDS.values()) {
      const records = batch.filter((prepared) => prepared.kind === kind).map((prepared) => prepared.record);
      if (records.length === 0) continue;
      const held = kind.localIds();
      const taken = new Set<string>();
      const fresh: { id: string }[] = [];
      const skipped: string[] = [];
      for (const record of records) {
        if (held.has(record.id) || taken.has(record.id)) {
          skipped.push(record.id);
          continue;
        }
        taken.add(record.id);
        fresh.push(record);
      }
      // A line a record for a few; one line for a batch of a large account (each line costs a
      // call to the host, and 100,000 of them would keep the page busy for many seconds).
      if (skipped.length > LISTED_RECORDS) logger.debug(`[SYNC] Skipping ${skipped.length} ${kind.texts.existsMany} - already exist locally`);
      else for (const id of skipped) logger.debug(`[SYNC] Skipping ${kind.texts.exists} ${id} - already exists locally`);
      if (fresh.length === 0) continue;
      try {
        kind.apply(fresh);
        if (fresh.length > LISTED_RECORDS) logger.info(`[SYNC] Applied ${fresh.length} ${kind.texts.appliedMany}`);
        else for (const record of fresh) logger.info(`${kind.texts.applied}${record.id}`);
        applied += fresh.length;
      } catch (error) {
        logger.error('[SYNC] Error processing sync item:', errorOf(error).message);
      }
    }
    return applied;
  }

  /**
   * Applies prepared records in pieces sized to keep each piece near a slice of the page's time, letting the
   * page run between them; the stores write once, at the end. Each piece checks and adds with no
   * wait between, so a record the feed adds meanwhile is not added twice.
   */
  async function applyInPieces(prepared: readonly Prepared[], isCurrent: () => boolean): Promise<void> {
    const kinds = [...KINDS.values()];
    const releases = kinds.map((kind) => kind.holdWrites());
    try {
      // At most about `MAX_PIECES` pieces: each piece copies the history's list once and the
      // shown view draws it again, so many more would make the cost grow with the square of the
      // rows; fewer would make each piece longer.
      const minPiece = Math.max(FIRST_PIECE_RECORDS, Math.ceil(prepared.length / MAX_PIECES));
      if (!isCurrent()) return;
      await forEachPiece(prepared, (piece) => void applyBatch(piece), {
        firstPiece: FIRST_PIECE_RECORDS,
        minPiece,
        proceed: isCurrent,
      });
    } finally {
      for (const release of releases) release();
    }
  }

  /** Prepares rows a slice at a time, letting the page run between slices. */
  async function prepareRows(rows: readonly SyncedItem[], into: Prepared[], isCurrent: () => boolean): Promise<void> {
    await forEachSliced(
      rows,
      (row) => {
        try {
          const prepared = prepareRow(row, 'merge');
          if (prepared) into.push(prepared);
        } catch (error) {
          logger.error('[SYNC] Error processing sync item:', errorOf(error).message);
        }
      },
      { proceed: isCurrent },
    );
  }

  /**
   * Every row of the user, a page at a time (one answer of all rows of a large account would be
   * parsed in one piece and keep the page busy for seconds). Answers null after a failure.
   */
  async function fetchRows(current: SupabaseClient, userId: string, onPage: (rows: SyncedItem[]) => Promise<void>): Promise<number | null> {
    let total = 0;
    for (let from = 0; ; from += pageRows) {
      const { data, error } = await current
        .from(SYNCED_ITEMS_TABLE)
        .select('*')
        .eq('user_id', userId)
        .order('id')
        .range(from, from + pageRows - 1);
      if (error) {
        logger.error('[SYNC] Failed to fetch remote items:', backendErrorText(error));
        return null;
      }
      const rows = (data ?? []) as SyncedItem[];
      total += rows.length;
      await onPage(rows);
      if (rows.length < pageRows) return total;
    }
  }

  function knowRow(row: Partial<SyncedItem>): void {
    if (typeof row.id === 'string' && typeof row.type === 'string' && KINDS.has(row.type)) {
      remoteRows.set(row.id, { type: row.type });
    }
  }

  function handleDeleteSync(old: Partial<SyncedItem>): void {
    const id = typeof old.id === 'string' ? old.id : '';
    logger.debug(`[SYNC] Processing delete sync: ${id}`);
    // The service sends only the primary key of a deleted row, so the type is mostly unknown:
    // then the record of that id of every kind goes (their ids are UUIDs and do not meet).
    const type = old.type ?? remoteRows.get(id)?.type ?? null;
    if (id) {
      for (const kind of KINDS.values()) if (type === null || type === '' || type === kind.type) kind.remove(id);
      remoteRows.delete(id);
    }
    logger.info(`[SYNC] Applied delete sync: ${id}`);
  }

  /** Applies the changes that arrived, in order; rows in between deletions go in as one batch. */
  async function drainFeed(): Promise<void> {
    if (feedDraining) return;
    feedDraining = true;
    const generation = feedGeneration;
    // A burst of rows is written once when it ends, and at least every `FEED_WRITE_HOLD_MS` while
    // it lasts: each write of a large history is tens of megabytes.
    const kinds = [...KINDS.values()];
    let releases = kinds.map((kind) => kind.holdWrites());
    let heldSince = performance.now();
    try {
      while (generation === feedGeneration) {
        if (feedQueue.length === 0) {
          // The rows of a burst come a few at a time: a short quiet first keeps its write for its end.
          await new Promise((resolve) => setTimeout(resolve, FEED_QUIET_MS));
          if (feedQueue.length === 0) break;
          continue;
        }
        if (performance.now() - heldSince > FEED_WRITE_HOLD_MS) {
          for (const release of releases) release();
          releases = kinds.map((kind) => kind.holdWrites());
          heldSince = performance.now();
        }
        const changes = feedQueue;
        feedQueue = [];
        let pending: Prepared[] = [];
        let touched = false;
        const flush = () => {
          if (pending.length > 0 && applyBatch(pending) > 0) touched = true;
          pending = [];
        };
        const finished = await forEachSliced(
          changes,
          (change) => {
            if ('deleted' in change) {
              flush();
              handleDeleteSync(change.deleted);
              return;
            }
            const { row } = change;
            logger.debug(`[SYNC] Processing incoming sync: ${row.id}`);
            try {
              knowRow(row);
              const prepared = prepareRow(row, 'feed');
              if (prepared) pending.push(prepared);
              else if (!KINDS.has(row.type)) touched = true;
            } catch (error) {
              logger.error('[SYNC] Failed to process incoming sync:', errorOf(error).message);
            }
          },
          { proceed: () => generation === feedGeneration },
        );
        if (!finished) return;
        flush();
        if (!touched) continue;
        status.lastSyncAt = now();
        try {
          await saveStatus();
        } catch (error) {
          logger.error('[SYNC] Failed to process incoming sync:', errorOf(error).message);
        }
        statusChanged();
      }
    } finally {
      for (const release of releases) release();
      feedDraining = false;
      // Changes that came in while an old feed's work was ending belong to the new one.
      if (feedQueue.length > 0 && generation !== feedGeneration) void drainFeed();
    }
  }

  function queueChange(change: FeedChange): void {
    feedQueue.push(change);
    // Rows arrive one message at a time: they are gathered until the page's next turn.
    if (feedQueue.length === 1 && !feedDraining) setTimeout(() => void drainFeed(), 0);
  }

  function handleRealtimeChange(payload: RealtimePostgresChangesPayload<Record<string, unknown>>): void {
    logger.debug(`[SYNC] Received realtime update: ${payload.eventType}`);
    const next = payload.new as Partial<SyncedItem> | undefined;
    if (next && next.device_id !== undefined && next.device_id === deviceId) {
      logger.debug('[SYNC] Ignoring change from same device');
      return;
    }
    if (payload.eventType === 'INSERT' || payload.eventType === 'UPDATE') {
      queueChange({ row: next as SyncedItem });
    } else if (payload.eventType === 'DELETE') {
      queueChange({ deleted: (payload.old ?? {}) as Partial<SyncedItem> });
    }
  }

  // ---- the steps of turning on ----

  async function registerDevice(): Promise<void> {
    const current = client();
    if (!current || !deviceId) return;
    try {
      const userId = await userIdOf();
      if (!userId) {
        logger.error('[SYNC] Cannot register device: user not authenticated');
        return;
      }
      const platform = await invoke<string>('plugin:os|platform');
      const hostname = await invoke<string>('plugin:os|hostname');
      const { error } = await current.from(DEVICES_TABLE).upsert(
        {
          device_id: deviceId,
          user_id: userId,
          name: `${hostname} (${platform})`,
          platform,
          last_sync_at: new Date(now()).toISOString(),
        },
        { onConflict: 'device_id' },
      );
      if (error) logger.error('[SYNC] Failed to register device:', backendErrorText(error));
      else logger.info('[SYNC] Device registered successfully');
    } catch (error) {
      logger.error('[SYNC] Error registering device:', errorOf(error).message);
    }
  }

  /**
   * Fetches every row and adds the records that are missing here. After the feed was down
   * (`catchUp`), the rows known to have been in the backend that are gone are deleted here too.
   */
  async function mergeRows(catchUp: boolean): Promise<void> {
    const current = client();
    if (!current) return;
    try {
      const userId = await userIdOf();
      if (!userId) {
        logger.error('[SYNC] Cannot perform initial sync: user not authenticated');
        return;
      }
      const generation = feedGeneration;
      const isCurrent = () => !catchUp || generation === feedGeneration;
      logger.info(catchUp ? '[SYNC] Fetching what changed while the feed was down' : '[SYNC] Performing initial sync');
      const known = new Map(remoteRows);
      const seen = new Map<string, { type: string }>();
      const prepared: Prepared[] = [];
      const total = await fetchRows(current, userId, async (rows) => {
        for (const row of rows) {
          if (typeof row.type === 'string' && KINDS.has(row.type)) seen.set(row.id, { type: row.type });
        }
        await prepareRows(rows, prepared, isCurrent);
      });
      if (total === null || !isCurrent()) return;
      if (total === 0 && !catchUp) {
        remoteRows = seen;
        logger.info('[SYNC] No remote items to sync');
        return;
      }
      logger.info(`[SYNC] Fetched ${total} remote items`);
      await applyInPieces(prepared, isCurrent);
      if (!isCurrent()) return;
      if (catchUp) {
        for (const [id, row] of known) {
          // A row the feed brought back meanwhile has a new entry in `remoteRows`.
          if (!seen.has(id) && remoteRows.get(id) === row) handleDeleteSync({ id, type: row.type });
        }
        for (const [id, row] of seen) remoteRows.set(id, row);
      } else {
        remoteRows = seen;
      }
      logger.info(catchUp ? '[SYNC] Catch-up completed' : '[SYNC] Initial sync completed');
    } catch (error) {
      logger.error('[SYNC] Initial sync error:', errorOf(error).message);
    }
  }

  async function stopRealtimeSync(): Promise<void> {
    const channel = subscription;
    if (!channel) return;
    subscription = null;
    feedGeneration += 1;
    feedQueue = [];
    // The client hands back the running channel for a name it still holds, so the next start
    // waits until this one is gone.
    try {
      await (client()?.removeChannel(channel) ?? channel.unsubscribe());
    } catch (error) {
      logger.error('[SYNC] Failed to stop realtime subscription:', errorOf(error).message);
    }
    logger.info('[SYNC] Realtime subscription stopped');
  }

  async function startRealtimeSync(): Promise<void> {
    const current = client();
    if (!current) return;
    try {
      const userId = await userIdOf();
      if (!userId) {
        logger.error('[SYNC] Cannot start realtime sync: user not authenticated');
        return;
      }
      await stopRealtimeSync();
      logger.info('[SYNC] Starting realtime subscription');
      feedGeneration += 1;
      const generation = feedGeneration;
      // After an error, a time-out or a close the client joins again by itself; what changed
      // meanwhile never comes over the feed, so it is fetched once the channel is back.
      let interrupted = false;
      subscription = current
        .channel(REALTIME_CHANNEL)
        .on(
          'postgres_changes',
          { event: '*', schema: 'public', table: SYNCED_ITEMS_TABLE, filter: `user_id=eq.${userId}` },
          handleRealtimeChange,
        )
        .subscribe((state) => {
          logger.info(`[SYNC] Realtime subscription status: ${state}`);
          if (generation !== feedGeneration) return;
          if (INTERRUPTED.has(state)) interrupted = true;
          else if (state === 'SUBSCRIBED' && interrupted) {
            interrupted = false;
            void mergeRows(true);
          }
        });
    } catch (error) {
      logger.error('[SYNC] Failed to start realtime subscription:', errorOf(error).message);
    }
  }

  async function runEnable(): Promise<void> {
    logger.info('[SYNC] Enabling sync');
    if (storeUnavailable) throw new Error(SYNC_FILE_UNAVAILABLE);
    const current = client();
    // The client is loaded for a kept session or a sign-in: none loaded means nobody signed in.
    if (!current) throw new Error(isBackendConfigured() ? NOT_AUTHENTICATED : NOT_CONFIGURED);
    const { data } = await current.auth.getSession();
    if (!data.session) throw new Error(NOT_AUTHENTICATED);
    await registerDevice();
    await mergeRows(false);
    await startRealtimeSync();
    status.enabled = true;
    status.error = null;
    await saveStatus();
    logger.info('[SYNC] Sync enabled successfully');
  }

  async function runDisable(): Promise<void> {
    logger.info('[SYNC] Disabling sync');
    await stopRealtimeSync();
    status.enabled = false;
    if (!storeUnavailable) await saveStatus();
    logger.info('[SYNC] Sync disabled');
  }

  // ---- uploads ----

  /** Uploads a local record as its kind's row; never rejects, and a failure shows in the status. */
  async function upload(kind: AnyKind, local: { id: string }): Promise<void> {
    const { texts } = kind;
    if (!status.enabled) {
      logger.debug(texts.disabled);
      return;
    }
    const id = local.id;
    logger.debug(`${texts.syncing}${id}`);
    try {
      const current = client();
      if (!current) throw new Error(NOT_AVAILABLE);
      const userId = await userIdOf();
      if (!userId) {
        logger.error(texts.noUser);
        return;
      }
      if (!deviceId) {
        logger.error(texts.noDevice);
        return;
      }
      const content = JSON.stringify(kind.toRecord(local));
      // Every other device would refuse the row.
      if (content.length > maxRowChars) {
        throw new Error(`${id} is too large to sync (${content.length} characters, at most ${maxRowChars})`);
      }
      const { error } = await current
        .from(SYNCED_ITEMS_TABLE)
        .upsert({ id, user_id: userId, device_id: deviceId, type: kind.type, content }, { onConflict: 'id' });
      if (error) {
        logger.error(texts.failed, backendErrorText(error));
        throw new Error(backendErrorText(error));
      }
      remoteRows.set(id, { type: kind.type });
      logger.info(`${texts.done}${id}`);
      setError(null);
    } catch (error) {
      const message = errorOf(error).message;
      logger.error(texts.error, message);
      setError(message);
    }
  }

  return {
    async initialize(): Promise<void> {
      logger.info('[SYNC] Initializing sync manager');
      let stored: unknown;
      try {
        const existing = await readKey('deviceId');
        if (typeof existing === 'string' && existing !== '') {
          deviceId = existing;
        } else {
          const created = crypto.randomUUID();
          const rid = await syncStore();
          await invoke('plugin:store|set', { rid, key: 'deviceId', value: created });
          await invoke('plugin:store|save', { rid });
          deviceId = created;
          logger.info(`[SYNC] Created new device ID: ${created}`);
        }
        stored = await readKey('syncEnabled');
      } catch (error) {
        // Sync is optional: the program runs without it, and the file stays as it is for repair.
        storeUnavailable = true;
        logger.error(`[SYNC] Cannot load ${SYNC_STORE_FILE}; sync stays off for this run:`, errorOf(error).message);
        logger.info('[SYNC] Sync manager initialized');
        return;
      }
      if (stored === true) {
        try {
          await this.enableSync();
        } catch (error) {
          logger.warn('[SYNC] Failed to enable sync during initialization, disabling:', errorOf(error).message);
          try {
            await this.disableSync();
          } catch (disableError) {
            logger.error('[SYNC] Failed to disable sync:', errorOf(disableError).message);
          }
        }
      }
      logger.info('[SYNC] Sync manager initialized');
    },

    enableSync(): Promise<void> {
      return inTurn(runEnable);
    },

    disableSync(): Promise<void> {
      return inTurn(runDisable);
    },

    syncPinnedItem(entry: ClipboardEntry): Promise<void> {
      return upload(clipKind, entry);
    },

    syncPrompt(prompt: PromptEntry): Promise<void> {
      return upload(promptKind, prompt);
    },

    async deleteSyncedItem(itemId: string): Promise<void> {
      if (!status.enabled) return;
      logger.debug(`[SYNC] Deleting synced item: ${itemId}`);
      try {
        const current = client();
        if (!current) throw new Error(NOT_AVAILABLE);
        const { error } = await current.from(SYNCED_ITEMS_TABLE).delete().eq('id', itemId);
        if (error) {
          logger.error('[SYNC] Failed to delete synced item:', backendErrorText(error));
          throw new Error(backendErrorText(error));
        }
        remoteRows.delete(itemId);
        logger.info(`[SYNC] Successfully deleted synced item: ${itemId}`);
        setError(null);
      } catch (error) {
        const message = errorOf(error).message;
        logger.error('[SYNC] Error deleting synced item:', message);
        setError(message);
      }
    },

    /** Calls `listener` after the status changed outside turning on and off (a failure, a feed batch). */
    onStatusChange(listener: () => void): () => void {
      statusListeners.add(listener);
      return () => statusListeners.delete(listener);
    },

    getStatus(): SyncStatus {
      return { ...status };
    },

    /** This device's id, once `initialize` has read or made it. */
    getDeviceId(): string | null {
      return deviceId;
    },
  };
}

export type SyncManager = ReturnType<typeof createSyncManager>;

export const syncManager: SyncManager = createSyncManager({
  clipboardStore: () => sessionClipboardStore,
  promptsStore: () => promptsStore,
});

export default syncManager;
