// The account rows at the top of the settings dialog: sign-in or the signed-in user with sign-out,
// the sync checkbox and the sync status. It also turns sync on when a user signs in and off when
// the user signs out.
import type { User } from '@supabase/supabase-js';
import { updateDOMTranslations } from '../i18n';
import { failureText } from '../lib/error-utils';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { confirmDialog } from '../lib/host-bridge';
import { logger } from '../logger';
import { clearSyncStatusRow, updateSyncAccess } from '../settings/sync-access';
import { syncManager } from '../sync/sync-manager';
import { refreshCurrentView } from '../views/view-manager';
import { authService } from './auth-service';

export const SIGN_OUT_QUESTION = 'Are you sure you want to sign out? Sync will be disabled.';
export const SIGN_OUT_TITLE = 'Sign Out';
export const SIGN_OUT_FAILED_TITLE = 'Sign Out Failed';
export const SIGN_IN_FAILED_TITLE = 'Sign In Failed';

let currentUser: User | null = null;
// The user sync was last turned on for. Token refreshes and user updates report the same user
// again (about hourly): turning sync on at each would undo the user's "off" and, by the merge,
// bring back entries deleted here. Only a sign-in of another user (or after a sign-out) turns it on.
let syncedUserId: string | null = null;
let bound = false;
let stopStatusListening: (() => void) | null = null;

function byId<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function startSyncAccess(): void {
  updateSyncAccess().catch((error: unknown) => logger.error(`[ACCOUNT] Failed to update sync access: ${failureText(error)}`));
}

/**
 * The checkbox and the status row from the sync status; skipped when an element is missing. Nobody
 * signed in, or sync off: the row is hidden and emptied.
 */
function updateSyncStatus(): void {
  const row = byId('sync-status');
  const dot = byId('sync-indicator');
  const text = byId('sync-status-text');
  const lastSync = byId('last-sync-time');
  const box = byId<HTMLInputElement>('sync-enabled');
  if (!row || !dot || !text || !lastSync || !box) return;
  const status = syncManager.getStatus();
  const shown = currentUser !== null && status.enabled;
  box.checked = shown;
  if (!shown) {
    clearSyncStatusRow();
    return;
  }
  show(row, true);
  if (status.syncing) {
    dot.className = 'status-indicator syncing';
    text.textContent = 'Syncing...';
  } else if (status.error !== null) {
    dot.className = 'status-indicator error';
    text.textContent = `Error: ${status.error}`;
  } else {
    dot.className = 'status-indicator synced';
    text.textContent = 'Synced';
  }
  lastSync.textContent =
    status.lastSyncAt !== null ? `Last synced: ${new Date(status.lastSyncAt).toLocaleString()}` : 'Last synced: Never';
}

function show(element: HTMLElement, visible: boolean): void {
  element.hidden = !visible;
  element.style.display = visible ? 'block' : 'none';
}

async function onSignInClick(): Promise<void> {
  logger.info('[ACCOUNT] Opening website for authentication with state protection');
  try {
    await authService.startAuthFlow();
  } catch (error) {
    // The window stays shown, so that the user sees why no browser came; the dialog logs the line.
    await ErrorDialogService.showError(SIGN_IN_FAILED_TITLE, failureText(error));
  }
}

function fillSignedOut(container: HTMLElement): void {
  container.replaceChildren();
  const template = byId<HTMLTemplateElement>('auth-unlock-template');
  if (!template) return;
  const clone = template.content.cloneNode(true) as DocumentFragment;
  const textPart = clone.querySelector<HTMLElement>('[data-auth-element="text"]');
  const button = clone.querySelector<HTMLElement>('[data-auth-element="button"]');
  textPart?.setAttribute('data-i18n', 'prompts.unlock.signInMessage');
  button?.setAttribute('data-i18n', 'prompts.unlock.signInButton');
  updateDOMTranslations(clone);
  if (button) button.addEventListener('click', () => void onSignInClick());
  else logger.warn('[ACCOUNT] Sign-in button element not found in template clone');
  container.appendChild(clone);
}

/** Rebuilds the account rows for the current user; runs to its end without waiting. */
function updateAccountUI(): void {
  const signedOut = byId('account-signed-out');
  const signedIn = byId('account-signed-in');
  if (!signedOut || !signedIn) {
    logger.warn('[ACCOUNT] Account UI elements not found');
    return;
  }
  if (currentUser) {
    show(signedOut, false);
    show(signedIn, true);
    const email = byId('user-email');
    if (email) email.textContent = currentUser.email || '-';
  } else {
    show(signedOut, true);
    show(signedIn, false);
    fillSignedOut(signedOut);
  }
  updateSyncStatus();
  startSyncAccess();
}

