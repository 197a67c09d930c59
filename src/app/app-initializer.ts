// The page's start-up, in order: later steps read what earlier ones waited for.
import { accountManager } from '../auth/account-manager';
import { authService } from '../auth/auth-service';
import { initializeClipboard } from '../clipboard/clipboard-events';
import { deepLinkHandler } from '../auth/deep-link-handler';
import { initDOMTranslations, initI18n, t } from '../i18n';
import { flushLogs, logger } from '../logger';
import { initializeSettings } from '../settings/settings-dialog';
import { initializeSettingsEventHandlers } from '../settings/settings-event-handlers';
import { SETTINGS_STORE_KEY, settingsStore } from '../settings/settings-store';
import { PROMPTS_STORE_KEY } from '../prompts/prompts-store';
import { SESSION_CLIPBOARD_STORE_KEY } from '../clipboard/store';
import { startStoreNoticeDialog } from '../lib/store-notice-dialog';
import { registerAuthAccessor } from '../settings/sync-access';
import { syncManager } from '../sync/sync-manager';
import { waitForAllStoresHydrated } from './store-init';
import { isHostAvailable, setPollingInterval, takePageEnd } from '../lib/host-bridge';
import { storeNotices } from '../lib/store-notices';
import { failureText } from '../lib/error-utils';
import { NotificationService } from '../lib/notification-service';
import { initializePlatform } from '../lib/platform';
import { eventManager } from './event-manager';
import { initializeSearch } from '../views/search-box';
import { setupStoreSubscriptions } from './app-subscriptions';
import { uiStateStore } from '../views/store';
import { viewManager } from '../views/view-manager';
import { clipboardActionHandler } from '../clipboard/clipboard-action-handler';
import { keyboardHandler } from '../lib/keyboard-handler';

/** How long the overlay takes to fade out; the stylesheet's transition lasts as long. */
export const OVERLAY_FADE_MS = 300;

/**
 * How long start-up waits for the account and sync services. Offline, the backend's client retries
 * a token refresh for half a minute or more; past this the page goes on and they finish behind it.
 */
export const STANDARD_FEATURES_LIMIT_MS = 3000;

/** The performance mark `main` sets as it begins; the start-up timing line reads it. */
export const MAIN_BEGUN_MARK = 'quillbox:main-begun';

// Kept from start-up until the page unloads.
let settingsCleanup: (() => void) | null = null;
let storeNoticeCleanup: (() => void) | null = null;

const STORE_RECORD_NAMES = {
  [SETTINGS_STORE_KEY]: 'storage.records.settings',
  [SESSION_CLIPBOARD_STORE_KEY]: 'storage.records.pinned',
  [PROMPTS_STORE_KEY]: 'storage.records.prompts',
};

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
  // From here on in the interface's language: what loading the stores found, then every failed write.
  storeNoticeCleanup = startStoreNoticeDialog({ recordNames: STORE_RECORD_NAMES });
  // Told with the store notices, not waited for: the page goes on meanwhile.
  void takePageEnd().then((ended) => ended && storeNotices.historyLost());

  if (hosted) {
    const interval = settingsStore.getState().getPollingInterval();
    // Sent, not waited for: nothing later in start-up reads it, and the answer is a round trip.
    setPollingInterval(interval).then(
      () => logger.info(`[APP_INIT] Initialized polling interval to ${interval}ms`),
      // The host keeps its own interval.
      (error: unknown) => logger.error(`[APP_INIT] Failed to set initial polling interval: ${failureText(error)}`),
    );
  }

  viewManager.initialize();
  clipboardActionHandler.initialize();
  initializeSearch();
  // Asked at each call: the session comes and goes while the page runs.
  registerAuthAccessor(async () => ({ isAuthenticated: await authService.isAuthenticated() }));
  // Answers once the values read from the host are shown, and never fails: nothing to wait for.
  void initializeSettings();
  settingsCleanup = initializeSettingsEventHandlers();

  await NotificationService.initialize();

  // A kept session needs the backend's client, the larger half of the page's code: it is loaded
  // after the first draw, so that the page is ready as soon without it.
  const afterDraw = authService.hasStoredSession();
  if (!afterDraw) {
    logger.info('[APP_INIT] Initializing standard features (auth + sync)');
    await initializeStandardFeatures();
  }

  await initializeClipboard();

  eventManager.initialize();
  keyboardHandler.initialize();

  setupStoreSubscriptions();
  // The first render of the page: the subscriptions draw the current view on this change.
  uiStateStore.getState().setIsLoading(false);

  hideLoadingOverlay();
  if (afterDraw) {
    afterFirstDraw(() => {
      logger.info('[APP_INIT] Initializing standard features (auth + sync) after the first draw');
      runStandardFeatures().then(
        () => logger.info('[APP_INIT] Standard features initialized'),
        (error: unknown) => logger.error(`[APP_INIT] Standard features failed: ${failureText(error)}`),
      );
    });
  }
  logger.info('[APP_INIT] Application initialization complete');
}

