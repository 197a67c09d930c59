// Focus classes on the body: the stylesheet dims a blurred window, and prompt runs notify only then.
import { logger } from '../logger';
import { invoke, isHostAvailable, listen, MAIN_WINDOW_LABEL } from './bridge';
import { failureText } from './error-utils';

export function applyWindowFocus(focused: boolean): void {
  const classes = document.body.classList;
  classes.remove(focused ? 'window-blurred' : 'window-focused');
  classes.add(focused ? 'window-focused' : 'window-blurred');
  logger.debug(`[WINDOW_CONTROLS] Window focus changed: ${focused ? 'focused' : 'blurred'}`);
}

/** Tracks the window's focus for the life of the page; never fails. */
export async function initializeWindowControls(): Promise<void> {
  if (!isHostAvailable()) {
    logger.debug('[WINDOW_CONTROLS] Window controls skipped outside the desktop host');
    return;
  }
  try {
    applyWindowFocus((await invoke('plugin:window|is_focused', { label: MAIN_WINDOW_LABEL })) === true);
    await listen('host://focus', () => applyWindowFocus(true));
    await listen('host://blur', () => applyWindowFocus(false));
    logger.info('[WINDOW_CONTROLS] Initialized focus tracking');
  } catch (error) {
    logger.error(`[WINDOW_CONTROLS] Failed to initialize: ${failureText(error)}`);
  }
}
