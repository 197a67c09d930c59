import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// Every module start-up calls is replaced by a recorder: the test reads the sequence of calls, with
// the start and the end of each awaited step, and the log lines in between.
const h = vi.hoisted(() => {
  const sequence: string[] = [];
  let hosted = true;
  let authenticated = false;
  let storedSession = false;
  // A step's body: the awaited ones take a moment, so that a step not awaited shows in the order.
  const step = (name: string, awaited = false) =>
    vi.fn(async () => {
      sequence.push(awaited ? `${name}:start` : name);
      if (!awaited) return;
      await new Promise((resolve) => setTimeout(resolve, 1));
      sequence.push(`${name}:end`);
    });
  const log = (level: string) =>
    vi.fn((message: string) => {
      sequence.push(`${level} ${message}`);
    });
  return {
    sequence,
    step,
    setHosted: (value: boolean) => (hosted = value),
    isHosted: () => hosted,
    setAuthenticated: (value: boolean) => (authenticated = value),
    isAuthenticated: () => authenticated,
    setStoredSession: (value: boolean) => (storedSession = value),
    hasStoredSession: () => storedSession,
    logger: { trace: log('trace'), debug: log('debug'), info: log('info'), warn: log('warn'), error: log('error') },
    settingsCleanup: vi.fn(),
    // Whether the host tells of a page process that ended before this page.
    pageEnded: false,
  };
});

vi.mock('../logger', () => ({ logger: h.logger, flushLogs: h.step('flushLogs') }));
vi.mock('../lib/host-bridge', () => ({
  isHostAvailable: () => h.isHosted(),
  setPollingInterval: h.step('setPollingInterval', true),
  takePageEnd: vi.fn(async () => {
    h.sequence.push('takePageEnd');
    return h.pageEnded;
  }),
}));
vi.mock('../lib/store-notices', () => ({ storeNotices: { historyLost: vi.fn(() => h.sequence.push('historyLost')) } }));
vi.mock('../lib/platform', () => ({ initializePlatform: h.step('initializePlatform', true) }));
vi.mock('../i18n', () => ({
  initI18n: vi.fn((language?: string) => h.sequence.push(`initI18n(${language ?? ''})`)),
  initDOMTranslations: h.step('initDOMTranslations'),
  t: (key: string) => `text of ${key}`,
}));
vi.mock('./store-init', () => ({ waitForAllStoresHydrated: h.step('waitForAllStoresHydrated', true) }));
vi.mock('../settings/settings-store', () => ({
  SETTINGS_STORE_KEY: 'settings-store',
  settingsStore: { getState: () => ({ getLanguage: () => 'pt', getPollingInterval: () => 750 }) },
}));
vi.mock('../prompts/prompts-store', () => ({ PROMPTS_STORE_KEY: 'prompts-store-v3' }));
vi.mock('../clipboard/store', () => ({ SESSION_CLIPBOARD_STORE_KEY: 'session-clipboard-store' }));
vi.mock('../lib/store-notice-dialog', () => ({
  startStoreNoticeDialog: vi.fn(() => {
    h.sequence.push('startStoreNoticeDialog');
    return () => undefined;
  }),
}));
vi.mock('../views/view-manager', () => ({ viewManager: { initialize: h.step('viewManager.initialize') } }));
vi.mock('../clipboard/clipboard-action-handler', () => ({
  clipboardActionHandler: { initialize: h.step('clipboardActionHandler.initialize') },
}));
vi.mock('../views/search-box', () => ({ initializeSearch: h.step('initializeSearch') }));
vi.mock('../settings/sync-access', () => ({ registerAuthAccessor: vi.fn(() => h.sequence.push('registerAuthAccessor')) }));
vi.mock('../settings/settings-dialog', () => ({ initializeSettings: h.step('initializeSettings') }));
vi.mock('../settings/settings-event-handlers', () => ({
  initializeSettingsEventHandlers: vi.fn(() => {
    h.sequence.push('initializeSettingsEventHandlers');
    return h.settingsCleanup;
  }),
}));
vi.mock('../lib/notification-service', () => ({ NotificationService: { initialize: h.step('NotificationService.initialize', true) } }));
vi.mock('../auth/auth-service', () => ({
  authService: {
    initialize: h.step('authService.initialize', true),
    isAuthenticated: vi.fn(async () => h.isAuthenticated()),
    hasStoredSession: vi.fn(() => h.hasStoredSession()),
  },
}));
vi.mock('../sync/sync-manager', () => ({ syncManager: { initialize: h.step('syncManager.initialize', true) } }));
vi.mock('../auth/account-manager', () => ({ accountManager: { initialize: h.step('accountManager.initialize', true) } }));
vi.mock('../auth/deep-link-handler', () => ({ deepLinkHandler: { initialize: h.step('deepLinkHandler.initialize', true) } }));
vi.mock('../clipboard/clipboard-events', () => ({ initializeClipboard: h.step('initializeClipboard', true) }));
vi.mock('./event-manager', () => ({ eventManager: { initialize: h.step('eventManager.initialize') } }));
vi.mock('../lib/keyboard-handler', () => ({
  keyboardHandler: { initialize: h.step('keyboardHandler.initialize'), cleanup: vi.fn() },
}));
vi.mock('./app-subscriptions', () => ({ setupStoreSubscriptions: h.step('setupStoreSubscriptions') }));
vi.mock('../views/store', () => ({
  uiStateStore: {
    getState: () => ({ setIsLoading: (value: boolean) => h.sequence.push(`setIsLoading(${value})`) }),
  },
}));

