// Cloud sync of pinned entries and prompts among the user's devices: turning it on and off, the
// device row, and the calls the page makes. The kinds, the merge, the feed and the uploads live in
// modules of their own over one shared context. A record that exists locally is never changed by
// sync; log lines carry ids and error texts, never a record's text or a token.
import { invoke } from '../lib/bridge';
import { logger } from '../logger';
import { sessionClipboardStore } from '../clipboard/store';
import type { ClipboardEntry } from '../clipboard/types';
import { promptsStore } from '../prompts/prompts-store';
import type { PromptEntry } from '../prompts/types';
import { getSupabaseClient, getUserId, isBackendConfigured } from './supabase-client';
import {
  backendErrorText,
  createSyncContext,
  errorOf,
  readSyncKey,
  saveStatus,
  SYNC_STORE_FILE,
  writeSyncKeys,
  type SyncContext,
  type SyncManagerDeps,
  type SyncStatus,
} from './sync-context';
import { openFeed, type RealtimeFeed } from './sync-feed';
import { mergeRows } from './sync-merge';
import { loadRecordSchemas } from './sync-rows';
import { deleteRow, upload } from './sync-uploads';

export { FETCH_PAGE_ROWS, MAX_ROW_CONTENT_CHARS, SYNC_STORE_FILE, SYNCED_ITEMS_TABLE } from './sync-context';
export type { SyncManagerDeps, SyncStatus } from './sync-context';
export { AI_PROMPT, PINNED_CLIP } from './sync-kinds';
export { REALTIME_CHANNEL } from './sync-feed';
export { NOT_AVAILABLE } from './sync-uploads';

export const DEVICES_TABLE = 'devices';
export const NOT_CONFIGURED = 'Supabase not configured';
export const NOT_AUTHENTICATED = 'User not authenticated';
export const SYNC_FILE_UNAVAILABLE = 'Sync settings could not be loaded';

async function registerDevice(context: SyncContext): Promise<void> {
  const current = context.client();
  if (!current || !context.deviceId) return;
  try {
    const userId = await context.userId();
    if (!userId) {
      logger.error('[SYNC] Cannot register device: user not authenticated');
      return;
    }
    const platform = await invoke<string>('plugin:os|platform');
    const hostname = await invoke<string>('plugin:os|hostname');
    const { error } = await current.from(DEVICES_TABLE).upsert(
      {
        device_id: context.deviceId,
        user_id: userId,
        name: `${hostname} (${platform})`,
        platform,
        last_sync_at: new Date(context.now()).toISOString(),
      },
      { onConflict: 'device_id' },
    );
    if (error) logger.error('[SYNC] Failed to register device:', backendErrorText(error));
    else logger.info('[SYNC] Device registered successfully');
  } catch (error) {
    logger.error('[SYNC] Error registering device:', errorOf(error).message);
  }
}

/** Reads this device's id from sync.json, or makes and stores one. Throws when the file cannot be used. */
async function loadDeviceId(context: SyncContext): Promise<string> {
  const existing = await readSyncKey(context, 'deviceId');
  if (typeof existing === 'string' && existing !== '') return existing;
  const created = crypto.randomUUID();
  await writeSyncKeys(context, { deviceId: created });
  logger.info(`[SYNC] Created new device ID: ${created}`);
  return created;
}

/** A stored time of the last sync, or null for none or a value that is no time. */
function storedTime(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;
}

/**
 * This device's id, whether sync was on at the last run and when it last synced, from sync.json;
 * null when the file cannot be used (sync is optional: the program runs without it, and the file
 * stays as it is for repair).
 */
async function readStart(
  context: SyncContext,
): Promise<{ deviceId: string; enabled: boolean; lastSyncAt: number | null } | null> {
  try {
    const deviceId = await loadDeviceId(context);
    return {
      deviceId,
      enabled: (await readSyncKey(context, 'syncEnabled')) === true,
      lastSyncAt: storedTime(await readSyncKey(context, 'lastSyncAt')),
    };
  } catch (error) {
    logger.error(`[SYNC] Cannot load ${SYNC_STORE_FILE}; sync stays off for this run:`, errorOf(error).message);
    return null;
  }
}