/** After a change of sync finished, the checkbox, the status row and the icon show it. */
function afterSyncChange(): void {
  updateSyncStatus();
  startSyncAccess();
}

function enableSync(onFailure?: () => void): void {
  syncManager.enableSync().then(afterSyncChange, (error: unknown) => {
    logger.error(`[ACCOUNT] Failed to enable sync: ${failureText(error)}`);
    onFailure?.();
    afterSyncChange();
  });
}

function disableSync(): void {
  syncManager.disableSync().then(afterSyncChange, (error: unknown) => {
    logger.error(`[ACCOUNT] Failed to disable sync: ${failureText(error)}`);
    afterSyncChange();
  });
}

async function checkSignedOutSync(): Promise<void> {
  try {
    if (await authService.isAuthenticated()) return;
    if (!syncManager.getStatus().enabled) return;
    logger.info('[ACCOUNT] Nobody is signed in: turning sync off');
    await syncManager.disableSync();
    afterSyncChange();
  } catch (error) {
    logger.error(`[ACCOUNT] Sign-out check failed: ${failureText(error)}`);
  }
}

function handleAuthStateChange(user: User | null): void {
  logger.info(`[ACCOUNT] Auth state changed. User: ${user?.email ?? 'null'}`);
  currentUser = user;
  void checkSignedOutSync();
  updateAccountUI();
  void refreshCurrentView('account change');
  if (user) {
    logger.info(`[ACCOUNT] User signed in: ${user.email ?? ''}`);
    if (user.id === syncedUserId) {
      logger.debug('[ACCOUNT] Same user as before: sync is left as it is');
      return;
    }
    syncedUserId = user.id;
    enableSync();
  } else {
    logger.info('[ACCOUNT] User signed out');
    syncedUserId = null;
    disableSync();
  }
}

async function onSignOutClick(): Promise<void> {
  if (!(await confirmDialog(SIGN_OUT_QUESTION, SIGN_OUT_TITLE))) return;
  let error: Error | null;
  try {
    ({ error } = await authService.signOut());
  } catch (thrown) {
    error = thrown instanceof Error ? thrown : new Error(failureText(thrown));
  }
  if (error) {
    logger.error(`[ACCOUNT] Sign out failed: ${error.message}`);
    await ErrorDialogService.showError(SIGN_OUT_FAILED_TITLE, error.message);
    return;
  }
  // The rows change when the sign-out comes back through the auth-state callback.
  logger.info('[ACCOUNT] Sign out successful');
}

async function onSyncToggle(box: HTMLInputElement): Promise<void> {
  if (!box.checked) {
    disableSync();
    return;
  }
  if (!(await authService.isAuthenticated())) {
    logger.info('[ACCOUNT] User not authenticated, opening website for auth');
    box.checked = false;
    await onSignInClick();
    return;
  }
  enableSync(() => {
    box.checked = false;
  });
}

function bindControls(): void {
  if (bound) return;
  bound = true;
  byId('btn-sign-out')?.addEventListener('click', () => void onSignOutClick());
  const box = byId<HTMLInputElement>('sync-enabled');
  box?.addEventListener('change', () => void onSyncToggle(box));
}

export const accountManager = {
  async initialize(): Promise<void> {
    logger.info('[ACCOUNT] Initializing account manager');
    authService.onAuthStateChange(handleAuthStateChange);
    // A failed upload or a batch from the feed changes the status between session events.
    stopStatusListening?.();
    stopStatusListening = syncManager.onStatusChange(updateSyncStatus);
    try {
      currentUser = await authService.getCurrentUser();
    } catch (error) {
      logger.error(`[ACCOUNT] Failed to read the current user: ${failureText(error)}`);
      currentUser = null;
    }
    // The user of a kept session has had sync turned on or off by sync.json already.
    syncedUserId = currentUser?.id ?? null;
    void checkSignedOutSync();
    updateAccountUI();
    bindControls();
    logger.info('[ACCOUNT] Account manager initialized');
  },

  updateAccountUI,
  updateSyncStatus,
};

/** Forgets the user and the bindings; tests start each case with a fresh page. */
export function resetAccountManagerForTests(): void {
  currentUser = null;
  syncedUserId = null;
  bound = false;
  stopStatusListening?.();
  stopStatusListening = null;
}

export default accountManager;
