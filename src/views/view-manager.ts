// Keeps the page in step with the interface state: marks the view buttons, sets the search box's
// placeholder and `#app`'s `data-view` on every view change, and renders the current view on demand.
import { renderClipboardView } from '../clipboard/clipboard-renderer';
import { sessionClipboardStore } from '../clipboard/store';
import { failureText } from '../lib/error-utils';
import { NotificationService } from '../lib/notification-service';
import { isMobile } from '../lib/platform';
import { logger } from '../logger';
import { renderPromptsView } from '../prompts/prompts-renderer';
import { promptsStore } from '../prompts/prompts-store';
import { uiStateStore, type ViewType } from './store';

/** The search box's placeholder per view; English in every interface language. */
export const SEARCH_PLACEHOLDERS: Readonly<Record<ViewType, string>> = {
  clipboard: 'Search clipboard...',
  emoji: 'Search emojis...',
  prompts: 'Search AI prompts...',
};

const RENDER_CONTAINERS: Readonly<Record<ViewType, string>> = {
  clipboard: 'clipboard-content',
  emoji: 'emoji-picker-container',
  prompts: 'prompts-content',
};

function describeElement(element: Element): string {
  const id = element.id ? `#${element.id}` : '';
  return `${element.tagName}${id} ${element.className}`.trimEnd();
}

/** Marks the view buttons of both bars, the placeholder and `#app` for the view. */
export function applyViewToPage(view: ViewType): void {
  for (const button of document.querySelectorAll<HTMLElement>('[data-view]')) {
    if (button.id === 'app') continue;
    const current = button.dataset.view === view;
    button.classList.toggle('active', current);
    button.setAttribute('aria-selected', String(current));
    button.setAttribute('tabindex', current ? '0' : '-1');
  }
  const search = document.getElementById('search-input') as HTMLInputElement | null;
  if (search) search.placeholder = SEARCH_PLACEHOLDERS[view];
  document.getElementById('app')?.setAttribute('data-view', view);
}

async function renderView(view: ViewType, query: string, isLoading: boolean): Promise<void> {
  const container = document.getElementById(RENDER_CONTAINERS[view]);
  switch (view) {
    case 'emoji':
      // The emoji data and their buttons are held from the view's first open on, not from start-up.
      if (container) await (await import('../emoji/emoji-renderer')).renderEmojiView(container, query);
      return;
    case 'prompts':
      if (isMobile()) void NotificationService.checkAndRequestMobilePermissions();
      if (container) {
        renderPromptsView(
          container,
          promptsStore.getState().getPrompts(),
          query,
          sessionClipboardStore.getState().getLastPromptResultId(),
        );
      }
      return;
    case 'clipboard': {
      if (!container) return;
      const clipboard = sessionClipboardStore.getState();
      await renderClipboardView(
        container,
        // Sorted once per change of the history: the store keeps the order with its list.
        clipboard.getSortedEntries(),
        {
          currentContent: clipboard.currentContent,
          currentContentType: clipboard.currentContentType,
          currentContentDigest: clipboard.currentContentDigest,
          isLoading,
        },
        query,
      );
      return;
    }
  }
}

let unsubscribe: (() => void) | null = null;

// Every show of the window starts as the first one does, with nothing focused, so that Enter takes
// the first pinned entry, else the newest: the entry picked before the hide would keep the focus
// through the renders of later copies. The web view reports each hide (the hot key's, the tray's, a
// paste's, a minimize) as the page turning hidden. An open dialog keeps its focus.
let hides = 0;

function onVisibilityChange(): void {
  if (document.visibilityState !== 'hidden') return;
  hides += 1;
  if (isMobile() || document.querySelector('dialog[open]')) return;
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active === document.body) return;
  logger.debug(`[FOCUS] Window hidden - Focus taken from: ${describeElement(active)}`);
  active.blur();
}

export const viewManager = {
  initialize(): void {
    logger.debug('[VIEW] Initializing view management');
    const view = uiStateStore.getState().currentView;
    applyViewToPage(view);
    logger.debug('[VIEW_MANAGER] DOM synchronization initialized');
    document.removeEventListener('visibilitychange', onVisibilityChange);
    document.addEventListener('visibilitychange', onVisibilityChange);
    unsubscribe?.();
    unsubscribe = uiStateStore.subscribe((state, previous) => {
      if (state.currentView === previous.currentView) return;
      applyViewToPage(state.currentView);
      logger.debug(`[VIEW_MANAGER] DOM updated for view: ${state.currentView}`);
    });
    logger.debug('[VIEW] View change subscription established');
  },

  /** Nothing to undo: the view listener lives as long as the page. */
  cleanup(): void {},

  /** Makes `view` the current one; the page follows through the store's listeners. */
  async switchToView(view: ViewType): Promise<void> {
    uiStateStore.getState().setCurrentView(view);
  },

  /** Renders the current view with the current query and gives the focus back by id, within one show. */
  async updateCurrentView(): Promise<void> {
    const { currentView, searchQuery, isLoading } = uiStateStore.getState();
    const trackFocus = !isMobile();
    const hidesBefore = hides;
    let focusedId = '';
    if (trackFocus) {
      const active = document.activeElement;
      focusedId = active?.id ?? '';
      logger.debug(`[FOCUS] Before render - Active element: ${active ? describeElement(active) : 'none'}`);
    }
    // The query itself is often a pasted secret: only its length goes to the log.
    logger.debug(`[VIEW] Updating ${currentView} view with search of ${searchQuery.length} characters`);

    await renderView(currentView, searchQuery, isLoading);

    if (!trackFocus) return;
    if (hides !== hidesBefore) {
      logger.debug('[FOCUS] After render - The window was hidden meanwhile, no focus to restore');
      return;
    }
    if (!focusedId) {
      logger.debug('[FOCUS] After render - No focus to restore');
      return;
    }
    const target = document.getElementById(focusedId);
    if (target) {
      target.focus();
      logger.debug(`[FOCUS] After render - Restored focus to: ${describeElement(target)}`);
    } else {
      logger.debug(`[FOCUS] After render - Could not find element with id: ${focusedId}`);
    }
  },
};

/**
 * Starts a render without waiting for it, as every caller does; a failure is logged here once
 * instead of becoming an unhandled rejection. Answers the render's promise, which never rejects.
 */
export function refreshCurrentView(reason: string): Promise<void> {
  return viewManager.updateCurrentView().catch((error: unknown) => {
    logger.error(`[VIEW] Failed to update the view (${reason}): ${failureText(error)}`);
  });
}
