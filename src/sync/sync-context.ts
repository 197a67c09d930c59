// What the parts of sync share: the backend, the kinds, the status, this device's id and the rows
// known to be in the backend.
import type { SupabaseClient } from '@supabase/supabase-js';
import { invoke } from '../lib/bridge';
import { failureText } from '../lib/error-utils';
import { logger } from '../logger';
import { createKinds, type SyncKinds, type SyncStores } from './sync-kinds';

export const SYNC_STORE_FILE = 'sync.json';
export const SYNCED_ITEMS_TABLE = 'synced_items';

/** Rows asked for at once: a page of the answer is parsed in one piece on the page's thread. */
export const FETCH_PAGE_ROWS = 1000;

/**
 * The longest `content` of a row taken in, in characters. The largest record this program
 * uploads is an image entry: a 3840x2160 screenshot is about 7.5 MB of PNG, 10 MB as base64,
 * plus its thumbnail; a row past this bound is refused, not stored and rewritten at every write.
 */
export const MAX_ROW_CONTENT_CHARS = 16 * 1024 * 1024;

export interface SyncStatus {
  enabled: boolean;
  syncing: boolean;
  lastSyncAt: number | null;
  error: string | null;
}

export interface SyncManagerDeps extends SyncStores {
  client?: () => SupabaseClient | null;
  userId?: () => Promise<string | null>;
  now?: () => number;
  /** The bound on a row's content, `MAX_ROW_CONTENT_CHARS` unless a test gives a small one. */
  maxRowChars?: number;
  /** Rows per fetched page, `FETCH_PAGE_ROWS` unless a test gives another. */
  pageRows?: number;
}

export interface SyncContext {
  client: () => SupabaseClient | null;
  userId: () => Promise<string | null>;
  now: () => number;
  maxRowChars: number;
  pageRows: number;
  kinds: SyncKinds;
  status: SyncStatus;
  /** This device's id, once read or made at start. */
  deviceId: string | null;
  // The rows known to be in the backend, by id: a catch-up after the feed was down deletes here
  // only what was there and is gone. Each value is replaced when its row is seen again.
  remoteRows: Map<string, { type: string }>;
  statusListeners: Set<() => void>;
  /** The store resource of sync.json, loaded once. */
  syncFile: Promise<number> | null;
}

export function createSyncContext(
  deps: SyncManagerDeps,
  backend: { client: () => SupabaseClient | null; userId: () => Promise<string | null> },
): SyncContext {
  return {
    client: deps.client ?? backend.client,
    userId: deps.userId ?? backend.userId,
    now: deps.now ?? Date.now,
    maxRowChars: deps.maxRowChars ?? MAX_ROW_CONTENT_CHARS,
    pageRows: deps.pageRows ?? FETCH_PAGE_ROWS,
    kinds: createKinds(deps),
    status: { enabled: false, syncing: false, lastSyncAt: null, error: null },
    deviceId: null,
    remoteRows: new Map(),
    statusListeners: new Set(),
    syncFile: null,
  };
}

export function errorOf(value: unknown): Error {
  return value instanceof Error ? value : new Error(failureText(value));
}

export function backendErrorText(error: { message?: string; code?: string } | null | undefined): string {
  if (!error) return 'unknown error';
  return error.code ? `${error.message ?? ''} (${error.code})` : (error.message ?? 'unknown error');
}

export function statusChanged(context: SyncContext): void {
  for (const listener of context.statusListeners) {
    try {
      listener();
    } catch (error) {
      logger.error('[SYNC] Status listener failed:', errorOf(error).message);
    }
  }
}

/** A sync call's outcome: a failure is shown until a later call succeeds. */
export function setError(context: SyncContext, error: string | null): void {
  if (context.status.error === error) return;
  context.status.error = error;
  statusChanged(context);
}

// ---- sync.json ----

function syncStore(context: SyncContext): Promise<number> {
  context.syncFile ??= invoke<number>('plugin:store|load', { path: SYNC_STORE_FILE });
  return context.syncFile;
}

export async function readSyncKey(context: SyncContext, key: string): Promise<unknown> {
  const rid = await syncStore(context);
  const [value] = await invoke<[unknown, boolean]>('plugin:store|get', { rid, key });
  return value;
}

export async function writeSyncKeys(context: SyncContext, values: Record<string, unknown>): Promise<void> {
  const rid = await syncStore(context);
  for (const [key, value] of Object.entries(values)) await invoke('plugin:store|set', { rid, key, value });
  await invoke('plugin:store|save', { rid });
}

export function saveStatus(context: SyncContext): Promise<void> {
  return writeSyncKeys(context, { syncEnabled: context.status.enabled, lastSyncAt: context.status.lastSyncAt });
}
