// The page's start-up, in order: later steps read what earlier ones waited for.
import { authService } from '../auth/auth-service';
import { initializeClipboard } from '../clipboard/clipboard-events';
import { deepLinkHandler } from '../auth/deep-link-handler';
import { initDOMTranslations, initI18n, t } from '../i18n';
import { logger } from '../logger';
import { settingsStore } from '../settings/settings-store';
import { waitForAllStoresHydrated } from '../store-init';
import { isHostAvailable, setPollingInterval } from './host-bridge';
import { failureText } from './error-utils';
import { NotificationService } from './notification-service';
import { initializePlatform } from './platform';
import { eventManager } from './event-manager';
import { initializeSearch } from './search-utils';
import { setupStoreSubscriptions } from '../app-subscriptions';
import { uiStateStore } from '../views/store';
import { viewManager } from '../views/view-manager';
import { clipboardActionHandler } from '../clipboard/clipboard-action-handler';
import { keyboardHandler } from './keyboard-handler';

/** How long the overlay takes to fade out; the stylesheet's transition lasts as long. */
export const OVERLAY_FADE_MS = 300;

export async function initializeApp(): Promise<void> {
  logger.debug('[APP_INIT] Starting application initialization...');
  const hosted = isHostAvailable();
  logger.info(`[APP_INIT] Running in ${hosted ? 'the desktop host' : 'a web browser'}`);

  await initializePlatform();
  initI18n();
  if (!hosted) {
    for (const key of ['warnings.webEnvironment', 'warnings.clipboardNotWorking', 'warnings.useDesktopApp']) {
      console.error(`[APP_INIT] ${t(key)}`);
    }
  }

  await waitForAllStoresHydrated();
  const language = settingsStore.getState().getLanguage();
  if (language) {
    initI18n(language);
    logger.debug(`[APP_INIT] Restored language from store: ${language}`);
  }
  initDOMTranslations();

  if (hosted) {
    const interval = settingsStore.getState().getPollingInterval();
    try {
      await setPollingInterval(interval);
      logger.info(`[APP_INIT] Initialized polling interval to ${interval}ms`);
    } catch (error) {
      // The host keeps its own interval.
      logger.error(`[APP_INIT] Failed to set initial polling interval: ${failureText(error)}`);
    }
  }

  viewManager.initialize();
  clipboardActionHandler.initialize();
  initializeSearch();

  await NotificationService.initialize();

  logger.info('[APP_INIT] Initializing standard features (auth + sync)');
  await authService.initialize();
  await deepLinkHandler.initialize();

  await initializeClipboard();

  eventManager.initialize();
  keyboardHandler.initialize();

  setupStoreSubscriptions();
  // The first render of the page: the subscriptions draw the current view on this change.
  uiStateStore.getState().setIsLoading(false);

  hideLoadingOverlay();
  logger.info('[APP_INIT] Application initialization complete');
}

function hideLoadingOverlay(): void {
  const overlay = document.getElementById('loading-overlay');
  if (!overlay) return;
  overlay.classList.add('hidden');
  setTimeout(() => overlay.remove(), OVERLAY_FADE_MS);
  logger.info('[APP_INIT] Loading overlay hidden');
}