import { authService } from '../auth/auth-service';
import { accountManager } from '../auth/account-manager';
import { deepLinkHandler } from '../auth/deep-link-handler';
import { initializeClipboard } from '../clipboard/clipboard-events';
import { registerAuthAccessor } from '../settings/sync-access';
import { syncManager } from '../sync/sync-manager';
import { initializeApp, setupAppCleanup, STANDARD_FEATURES_LIMIT_MS } from './app-initializer';
import { keyboardHandler } from '../lib/keyboard-handler';

/** The account and sync services' steps, each awaited before the next. */
const STANDARD_FEATURES = [
  'authService.initialize:start',
  'authService.initialize:end',
  'syncManager.initialize:start',
  'syncManager.initialize:end',
  'accountManager.initialize:start',
  'accountManager.initialize:end',
  'deepLinkHandler.initialize:start',
  'deepLinkHandler.initialize:end',
];

beforeEach(() => {
  h.sequence.length = 0;
  h.setHosted(true);
  h.setStoredSession(false);
  h.pageEnded = false;
  document.body.innerHTML = '<div id="loading-overlay"></div><main id="app"></main>';
});

afterEach(() => {
  vi.useRealTimers();
  vi.clearAllMocks();
});

describe('initializeApp', () => {
  it('runs the steps in their order, each awaited step done before the next begins', async () => {
    await initializeApp();
    expect(h.sequence).toEqual([
      'debug [APP_INIT] Starting application initialization...',
      'info [APP_INIT] Running in the desktop host',
      'initializePlatform:start',
      'initializePlatform:end',
      'initI18n()',
      'waitForAllStoresHydrated:start',
      'waitForAllStoresHydrated:end',
      'initI18n(pt)',
      'debug [APP_INIT] Restored language from store: pt',
      'initDOMTranslations',
      'startStoreNoticeDialog',
      'takePageEnd',
      'setPollingInterval:start',
      'viewManager.initialize',
      'clipboardActionHandler.initialize',
      'initializeSearch',
      'registerAuthAccessor',
      'initializeSettings',
      'initializeSettingsEventHandlers',
      'NotificationService.initialize:start',
      // Sent at its place and not waited for.
      'setPollingInterval:end',
      'info [APP_INIT] Initialized polling interval to 750ms',
      'NotificationService.initialize:end',
      'info [APP_INIT] Initializing standard features (auth + sync)',
      ...STANDARD_FEATURES,
      'initializeClipboard:start',
      'initializeClipboard:end',
      'eventManager.initialize',
      'keyboardHandler.initialize',
      'setupStoreSubscriptions',
      'setIsLoading(false)',
      'info [APP_INIT] Loading overlay hidden',
      expect.stringMatching(/^debug \[APP_INIT\] Start-up timing: /),
      'info [APP_INIT] Application initialization complete',
    ]);
  });

  it('outside the host writes the three warnings before waiting for the stores and sends no interval', async () => {
    h.setHosted(false);
    const console = vi.spyOn(globalThis.console, 'error').mockImplementation(() => {
      h.sequence.push('console.error');
    });
    await initializeApp();
    expect(console.mock.calls).toEqual([
      ['[APP_INIT] text of warnings.webEnvironment'],
      ['[APP_INIT] text of warnings.clipboardNotWorking'],
      ['[APP_INIT] text of warnings.useDesktopApp'],
    ]);
    const at = h.sequence.indexOf('console.error');
    expect(h.sequence.slice(at - 1, at + 4)).toEqual([
      'initI18n()',
      'console.error',
      'console.error',
      'console.error',
      'waitForAllStoresHydrated:start',
    ]);
    expect(h.sequence.some((entry) => entry.startsWith('setPollingInterval'))).toBe(false);
    console.mockRestore();
  });

  it('tells the store notices of a history lost when the page process before this page ended', async () => {
    h.pageEnded = true;
    await initializeApp();
    const asked = h.sequence.indexOf('takePageEnd');
    expect(asked).toBeGreaterThan(h.sequence.indexOf('startStoreNoticeDialog'));
    expect(h.sequence.filter((entry) => entry === 'historyLost')).toHaveLength(1);
  });

  it('registers an accessor that asks the session service at each call', async () => {
    await initializeApp();
    const accessor = vi.mocked(registerAuthAccessor).mock.calls[0]![0] as () => Promise<{ isAuthenticated: boolean }>;
    h.setAuthenticated(true);
    expect(await accessor()).toEqual({ isAuthenticated: true });
    h.setAuthenticated(false);
    expect(await accessor()).toEqual({ isAuthenticated: false });
    expect(authService.isAuthenticated).toHaveBeenCalledTimes(2);
  });

  it('with a kept session starts the account and sync services only after the first draw', async () => {
    h.setStoredSession(true);
    let drawn: FrameRequestCallback | null = null;
    const frame = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
      drawn = callback;
      return 1;
    });
    await initializeApp();
    const ready = h.sequence.indexOf('info [APP_INIT] Loading overlay hidden');
    expect(ready).toBeGreaterThan(h.sequence.indexOf('initializeClipboard:end'));
    expect(authService.initialize).not.toHaveBeenCalled();

    drawn!(0);
    await vi.waitFor(() => expect(h.sequence).toContain('info [APP_INIT] Standard features initialized'));
    expect(h.sequence.slice(h.sequence.indexOf('info [APP_INIT] Application initialization complete') + 1)).toEqual([
      'info [APP_INIT] Initializing standard features (auth + sync) after the first draw',
      ...STANDARD_FEATURES,
      'info [APP_INIT] Standard features initialized',
    ]);
    frame.mockRestore();
  });

  it('with a kept session and no frame drawn (a hidden window) starts them after a short wait', async () => {
    h.setStoredSession(true);
    vi.useFakeTimers();
    const frame = vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 1);
    const startup = initializeApp();
    await vi.advanceTimersByTimeAsync(50);
    await startup;
    expect(h.sequence).toContain('info [APP_INIT] Loading overlay hidden');
    expect(authService.initialize).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(300);
    expect(h.sequence).toContain('info [APP_INIT] Standard features initialized');
    frame.mockRestore();
  });

  it('fails start-up when an account service fails within the limit', async () => {
    vi.mocked(syncManager.initialize).mockRejectedValueOnce(new Error('sync file broken'));
    await expect(initializeApp()).rejects.toThrow('sync file broken');
    expect(initializeClipboard).not.toHaveBeenCalled();
  });
});

