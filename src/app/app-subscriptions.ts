// The store subscriptions that re-render the visible view. Wired last in start-up, so that clearing
// the loading flag draws the interface for the first time.
import { sessionClipboardStore } from '../clipboard/store';
import { logger } from '../logger';
import { failureText } from '../lib/error-utils';
import { promptsStore } from '../prompts/prompts-store';
import { syncManager } from '../sync/sync-manager';
import { scheduleSearchRender } from '../views/search-render';
import { refreshCurrentView } from '../views/view-manager';
import { uiStateStore } from '../views/store';

/** Starts a sync call without waiting for it; a failure is logged once here. */
function handToSync(what: string, id: string, call: () => Promise<void>): void {
  let running: Promise<void>;
  try {
    running = call();
  } catch (error) {
    running = Promise.reject(error);
  }
  running.catch((error: unknown) => {
    logger.error(`[APP_SUBSCRIPTIONS] Failed to sync ${what} ${id}: ${failureText(error)}`);
  });
}

// Records that came from another device carry the flag and are not uploaded again.
const fromSync = (record: { metadata?: { isSynced?: boolean } }): boolean => record.metadata?.isSynced === true;

export function setupStoreSubscriptions(): void {
  sessionClipboardStore.subscribe((state, previous) => {
    if (uiStateStore.getState().currentView === 'clipboard') void refreshCurrentView('history change');
    if (state.entries === previous.entries) return;
    // The set of the ids pinned before is made only when an entry could be uploaded: a merge of
    // 100,000 synced entries changes the history often, and none of them goes up again.
    const candidates = state.entries.filter((entry) => entry.pinned && !fromSync(entry));
    if (candidates.length === 0) return;
    const pinnedBefore = new Set(previous.entries.filter((entry) => entry.pinned).map((entry) => entry.id));
    for (const entry of candidates) {
      if (pinnedBefore.has(entry.id)) continue;
      handToSync('pinned item', entry.id, () => syncManager.syncPinnedItem(entry));
    }
  });

  promptsStore.subscribe((state, previous) => {
    if (uiStateStore.getState().currentView === 'prompts') void refreshCurrentView('prompts change');
    if (state.prompts === previous.prompts) return;
    const before = new Set(previous.prompts.map((prompt) => prompt.id));
    const now = new Set(state.prompts.map((prompt) => prompt.id));
    for (const prompt of state.prompts) {
      if (before.has(prompt.id) || fromSync(prompt)) continue;
      handToSync('prompt', prompt.id, () => syncManager.syncPrompt(prompt));
    }
    for (const id of before) {
      if (!now.has(id)) handToSync('deletion of', id, () => syncManager.deleteSyncedItem(id));
    }
  });

  uiStateStore.subscribe((state, previous) => {
    if (state.currentView !== previous.currentView) {
      void refreshCurrentView('view change');
      document.getElementById('app')?.scrollTo({ top: 0, behavior: 'smooth' });
    } else if (state.searchQuery !== previous.searchQuery) {
      scheduleSearchRender();
    } else if (state.isLoading !== previous.isLoading) {
      logger.debug(
        `[APP_SUBSCRIPTIONS] Loading state changed from ${previous.isLoading} to ${state.isLoading}, updating view`,
      );
      void refreshCurrentView('loading change');
    }
  });
}
