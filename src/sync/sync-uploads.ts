// What goes up: a local record as its kind's row, and the deletion of a row. Neither rejects; a
// failure is logged and shows in the status until a later call succeeds.
import { logger } from '../logger';
import { backendErrorText, errorOf, setError, SYNCED_ITEMS_TABLE, type SyncContext } from './sync-context';
import type { AnyKind } from './sync-kinds';

export const NOT_AVAILABLE = 'Supabase not available';

/** Runs a sync call: its success clears the status's error, its failure is logged with `error` and shown. */
async function shown(context: SyncContext, call: () => Promise<boolean>, error: string): Promise<void> {
  try {
    if (await call()) setError(context, null);
  } catch (failure) {
    const message = errorOf(failure).message;
    logger.error(error, message);
    setError(context, message);
  }
}

/** Throws the backend's error, logged first with `failed`. */
function check(result: { error: { message?: string; code?: string } | null }, failed: string): void {
  if (!result.error) return;
  logger.error(failed, backendErrorText(result.error));
  throw new Error(backendErrorText(result.error));
}

export async function upload(context: SyncContext, kind: AnyKind, local: { id: string }): Promise<void> {
  const { names } = kind;
  if (!context.status.enabled) {
    logger.debug(names.disabled);
    return;
  }
  const id = local.id;
  logger.debug(`[SYNC] Syncing ${names.uploading}: ${id}`);
  await shown(
    context,
    async () => {
      const current = context.client();
      if (!current) throw new Error(NOT_AVAILABLE);
      const userId = await context.userId();
      if (!userId) {
        logger.error(`[SYNC] Cannot sync ${names.record}: user not authenticated`);
        return false;
      }
      if (!context.deviceId) {
        logger.error(`[SYNC] Cannot sync ${names.record}: device ID not initialized`);
        return false;
      }
      const content = JSON.stringify(kind.toRecord(local));
      // Every other device would refuse the row.
      if (content.length > context.maxRowChars) {
        throw new Error(`${id} is too large to sync (${content.length} characters, at most ${context.maxRowChars})`);
      }
      const row = { id, user_id: userId, device_id: context.deviceId, type: kind.type, content };
      check(await current.from(SYNCED_ITEMS_TABLE).upsert(row, { onConflict: 'id' }), `[SYNC] Failed to sync ${names.record}:`);
      context.remoteRows.set(id, { type: kind.type });
      logger.info(`[SYNC] Successfully synced ${names.record}: ${id}`);
      return true;
    },
    `[SYNC] Error syncing ${names.record}:`,
  );
}

export async function deleteRow(context: SyncContext, itemId: string): Promise<void> {
  if (!context.status.enabled) return;
  logger.debug(`[SYNC] Deleting synced item: ${itemId}`);
  await shown(
    context,
    async () => {
      const current = context.client();
      if (!current) throw new Error(NOT_AVAILABLE);
      check(await current.from(SYNCED_ITEMS_TABLE).delete().eq('id', itemId), '[SYNC] Failed to delete synced item:');
      context.remoteRows.delete(itemId);
      logger.info(`[SYNC] Successfully deleted synced item: ${itemId}`);
      return true;
    },
    '[SYNC] Error deleting synced item:',
  );
}