describe('the account and sync services past their limit', () => {
  function deferred() {
    let resolve!: () => void;
    let reject!: (error: Error) => void;
    const promise = new Promise<void>((yes, no) => {
      resolve = yes;
      reject = no;
    });
    return { promise, resolve, reject };
  }

  it('goes on after the limit with a warning; the services then finish in their order', async () => {
    vi.useFakeTimers();
    const auth = deferred();
    vi.mocked(authService.initialize).mockImplementationOnce(() => auth.promise);
    let done = false;
    const startup = initializeApp().then(() => (done = true));

    await vi.advanceTimersByTimeAsync(STANDARD_FEATURES_LIMIT_MS - 1);
    expect(initializeClipboard).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(10);
    await startup;
    expect(done).toBe(true);
    expect(h.sequence).toContain(
      `warn [APP_INIT] Standard features not ready after ${STANDARD_FEATURES_LIMIT_MS}ms, continuing while they finish`,
    );
    expect(h.sequence).toContain('info [APP_INIT] Application initialization complete');
    expect(syncManager.initialize).not.toHaveBeenCalled();

    auth.resolve();
    await vi.advanceTimersByTimeAsync(10);
    const background = h.sequence.slice(h.sequence.indexOf('info [APP_INIT] Application initialization complete') + 1);
    // Every step after the account service's, in order.
    expect(background).toEqual([
      ...STANDARD_FEATURES.slice(STANDARD_FEATURES.indexOf('authService.initialize:end') + 1),
      'info [APP_INIT] Standard features initialized in the background',
    ]);
  });

  it('logs a failure that comes after the limit instead of leaving it unhandled', async () => {
    vi.useFakeTimers();
    const auth = deferred();
    vi.mocked(authService.initialize).mockImplementationOnce(() => auth.promise);
    const startup = initializeApp();
    await vi.advanceTimersByTimeAsync(STANDARD_FEATURES_LIMIT_MS + 10);
    await startup;

    auth.reject(new Error('network unreachable'));
    await vi.advanceTimersByTimeAsync(10);
    expect(h.sequence).toContain('error [APP_INIT] Standard features failed in the background: network unreachable');
    expect(accountManager.initialize).not.toHaveBeenCalled();
    expect(deepLinkHandler.initialize).not.toHaveBeenCalled();
  });
});

describe('setupAppCleanup', () => {
  it('runs the settings clean-up and the key handler clean-up on unload', async () => {
    await initializeApp();
    setupAppCleanup();
    expect(h.settingsCleanup).not.toHaveBeenCalled();
    window.dispatchEvent(new Event('beforeunload'));
    expect(h.settingsCleanup).toHaveBeenCalledTimes(1);
    expect(keyboardHandler.cleanup).toHaveBeenCalledTimes(1);
    // The lines go to the host before the handler ends: at pagehide the host takes the next page's calls.
    expect(h.sequence.slice(-3)).toEqual([
      'info [MAIN] Cleaning up resources before unload...',
      'info [MAIN] Cleanup complete',
      'flushLogs',
    ]);
  });
});
