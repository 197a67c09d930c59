// The page's router for what is not tied to an entry: the view buttons, the settings and add-prompt
// buttons and the title bar's window buttons; the tray's "Clear History"; and the window's focus and
// visibility, which decide whether the next character typed starts a new search.
import { clearHistory } from '../clipboard/clipboard-operations';
import { emojiActionHandler } from '../emoji/emoji-action-handler';
import { logger } from '../logger';
import { promptActionHandler } from '../prompts/prompt-action-handler';
import { toggleSettingsModal } from '../settings/settings-dialog';
import { isViewType, uiStateStore, type ViewType } from '../views/store';
import { invoke, isHostAvailable, listen, MAIN_WINDOW_LABEL } from '../lib/bridge';
import { failureText } from '../lib/error-utils';
import { setShouldClearOnNextType } from '../views/search-box';

/** The window operation behind each `data-window-action`. */
export const WINDOW_COMMANDS: Readonly<Record<string, string>> = {
  minimize: 'plugin:window|minimize',
  maximize: 'plugin:window|toggle_maximize',
  close: 'plugin:window|close',
};

/** When the user clicks the button of the view already shown: a fresh list from its top. */
export function handleActiveTabClick(view: ViewType): void {
  const search = document.getElementById('search-input') as HTMLInputElement | null;
  if (search && search.value !== '') {
    search.value = '';
    uiStateStore.getState().setSearchQuery('');
  }
  if (view === 'clipboard') {
    const heading =
      document.querySelector('[data-section="history"]') ??
      [...document.querySelectorAll('.clipboard-title')].pop() ??
      null;
    heading?.scrollIntoView({ behavior: 'smooth', block: 'start' });
    return;
  }
  document.getElementById('app')?.scrollTo({ top: 0, behavior: 'smooth' });
}

async function runWindowAction(action: string): Promise<void> {
  const command = WINDOW_COMMANDS[action];
  if (!command || !isHostAvailable()) return;
  try {
    await invoke(command, { label: MAIN_WINDOW_LABEL });
  } catch (error) {
    // Not retried: the user can press the button again.
    logger.error(`[EVENTS] Window action ${action} failed: ${failureText(error)}`);
  }
}

/** The router's document click listener. Answers the work it started, for tests. */
export function handleButtonClick(event: MouseEvent): Promise<void> | undefined {
  const target = event.target instanceof Element ? event.target : null;
  const button = target?.closest('button');
  if (!button) return undefined;
  const view = button.getAttribute('data-view');
  const action = button.getAttribute('data-action');
  const windowAction = button.getAttribute('data-window-action');
  if (view === null && action === null && windowAction === null) return undefined;
  event.preventDefault();

  if (isViewType(view)) {
    const state = uiStateStore.getState();
    if (view === state.currentView) handleActiveTabClick(view);
    else state.setCurrentView(view);
    return undefined;
  }
  if (action) {
    if (action === 'settings') {
      void toggleSettingsModal();
    } else if (action === 'add-prompt') {
      try {
        promptActionHandler.openAddPrompt();
      } catch (error) {
        logger.error(`[EVENTS] Failed to open Add Prompt modal: ${failureText(error)}`);
      }
    }
    return undefined;
  }
  if (windowAction !== null) return runWindowAction(windowAction);
  return undefined;
}

async function setupHostEventListeners(): Promise<void> {
  await listen('tray-clear-history', async () => {
    try {
      await clearHistory();
    } catch (error) {
      logger.error(`[EVENTS] Error clearing history: ${failureText(error)}`);
    }
  });
}

async function onWindowResize(): Promise<void> {
  try {
    const visible = (await invoke('plugin:window|is_visible', { label: MAIN_WINDOW_LABEL })) === true;
    logger.debug(`[EVENTS] Window visibility changed: ${visible}`);
    if (!visible) setShouldClearOnNextType(true);
  } catch (error) {
    logger.error(`[EVENTS] Error checking visibility: ${failureText(error)}`);
  }
}

async function setupWindowFocusTracking(): Promise<void> {
  await listen('host://focus', () => logger.debug('[EVENTS] Window focus changed: true'));
  await listen('host://blur', () => {
    logger.debug('[EVENTS] Window focus changed: false');
    setShouldClearOnNextType(true);
  });
  await listen('host://resize', () => void onWindowResize());
  logger.debug('[EVENTS] Window focus and visibility tracking initialized');
}

export const eventManager = {
  initialize(): void {
    document.addEventListener('click', handleButtonClick);
    logger.debug('[EVENTS] Document click listener initialized');
    // This order fixes the order of the click listeners and of the Enter-key registry: the prompt
    // library's handler, then the emoji picker's.
    promptActionHandler.initialize();
    emojiActionHandler.initialize();
    if (isHostAvailable()) {
      setupHostEventListeners().catch((error: unknown) => {
        logger.error(`[EVENTS] Failed to listen for the tray's clear request: ${failureText(error)}`);
      });
      setupWindowFocusTracking().catch((error: unknown) => {
        logger.error(`[EVENTS] Failed to track the window's focus: ${failureText(error)}`);
      });
    }
    logger.info('[EVENTS] Initialized');
  },
};
