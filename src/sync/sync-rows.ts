// Incoming rows, whether the merge or the feed brought them: checked into records of their kind,
// added where they are missing, removed by id. A record that exists locally is never changed.
import { logger } from '../logger';
import type { SyncedItem } from './schemas';
import { errorOf, type SyncContext } from './sync-context';
import type { AnyKind, RecordSchemas } from './sync-kinds';

// zod and the records' schemas come with the first sync, not with the page's start: sync waits for
// them before it takes a row.
let schemas: RecordSchemas | null = null;

/** Loads the records' schemas, once. */
export async function loadRecordSchemas(): Promise<void> {
  schemas ??= await import('./schemas');
}

export type RowSource = 'merge' | 'feed';

export interface Prepared {
  kind: AnyKind;
  record: { id: string };
}

/** Past this many records of a batch, one log line tells their number instead of one line each. */
const LISTED_RECORDS = 20;

export class NotJsonError extends Error {}

/**
 * The row's record, checked, or null when it is not taken (logged; only the row's id and sizes are
 * named, never its text). Throws for content that is no JSON.
 */
export function prepareRow(context: SyncContext, row: SyncedItem, source: RowSource): Prepared | null {
  const kind = context.kinds.byType.get(row.type);
  if (!kind) return null;
  if (typeof row.content === 'string' && row.content.length > context.maxRowChars) {
    logger.warn(
      `[SYNC] Skipping synced row ${row.id}: its content of ${row.content.length} characters passes the bound of ${context.maxRowChars}`,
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
  if (!schemas) throw new Error('a row was taken before the records\' schemas were loaded');
  const result = schemas.validateRecord(kind.schema(schemas), parsed);
  if (result.success) return { kind, record: result.data as { id: string } };
  if (source === 'merge') logger.warn(`[SYNC] Skipping invalid ${kind.names.invalid} ${row.id}: ${result.message}`);
  else logger.error(`[SYNC] Invalid ${kind.names.invalid} schema: ${result.message}`);
  return null;
}

/** The records of the batch not held here (nor twice in it), with the ids that were. */
function freshRecords(kind: AnyKind, records: readonly { id: string }[]): { fresh: { id: string }[]; skipped: string[] } {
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
  return { fresh, skipped };
}

/**
 * Adds the records not held here, one store change per kind. The existence checks and the adds run
 * with no wait between them, so a record is never added twice. Answers how many were new.
 */
export function applyBatch(context: SyncContext, batch: readonly Prepared[]): number {
  let applied = 0;
  for (const kind of context.kinds.byType.values()) {
    const records = batch.filter((prepared) => prepared.kind === kind).map((prepared) => prepared.record);
    if (records.length === 0) continue;
    const { fresh, skipped } = freshRecords(kind, records);
    const { names } = kind;
    // A line a record for a few; one line for a batch of a large account (each line costs a call to
    // the host, and 100,000 of them would keep the page busy for many seconds).
    if (skipped.length > LISTED_RECORDS) logger.debug(`[SYNC] Skipping ${skipped.length} ${names.heldMany} - already exist locally`);
    else for (const id of skipped) logger.debug(`[SYNC] Skipping ${names.held} ${id} - already exists locally`);
    if (fresh.length === 0) continue;
    try {
      kind.apply(fresh);
      if (fresh.length > LISTED_RECORDS) logger.info(`[SYNC] Applied ${fresh.length} synced ${names.records}`);
      else for (const record of fresh) logger.info(`[SYNC] Applied synced ${names.record}: ${record.id}`);
      applied += fresh.length;
    } catch (error) {
      logger.error('[SYNC] Error processing sync item:', errorOf(error).message);
    }
  }
  return applied;
}

/** Notes a row seen in the backend, so that a catch-up can tell when it is gone. */
export function knowRow(context: SyncContext, row: Partial<SyncedItem>): void {
  if (typeof row.id === 'string' && typeof row.type === 'string' && context.kinds.byType.has(row.type)) {
    context.remoteRows.set(row.id, { type: row.type });
  }
}

/** Removes the record of a row deleted in the backend. */
export function removeRow(context: SyncContext, old: Partial<SyncedItem>): void {
  const id = typeof old.id === 'string' ? old.id : '';
  logger.debug(`[SYNC] Processing delete sync: ${id}`);
  // The service sends only the primary key of a deleted row, so the type is mostly unknown: then
  // the record of that id of every kind goes (their ids are UUIDs and do not meet).
  const type = old.type ?? context.remoteRows.get(id)?.type ?? null;
  if (id) {
    for (const kind of context.kinds.byType.values()) if (type === null || type === '' || type === kind.type) kind.remove(id);
    context.remoteRows.delete(id);
  }
  logger.info(`[SYNC] Applied delete sync: ${id}`);
}
