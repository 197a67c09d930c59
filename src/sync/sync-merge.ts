// The merge: every row of the user fetched a page at a time, checked a slice at a time, and the
// records missing here added in pieces, the page running between them. After the feed was down
// (a catch-up), the rows known to have been in the backend that are gone are deleted here too.
import type { SupabaseClient } from '@supabase/supabase-js';
import { forEachPiece, forEachSliced } from '../lib/time-slicer';
import { logger } from '../logger';
import type { SyncedItem } from './schemas';
import { backendErrorText, errorOf, SYNCED_ITEMS_TABLE, type SyncContext } from './sync-context';
import { holdAllWrites } from './sync-kinds';
import { applyBatch, prepareRow, removeRow, type Prepared } from './sync-rows';

/** Records applied at once at the start of a merge; later pieces are sized by the time taken. */
const FIRST_PIECE_RECORDS = 200;
const MAX_PIECES = 20;

/**
 * Every row of the user, a page at a time (one answer of all rows of a large account would be
 * parsed in one piece and keep the page busy for seconds). Answers null after a failure.
 */
async function fetchRows(
  context: SyncContext,
  current: SupabaseClient,
  userId: string,
  onPage: (rows: SyncedItem[]) => Promise<void>,
): Promise<number | null> {
  const { pageRows } = context;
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

/** Prepares rows a slice at a time, letting the page run between slices. */
function prepareRows(context: SyncContext, rows: readonly SyncedItem[], into: Prepared[], isCurrent: () => boolean): Promise<boolean> {
  return forEachSliced(
    rows,
    (row) => {
      try {
        const prepared = prepareRow(context, row, 'merge');
        if (prepared) into.push(prepared);
      } catch (error) {
        logger.error('[SYNC] Error processing sync item:', errorOf(error).message);
      }
    },
    { proceed: isCurrent },
  );
}

/**
 * Applies prepared records in pieces sized to keep each near a slice of the page's time; the stores
 * write once, at the end. Each piece checks and adds with no wait between, so a record the feed adds
 * meanwhile is not added twice.
 */
async function applyInPieces(context: SyncContext, prepared: readonly Prepared[], isCurrent: () => boolean): Promise<void> {
  const release = holdAllWrites(context.kinds);
  try {
    // At most about `MAX_PIECES` pieces: each piece copies the history's list once and the shown
    // view draws it again, so many more would make the cost grow with the square of the rows;
    // fewer would make each piece longer.
    const minPiece = Math.max(FIRST_PIECE_RECORDS, Math.ceil(prepared.length / MAX_PIECES));
    await forEachPiece(prepared, (piece) => void applyBatch(context, piece), {
      firstPiece: FIRST_PIECE_RECORDS,
      minPiece,
      proceed: isCurrent,
    });
  } finally {
    release();
  }
}

/** After a catch-up: what was known in the backend and was not seen again is gone. */
function removeGone(context: SyncContext, known: ReadonlyMap<string, { type: string }>, seen: ReadonlyMap<string, { type: string }>): void {
  for (const [id, row] of known) {
    // A row the feed brought back meanwhile has a new entry in `remoteRows`.
    if (!seen.has(id) && context.remoteRows.get(id) === row) removeRow(context, { id, type: row.type });
  }
  for (const [id, row] of seen) context.remoteRows.set(id, row);
}

/**
 * Fetches every row and adds the records that are missing here. A catch-up (`catchUp`) belongs to
 * a feed and ends at its next turn once `isCurrent` says that feed has stopped.
 */
export async function mergeRows(context: SyncContext, catchUp: boolean, isCurrent: () => boolean = () => true): Promise<void> {
  const current = context.client();
  if (!current) return;
  try {
    const userId = await context.userId();
    if (!userId) {
      logger.error('[SYNC] Cannot perform initial sync: user not authenticated');
      return;
    }
    logger.info(catchUp ? '[SYNC] Fetching what changed while the feed was down' : '[SYNC] Performing initial sync');
    const known = new Map(context.remoteRows);
    const seen = new Map<string, { type: string }>();
    const prepared: Prepared[] = [];
    const total = await fetchRows(context, current, userId, async (rows) => {
      for (const row of rows) {
        if (typeof row.type === 'string' && context.kinds.byType.has(row.type)) seen.set(row.id, { type: row.type });
      }
      await prepareRows(context, rows, prepared, isCurrent);
    });
    if (total === null || !isCurrent()) return;
    if (total === 0 && !catchUp) {
      context.remoteRows = seen;
      logger.info('[SYNC] No remote items to sync');
      return;
    }
    logger.info(`[SYNC] Fetched ${total} remote items`);
    await applyInPieces(context, prepared, isCurrent);
    if (!isCurrent()) return;
    if (catchUp) removeGone(context, known, seen);
    else context.remoteRows = seen;
    logger.info(catchUp ? '[SYNC] Catch-up completed' : '[SYNC] Initial sync completed');
  } catch (error) {
    logger.error('[SYNC] Initial sync error:', errorOf(error).message);
  }
}
