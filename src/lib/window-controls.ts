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

/**
 * Tracks the window's focus for the life of the page; never fails. The question and the two
 * listeners go out together, one round trip at start-up instead of three; an event that arrives
 * before the answer is newer than it, so the answer then stands aside.
 */
export async function initializeWindowControls(): Promise<void> {
  if (!isHostAvailable()) {
    logger.debug('[WINDOW_CONTROLS] Window controls skipped outside the desktop host');
    return;
  }
  let eventSeen = false;
  const onEvent = (focused: boolean) => () => {
    eventSeen = true;
    applyWindowFocus(focused);
  };
  try {
    const [focused] = await Promise.all([
      invoke('plugin:window|is_focused', { label: MAIN_WINDOW_LABEL }),
      listen('host://focus', onEvent(true)),
      listen('host://blur', onEvent(false)),
    ]);
    if (!eventSeen) applyWindowFocus(focused === true);
    logger.info('[WINDOW_CONTROLS] Initialized focus tracking');
  } catch (error) {
    logger.error(`[WINDOW_CONTROLS] Failed to initialize: ${failureText(error)}`);
  }
}
