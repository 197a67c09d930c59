// The store subscriptions that re-render the visible view. Wired last in start-up, so that clearing
// the loading flag draws the interface for the first time.
import { sessionClipboardStore } from './clipboard/store';
import { logger } from './logger';
import { promptsStore } from './prompts/prompts-store';
import { refreshCurrentView } from './views/view-manager';
import { uiStateStore } from './views/store';

/** A burst of typing renders once, this long after its last change of the query. */
export const SEARCH_DEBOUNCE_MS = 300;

let searchTimer: ReturnType<typeof setTimeout> | null = null;
let searchRender: Promise<void> | null = null;

function runSearchRender(): Promise<void> {
  searchTimer = null;
  const render = refreshCurrentView('search');
  searchRender = render;
  void render.finally(() => {
    if (searchRender === render) searchRender = null;
  });
  return render;
}

function scheduleSearchRender(): void {
  if (searchTimer !== null) clearTimeout(searchTimer);
  searchTimer = setTimeout(runSearchRender, SEARCH_DEBOUNCE_MS);
}

/**
 * Draws a search render that is still waiting for its debounce now, and answers when the drawn list
 * shows the current query (at once when nothing is pending). Enter uses it, so that it selects from
 * the list the user has just filtered rather than from the one before.
 */
export function flushPendingSearchRender(): Promise<void> {
  if (searchTimer !== null) {
    clearTimeout(searchTimer);
    return runSearchRender();
  }
  return searchRender ?? Promise.resolve();
}

export function setupStoreSubscriptions(): void {
  sessionClipboardStore.subscribe(() => {
    if (uiStateStore.getState().currentView === 'clipboard') void refreshCurrentView('history change');
    // The sync hand-off of newly pinned entries goes here.
  });

  promptsStore.subscribe(() => {
    if (uiStateStore.getState().currentView === 'prompts') void refreshCurrentView('prompts change');
    // The sync hand-off of added and deleted prompts goes here.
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
