// The sync row of the settings dialog and its cloud icon. The dialog knows of the account only
// whether someone is signed in, through an accessor that start-up registers.
import { failureText } from '../lib/error-utils';
import { logger } from '../logger';
import { syncManager } from '../sync/sync-manager';
import { Icons } from '../ui/icons';

export interface AuthState {
  isAuthenticated: boolean;
}

export type AuthAccessor = () => Promise<AuthState>;

const signedOut: AuthAccessor = async () => ({ isAuthenticated: false });

let authAccessor: AuthAccessor = signedOut;

export function registerAuthAccessor(accessor: AuthAccessor): void {
  authAccessor = accessor;
}

/** The registered accessor's answer; a failing one counts as not signed in. */
export async function getAuthState(): Promise<AuthState> {
  try {
    return await authAccessor();
  } catch (error) {
    logger.error('[SETTINGS] Failed to read the sign-in state:', failureText(error));
    return { isAuthenticated: false };
  }
}

const ICON_CLASSES = ['sync-disabled', 'sync-enabled', 'sync-loading'] as const;

/** Draws the cloud beside the sync checkbox from the sign-in state and the sync status. */
export async function updateSyncStatusIcon(): Promise<void> {
  const { isAuthenticated } = await getAuthState();
  const holder = document.getElementById('sync-status-icon');
  if (!holder) {
    logger.warn('[SETTINGS] Sync status icon element not found');
    return;
  }
  const status = syncManager.getStatus();
  holder.classList.remove(...ICON_CLASSES);
  let drawing: string = Icons.CloudOff;
  let mark: (typeof ICON_CLASSES)[number] = 'sync-disabled';
  if (!isAuthenticated) {
    // signed out: the struck-through cloud
  } else if (status.syncing) {
    drawing = Icons.CloudSync;
    mark = 'sync-loading';
  } else if (status.enabled) {
    drawing = Icons.CloudCheck;
    mark = 'sync-enabled';
  }
  holder.innerHTML = drawing;
  holder.classList.add(mark);
}

/** Hides the sync status row and empties it: what it said belongs to a sync that is not on. */
export function clearSyncStatusRow(): void {
  const row = document.getElementById('sync-status');
  if (row) {
    row.hidden = true;
    row.style.display = 'none';
  }
  const dot = document.getElementById('sync-indicator');
  if (dot) dot.className = 'status-indicator';
  for (const id of ['sync-status-text', 'last-sync-time']) {
    const part = document.getElementById(id);
    if (part) part.textContent = '';
  }
}

/** Shows the sync row and makes the checkbox usable only for a signed-in user. */
export async function updateSyncAccess(): Promise<void> {
  const { isAuthenticated } = await getAuthState();
  const group = document.getElementById('sync-settings-group');
  const box = document.getElementById('sync-enabled') as HTMLInputElement | null;
  if (!group || !box) return;
  if (!isAuthenticated) {
    group.style.display = 'none';
    box.disabled = true;
    // No change event follows: this alone turns nothing on or off.
    if (box.checked) box.checked = false;
    clearSyncStatusRow();
  } else {
    group.style.display = 'block';
    box.disabled = false;
  }
  void updateSyncStatusIcon().catch((error: unknown) =>
    logger.error('[SETTINGS] Failed to update the sync icon:', failureText(error)),
  );
}
