// The search's render: a burst of typing redraws the current view once, after a debounce, and a
// selection from the results can have that redraw done first.
import { refreshCurrentView } from './view-manager';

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

/** Renders the current view `SEARCH_DEBOUNCE_MS` after the last call. */
export function scheduleSearchRender(): void {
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
