// The realtime feed of `synced_items`: changes of other devices gathered as they come and applied
// in arrival order, a burst at a time; after the channel was down, what changed meanwhile is fetched.
// Each feed that is opened is stopped once; work of a stopped feed ends at its next turn.
import type { RealtimePostgresChangesPayload, SupabaseClient } from '@supabase/supabase-js';
import { forEachSliced } from '../lib/time-slicer';
import { logger } from '../logger';
import type { SyncedItem } from './schemas';
import { errorOf, saveStatus, statusChanged, SYNCED_ITEMS_TABLE, type SyncContext } from './sync-context';
import { holdAllWrites } from './sync-kinds';
import { mergeRows } from './sync-merge';
import { applyBatch, knowRow, prepareRow, removeRow, type Prepared } from './sync-rows';

export const REALTIME_CHANNEL = 'synced_items_changes';

/** The longest the feed keeps the stores from writing while rows keep coming. */
const FEED_WRITE_HOLD_MS = 2000;
/** How long the feed waits for more rows before a burst counts as ended. */
const FEED_QUIET_MS = 100;

/** Statuses of the channel after which changes may have been missed. */
const INTERRUPTED = new Set(['CHANNEL_ERROR', 'TIMED_OUT', 'CLOSED']);

/** A change of the feed, kept in arrival order until its batch is applied. */
type FeedChange = { row: SyncedItem } | { deleted: Partial<SyncedItem> };

export interface RealtimeFeed {
  stop(): Promise<void>;
}

/**
 * The stores' writes held while a burst lasts: a burst is written once when it ends, and at least
 * every `FEED_WRITE_HOLD_MS` while it lasts (each write of a large history is tens of megabytes).
 */
function burstHold(context: SyncContext) {
  let release = holdAllWrites(context.kinds);
  let since = performance.now();
  return {
    renewWhenOld(): void {
      if (performance.now() - since <= FEED_WRITE_HOLD_MS) return;
      release();
      release = holdAllWrites(context.kinds);
      since = performance.now();
    },
    release: () => release(),
  };
}

/**
 * Applies a batch of the feed's changes in order, rows in between deletions as one batch. Answers
 * whether anything changed here, or null when the feed stopped meanwhile.
 */
async function applyChanges(context: SyncContext, changes: readonly FeedChange[], isLive: () => boolean): Promise<boolean | null> {
  let pending: Prepared[] = [];
  let touched = false;
  const flush = () => {
    if (pending.length > 0 && applyBatch(context, pending) > 0) touched = true;
    pending = [];
  };
  const finished = await forEachSliced(
    changes,
    (change) => {
      if ('deleted' in change) {
        flush();
        removeRow(context, change.deleted);
        return;
      }
      const { row } = change;
      logger.debug(`[SYNC] Processing incoming sync: ${row.id}`);
      try {
        knowRow(context, row);
        const prepared = prepareRow(context, row, 'feed');
        if (prepared) pending.push(prepared);
        else if (!context.kinds.byType.has(row.type)) touched = true;
      } catch (error) {
        logger.error('[SYNC] Failed to process incoming sync:', errorOf(error).message);
      }
    },
    { proceed: isLive },
  );
  if (!finished) return null;
  flush();
  return touched;
}

export function openFeed(context: SyncContext, current: SupabaseClient, userId: string): RealtimeFeed {
  let live = true;
  const isLive = () => live;
  let queue: FeedChange[] = [];
  let draining = false;

  async function noteSynced(): Promise<void> {
    context.status.lastSyncAt = context.now();
    try {
      await saveStatus(context);
    } catch (error) {
      logger.error('[SYNC] Failed to process incoming sync:', errorOf(error).message);
    }
    statusChanged(context);
  }

  async function drain(): Promise<void> {
    if (draining) return;
    draining = true;
    const hold = burstHold(context);
    try {
      while (live) {
        if (queue.length === 0) {
          // The rows of a burst come a few at a time: a short quiet first keeps its write for its end.
          await new Promise((resolve) => setTimeout(resolve, FEED_QUIET_MS));
          if (queue.length === 0) break;
          continue;
        }
        hold.renewWhenOld();
        const changes = queue;
        queue = [];
        const touched = await applyChanges(context, changes, isLive);
        if (touched === null) return;
        if (touched) await noteSynced();
      }
    } finally {
      hold.release();
      draining = false;
    }
  }

  function queueChange(change: FeedChange): void {
    if (!live) return;
    queue.push(change);
    // Rows arrive one message at a time: they are gathered until the page's next turn.
    if (queue.length === 1 && !draining) setTimeout(() => void drain(), 0);
  }

  function onChange(payload: RealtimePostgresChangesPayload<Record<string, unknown>>): void {
    logger.debug(`[SYNC] Received realtime update: ${payload.eventType}`);
    const next = payload.new as Partial<SyncedItem> | undefined;
    if (next && next.device_id !== undefined && next.device_id === context.deviceId) {
      logger.debug('[SYNC] Ignoring change from same device');
      return;
    }
    if (payload.eventType === 'INSERT' || payload.eventType === 'UPDATE') queueChange({ row: next as SyncedItem });
    else if (payload.eventType === 'DELETE') queueChange({ deleted: (payload.old ?? {}) as Partial<SyncedItem> });
  }

  // After an error, a time-out or a close the client joins again by itself; what changed meanwhile
  // never comes over the feed, so it is fetched once the channel is back.
  let interrupted = false;
  const channel = current
    .channel(REALTIME_CHANNEL)
    .on('postgres_changes', { event: '*', schema: 'public', table: SYNCED_ITEMS_TABLE, filter: `user_id=eq.${userId}` }, onChange)
    .subscribe((state) => {
      logger.info(`[SYNC] Realtime subscription status: ${state}`);
      if (!live) return;
      if (INTERRUPTED.has(state)) interrupted = true;
      else if (state === 'SUBSCRIBED' && interrupted) {
        interrupted = false;
        void mergeRows(context, true, isLive);
      }
    });

  return {
    async stop() {
      live = false;
      queue = [];
      // The client hands back the running channel for a name it still holds, so the next start
      // waits until this one is gone.
      try {
        await (context.client()?.removeChannel(channel) ?? channel.unsubscribe());
      } catch (error) {
        logger.error('[SYNC] Failed to stop realtime subscription:', errorOf(error).message);
      }
      logger.info('[SYNC] Realtime subscription stopped');
    },
  };
}
