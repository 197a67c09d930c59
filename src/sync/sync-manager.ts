// Cloud sync of pinned entries and prompts among the user's devices: the device row, the initial
// merge, uploads, deletions and the realtime feed of `synced_items`. A record that exists locally
// is never changed by sync; log lines carry ids and error texts, never a record's text or a token.
import type { RealtimeChannel, RealtimePostgresChangesPayload, SupabaseClient } from '@supabase/supabase-js';
import { sessionClipboardStore, type AddEntryRequest, type SessionClipboardStoreApi } from '../clipboard/store';
import type { ClipboardEntry } from '../clipboard/types';
import { invoke } from '../lib/bridge';
import { failureText } from '../lib/error-utils';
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
import { getSupabaseClient, getUserId } from './supabase-client';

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
}

type Source = 'merge' | 'feed';

/** The longest stretch the merge parses rows before it lets the page run. */
const MERGE_TURN_MS = 30;

/** A parsed, validated record ready to be added, or nothing to add. */
type Prepared =
  | { kind: 'clip'; record: SyncedClipboardEntry }
  | { kind: 'prompt'; record: SyncedPromptEntry }
  | { kind: 'none' };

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

export function createSyncManager(deps: SyncManagerDeps) {
  const client = deps.client ?? getSupabaseClient;
  const userIdOf = deps.userId ?? getUserId;
  const now = deps.now ?? Date.now;

  let status: SyncStatus = { enabled: false, syncing: false, lastSyncAt: null, error: null };
  let deviceId: string | null = null;
  let subscription: RealtimeChannel | null = null;
  let storePromise: Promise<number> | null = null;
  // The file could not be loaded at start: sync stays off for the run and the file is not touched.
  let storeUnavailable = false;
  // Turning on and off run one at a time, in call order.
  let lifecycle: Promise<unknown> = Promise.resolve();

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

  // ---- incoming rows ----

  function parseContent(row: SyncedItem): unknown {
    try {
      return JSON.parse(row.content);
    } catch {
      // The parser's message quotes the text; the row's id is enough to find it.
      throw new NotJsonError(`content of row ${row.id} is no JSON`);
    }
  }

  /** Parses and validates a row's record; throws for content that is no JSON. */
  function validate(row: SyncedItem, source: Source): Prepared {
    if (row.type !== PINNED_CLIP && row.type !== AI_PROMPT) return { kind: 'none' };
    const parsed = parseContent(row);
    if (row.type === PINNED_CLIP) {
      const result = validateRecord(SyncedClipboardEntrySchema, parsed);
      if (result.success) return { kind: 'clip', record: result.data };
      if (source === 'merge') logger.warn(`[SYNC] Skipping invalid clipboard item ${row.id}: ${result.message}`);
      else logger.error(`[SYNC] Invalid clipboard item schema: ${result.message}`);
      return { kind: 'none' };
    }
    const result = validateRecord(SyncedPromptEntrySchema, parsed);
    if (result.success) return { kind: 'prompt', record: result.data };
    if (source === 'merge') logger.warn(`[SYNC] Skipping invalid prompt item ${row.id}: ${result.message}`);
    else logger.error(`[SYNC] Invalid prompt item schema: ${result.message}`);
    return { kind: 'none' };
  }

  /** Whether the record is there already (logged); checked right before its add, with no wait between. */
  function existsLocally(prepared: Prepared): boolean {
    if (prepared.kind === 'clip') {
      if (!deps.clipboardStore().getState().getEntryById(prepared.record.id)) return false;
      logger.debug(`[SYNC] Skipping clipboard entry ${prepared.record.id} - already exists locally`);
      return true;
    }
    if (prepared.kind === 'prompt') {
      const id = prepared.record.id;
      if (!deps.promptsStore().getState().prompts.some((prompt) => prompt.id === id)) return false;
      logger.debug(`[SYNC] Skipping prompt ${id} - already exists locally`);
      return true;
    }
    return false;
  }

  function prepare(row: SyncedItem, source: Source): Prepared {
    const prepared = validate(row, source);
    return existsLocally(prepared) ? { kind: 'none' } : prepared;
  }

  function clipRequest(record: SyncedClipboardEntry): AddEntryRequest {
    return {
      content: record.content,
      contentType: record.contentType,
      metadata: { ...record.metadata, isSynced: true },
      // A mask set on another device stays: this device's own masking may add one, never remove it.
      options: { id: record.id, pinned: true, obscured: record.obscured === true },
    };
  }

  function addPrompt(record: SyncedPromptEntry): void {
    deps.promptsStore().getState().addPrompt(record.description, record.content, record.id, { isSynced: true });
    logger.info(`[SYNC] Applied synced prompt: ${record.id}`);
  }

  /** Applies one row of the feed: check and add with no wait between them. */
  function applyIncoming(row: SyncedItem): boolean {
    const prepared = prepare(row, 'feed');
    if (prepared.kind === 'clip') {
      deps.clipboardStore().getState().addEntries([clipRequest(prepared.record)]);
      logger.info(`[SYNC] Applied synced pinned item: ${prepared.record.id}`);
      return true;
    }
    if (prepared.kind === 'prompt') {
      addPrompt(prepared.record);
      return true;
    }
    return row.type !== PINNED_CLIP && row.type !== AI_PROMPT;
  }

  async function handleIncomingSync(row: SyncedItem): Promise<void> {
    logger.debug(`[SYNC] Processing incoming sync: ${row.id}`);
    try {
      if (!applyIncoming(row)) return;
      status.lastSyncAt = now();
      await saveStatus();
    } catch (error) {
      logger.error('[SYNC] Failed to process incoming sync:', errorOf(error).message);
    }
  }

  function handleDeleteSync(old: Partial<SyncedItem>): void {
    const id = typeof old.id === 'string' ? old.id : '';
    logger.debug(`[SYNC] Processing delete sync: ${id}`);
    // The service sends only the primary key of a deleted row, so the type is mostly unknown:
    // then the entry and the prompt with that id both go (their ids are UUIDs and do not meet).
    const type = old.type ?? null;
    if (id && (type === PINNED_CLIP || type === null || type === '')) {
      const clipboard = deps.clipboardStore().getState();
      const entry = clipboard.getEntryById(id);
      if (entry) clipboard.deleteEntry(entry.timestamp);
    }
    if (id && (type === AI_PROMPT || type === null || type === '')) deps.promptsStore().getState().deletePrompt(id);
    logger.info(`[SYNC] Applied delete sync: ${id}`);
  }

  function handleRealtimeChange(payload: RealtimePostgresChangesPayload<Record<string, unknown>>): void {
    logger.debug(`[SYNC] Received realtime update: ${payload.eventType}`);
    const next = payload.new as Partial<SyncedItem> | undefined;
    if (next && next.device_id !== undefined && next.device_id === deviceId) {
      logger.debug('[SYNC] Ignoring change from same device');
      return;
    }
    if (payload.eventType === 'INSERT' || payload.eventType === 'UPDATE') {
      void handleIncomingSync(next as SyncedItem);
    } else if (payload.eventType === 'DELETE') {
      handleDeleteSync((payload.old ?? {}) as Partial<SyncedItem>);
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

  async function performInitialSync(): Promise<void> {
    const current = client();
    if (!current) return;
    try {
      const userId = await userIdOf();
      if (!userId) {
        logger.error('[SYNC] Cannot perform initial sync: user not authenticated');
        return;
      }
      logger.info('[SYNC] Performing initial sync');
      const { data, error } = await current.from(SYNCED_ITEMS_TABLE).select('*').eq('user_id', userId);
      if (error) {
        logger.error('[SYNC] Failed to fetch remote items:', backendErrorText(error));
        return;
      }
      const rows = (data ?? []) as SyncedItem[];
      if (rows.length === 0) {
        logger.info('[SYNC] No remote items to sync');
        return;
      }
      logger.info(`[SYNC] Fetched ${rows.length} remote items`);
      // Parsing and validating large records takes a while: the page gets a turn every few rows.
      const valid: Prepared[] = [];
      let turnStarted = performance.now();
      for (const row of rows) {
        try {
          valid.push(validate(row, 'merge'));
        } catch (error) {
          logger.error('[SYNC] Error processing sync item:', errorOf(error).message);
        }
        if (performance.now() - turnStarted > MERGE_TURN_MS) {
          await new Promise((resolve) => setTimeout(resolve, 0));
          turnStarted = performance.now();
        }
      }
      // From here to the end nothing waits: the existence checks and the adds see one state, and
      // the clipboard records go into the history as one change (one write of the record).
      const clips: SyncedClipboardEntry[] = [];
      const queued = new Set<string>();
      for (const prepared of valid) {
        try {
          if (existsLocally(prepared)) continue;
          if (prepared.kind === 'prompt') addPrompt(prepared.record);
          else if (prepared.kind === 'clip' && !queued.has(prepared.record.id)) {
            queued.add(prepared.record.id);
            clips.push(prepared.record);
          }
        } catch (error) {
          logger.error('[SYNC] Error processing sync item:', errorOf(error).message);
        }
      }
      if (clips.length > 0) {
        try {
          deps.clipboardStore().getState().addEntries(clips.map(clipRequest));
          for (const record of clips) logger.info(`[SYNC] Applied synced pinned item: ${record.id}`);
        } catch (error) {
          logger.error('[SYNC] Error processing sync item:', errorOf(error).message);
        }
      }
      logger.info('[SYNC] Initial sync completed');
    } catch (error) {
      logger.error('[SYNC] Initial sync error:', errorOf(error).message);
    }
  }

  async function stopRealtimeSync(): Promise<void> {
    const channel = subscription;
    if (!channel) return;
    subscription = null;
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
      subscription = current
        .channel(REALTIME_CHANNEL)
        .on(
          'postgres_changes',
          { event: '*', schema: 'public', table: SYNCED_ITEMS_TABLE, filter: `user_id=eq.${userId}` },
          handleRealtimeChange,
        )
        .subscribe((state) => logger.info(`[SYNC] Realtime subscription status: ${state}`));
    } catch (error) {
      logger.error('[SYNC] Failed to start realtime subscription:', errorOf(error).message);
    }
  }

  async function runEnable(): Promise<void> {
    logger.info('[SYNC] Enabling sync');
    if (storeUnavailable) throw new Error(SYNC_FILE_UNAVAILABLE);
    const current = client();
    if (!current) throw new Error(NOT_CONFIGURED);
    const { data } = await current.auth.getSession();
    if (!data.session) throw new Error(NOT_AUTHENTICATED);
    await registerDevice();
    await performInitialSync();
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

  async function upload(
    id: string,
    type: typeof PINNED_CLIP | typeof AI_PROMPT,
    content: string,
    texts: { failed: string; error: string; done: string; noUser: string; noDevice: string },
  ): Promise<void> {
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
      const { error } = await current
        .from(SYNCED_ITEMS_TABLE)
        .upsert({ id, user_id: userId, device_id: deviceId, type, content }, { onConflict: 'id' });
      if (error) {
        logger.error(texts.failed, backendErrorText(error));
        throw new Error(backendErrorText(error));
      }
      logger.info(`${texts.done}${id}`);
    } catch (error) {
      logger.error(texts.error, errorOf(error).message);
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

    async syncPinnedItem(entry: ClipboardEntry): Promise<void> {
      if (!status.enabled) {
        logger.debug('[SYNC] Sync disabled, skipping');
        return;
      }
      logger.debug(`[SYNC] Syncing pinned item: ${entry.id}`);
      await upload(entry.id, PINNED_CLIP, JSON.stringify(entry), {
        noUser: '[SYNC] Cannot sync pinned item: user not authenticated',
        noDevice: '[SYNC] Cannot sync pinned item: device ID not initialized',
        failed: '[SYNC] Failed to sync pinned item:',
        error: '[SYNC] Error syncing pinned item:',
        done: '[SYNC] Successfully synced pinned item: ',
      });
    },

    async syncPrompt(prompt: PromptEntry): Promise<void> {
      if (!status.enabled) {
        logger.debug('[SYNC] Sync disabled, skipping prompt sync');
        return;
      }
      logger.debug(`[SYNC] Syncing AI prompt: ${prompt.id}`);
      await upload(prompt.id, AI_PROMPT, JSON.stringify(promptRecord(prompt)), {
        noUser: '[SYNC] Cannot sync prompt: user not authenticated',
        noDevice: '[SYNC] Cannot sync prompt: device ID not initialized',
        failed: '[SYNC] Failed to sync prompt:',
        error: '[SYNC] Error syncing prompt:',
        done: '[SYNC] Successfully synced prompt: ',
      });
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
        logger.info(`[SYNC] Successfully deleted synced item: ${itemId}`);
      } catch (error) {
        logger.error('[SYNC] Error deleting synced item:', errorOf(error).message);
      }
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