/** Runs `work` once the next frame has been drawn; a hidden window draws none, so a timer stands in. */
export function afterFirstDraw(work: () => void, fallbackMs = 250): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    clearTimeout(fallback);
    work();
  };
  const fallback = setTimeout(once, fallbackMs);
  // The frame's callbacks run before it is painted: the work waits for the task after it.
  requestAnimationFrame(() => setTimeout(once, 0));
}

async function runStandardFeatures(): Promise<void> {
  await authService.initialize();
  await syncManager.initialize();
  await accountManager.initialize();
  await deepLinkHandler.initialize();
}

/**
 * The account and sync services, in their order. Waits for them up to the limit; past it they go on
 * in the background (a later failure is logged), and the account rows follow when they are done.
 */
async function initializeStandardFeatures(): Promise<void> {
  const features = runStandardFeatures();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<'late'>((resolve) => {
    timer = setTimeout(() => resolve('late'), STANDARD_FEATURES_LIMIT_MS);
  });
  try {
    const outcome = await Promise.race([features.then(() => 'done' as const), limit]);
    if (outcome === 'done') return;
  } finally {
    clearTimeout(timer);
  }
  logger.warn(
    `[APP_INIT] Standard features not ready after ${STANDARD_FEATURES_LIMIT_MS}ms, continuing while they finish`,
  );
  features.then(
    () => logger.info('[APP_INIT] Standard features initialized in the background'),
    (error: unknown) => logger.error(`[APP_INIT] Standard features failed in the background: ${failureText(error)}`),
  );
}

/** Registers the clean-up of the page's unload; only after a successful start-up. */
export function setupAppCleanup(): void {
  window.addEventListener('beforeunload', () => {
    logger.info('[MAIN] Cleaning up resources before unload...');
    settingsCleanup?.();
    settingsCleanup = null;
    storeNoticeCleanup?.();
    storeNoticeCleanup = null;
    keyboardHandler.cleanup();
    logger.info('[MAIN] Cleanup complete');
    // Sent now, while this page's calls are still taken: at pagehide the next page has begun.
    flushLogs();
  });
}

function hideLoadingOverlay(): void {
  const overlay = document.getElementById('loading-overlay');
  if (!overlay) return;
  overlay.classList.add('hidden');
  setTimeout(() => overlay.remove(), OVERLAY_FADE_MS);
  logger.info('[APP_INIT] Loading overlay hidden');
  logger.debug(`[APP_INIT] ${startupTiming()}`);
}

/**
 * Where the page's start-up went, in ms from the navigation's start (the engine's own start-up lies
 * before it), for the start-up benchmark and for a slow start seen in a user's log.
 */
export function startupTiming(): string {
  const at = (value: number | undefined) => (value === undefined ? '-' : String(Math.round(value)));
  const navigation = performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming | undefined;
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  const main = performance.getEntriesByName(MAIN_BEGUN_MARK)[0];
  return (
    `Start-up timing: navigation began at ${Math.round(performance.timeOrigin)}; ms after it: ` +
    `document parsed ${at(navigation?.domInteractive)}, first paint ${at(paint?.startTime)}, ` +
    `main begun ${at(main?.startTime)}, ready ${at(performance.now())}`
  );
}