export function createSyncManager(deps: SyncManagerDeps) {
  const context = createSyncContext(deps, { client: getSupabaseClient, userId: getUserId });
  const { status } = context;
  let feed: RealtimeFeed | null = null;
  // The file could not be loaded at start: sync stays off for the run and the file is not touched.
  let storeUnavailable = false;
  // Turning on and off run one at a time, in call order.
  let lifecycle: Promise<unknown> = Promise.resolve();

  function inTurn<T>(operation: () => Promise<T>): Promise<T> {
    const run = lifecycle.then(operation, operation);
    lifecycle = run.catch(() => undefined);
    return run;
  }

  async function stopFeed(): Promise<void> {
    const running = feed;
    feed = null;
    await running?.stop();
  }

  async function startFeed(): Promise<void> {
    const current = context.client();
    if (!current) return;
    try {
      const userId = await context.userId();
      if (!userId) {
        logger.error('[SYNC] Cannot start realtime sync: user not authenticated');
        return;
      }
      await stopFeed();
      logger.info('[SYNC] Starting realtime subscription');
      feed = openFeed(context, current, userId);
    } catch (error) {
      logger.error('[SYNC] Failed to start realtime subscription:', errorOf(error).message);
    }
  }

  async function runEnable(): Promise<void> {
    logger.info('[SYNC] Enabling sync');
    if (storeUnavailable) throw new Error(SYNC_FILE_UNAVAILABLE);
    const current = context.client();
    // The client is loaded for a kept session or a sign-in: none loaded means nobody signed in.
    if (!current) throw new Error(isBackendConfigured() ? NOT_AUTHENTICATED : NOT_CONFIGURED);
    const { data } = await current.auth.getSession();
    if (!data.session) throw new Error(NOT_AUTHENTICATED);
    // A kept session the backend no longer knows has no user: the device, the merge and the feed
    // would each stop, and sync would show as on with nothing running.
    if (!(await context.userId())) throw new Error(NOT_AUTHENTICATED);
    await loadRecordSchemas();
    await registerDevice(context);
    await mergeRows(context, false);
    await startFeed();
    status.enabled = true;
    status.error = null;
    await saveStatus(context);
    logger.info('[SYNC] Sync enabled successfully');
  }

  async function runDisable(): Promise<void> {
    logger.info('[SYNC] Disabling sync');
    await stopFeed();
    status.enabled = false;
    if (!storeUnavailable) await saveStatus(context);
    logger.info('[SYNC] Sync disabled');
  }

  return {
    async initialize(): Promise<void> {
      logger.info('[SYNC] Initializing sync manager');
      const start = await readStart(context);
      if (start) {
        context.deviceId = start.deviceId;
        // The time of the last sync is kept across runs, so the status row tells it after a restart.
        status.lastSyncAt = start.lastSyncAt;
      } else storeUnavailable = true;
      if (start?.enabled) {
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
      return upload(context, context.kinds.clip, entry);
    },

    syncPrompt(prompt: PromptEntry): Promise<void> {
      return upload(context, context.kinds.prompt, prompt);
    },

    deleteSyncedItem(itemId: string): Promise<void> {
      return deleteRow(context, itemId);
    },

    /** Calls `listener` after the status changed outside turning on and off (a failure, a feed batch). */
    onStatusChange(listener: () => void): () => void {
      context.statusListeners.add(listener);
      return () => context.statusListeners.delete(listener);
    },

    getStatus(): SyncStatus {
      return { ...status };
    },

    /** This device's id, once `initialize` has read or made it. */
    getDeviceId(): string | null {
      return context.deviceId;
    },
  };
}

export type SyncManager = ReturnType<typeof createSyncManager>;

export const syncManager: SyncManager = createSyncManager({
  clipboardStore: () => sessionClipboardStore,
  promptsStore: () => promptsStore,
});

export default syncManager;
