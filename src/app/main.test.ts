import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../lib/testing/fakeHost';

// The page as the host serves it, reduced to what start-up touches.
const SHELL = `
  <div id="loading-overlay"><p data-i18n="loading.message">Loading...</p></div>
  <main id="app"><h1 id="title" data-i18n="app.title">x</h1><p id="label" data-i18n="loading.message"></p></main>`;

const settingsRecord = (state: Record<string, unknown>) => ({
  'settings-store': JSON.stringify({ state, version: 1 }),
});

// Start-up draws no emoji; the shipped set is a large text parsed at every load of the page.
vi.mock('virtual:emoji-data', () => import('../lib/testing/no-emoji-data'));

// The first load of the page compiles every module; the cases below then only evaluate them.
beforeAll(async () => {
  await import('./main');
});

// Each case loads the modules afresh, so that the stores begin loading from the host it installed.
async function startPage(): Promise<{ main: () => Promise<void> }> {
  vi.resetModules();
  const { main } = await import('./main');
  return { main };
}

const messages = (fake: FakeHost) => fake.logs.map((line) => line.message);

beforeEach(() => {
  document.body.innerHTML = SHELL;
  document.body.className = '';
});

afterEach(() => {
  uninstallFakeHost();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('start-up inside the host', () => {
  it('translates in the stored language, sends the stored interval, tracks focus and removes the overlay', async () => {
    const fake = installFakeHost();
    fake.store.seed('app-store.json', settingsRecord({ language: 'es', pollingInterval: 1500 }));
    fake.window.focused = false;
    const { main } = await startPage();
    vi.useFakeTimers();
    await main();
    // Sent when start-up ends, not when the batch's timer fires.
    expect(fake.sentLogLines.map((line) => line.message)).toEqual(
      expect.arrayContaining([
        '[APP_INIT] Loading overlay hidden',
        '[APP_INIT] Application initialization complete',
        '[MAIN] Application startup complete',
      ]),
    );

    expect(document.getElementById('label')!.textContent).toBe('Cargando...');
    expect(document.documentElement.getAttribute('lang')).toBe('es');
    expect(fake.callsTo('set_polling_interval').map((call) => call.args)).toEqual([{ intervalMs: 1500 }]);
    expect(document.getElementById('app')!.getAttribute('tabindex')).toBe('-1');

    expect(document.body.classList.contains('window-blurred')).toBe(true);
    fake.emit('host://focus');
    expect([...document.body.classList].filter((c) => c.startsWith('window-'))).toEqual(['window-focused']);
    fake.emit('host://blur');
    expect([...document.body.classList].filter((c) => c.startsWith('window-'))).toEqual(['window-blurred']);

    const overlay = document.getElementById('loading-overlay')!;
    expect(overlay.classList.contains('hidden')).toBe(true);
    vi.advanceTimersByTime(299);
    expect(overlay.isConnected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(overlay.isConnected).toBe(false);

    const log = messages(fake);
    expect(log).toContain('[APP_INIT] Initialized polling interval to 1500ms');
    expect(log).toContain('[APP_INIT] Loading overlay hidden');
    // The start-up benchmark reads this line (a figure the engine does not give stays "-").
    const timing = log.find((line) => line.startsWith('[APP_INIT] Start-up timing'));
    expect(timing).toMatch(
      /navigation began at \d+; ms after it: document parsed (\d+|-), first paint (\d+|-), main begun (\d+|-), ready \d+$/,
    );
    expect(log.indexOf('[APP_INIT] Application initialization complete')).toBeLessThan(
      log.indexOf('[MAIN] Application startup complete'),
    );
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.getElementById('title')!.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
  });

  it('without a stored choice uses the initial language of the settings, not the detected one', async () => {
    const fake = installFakeHost();
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('pt-BR');
    const { main } = await startPage();
    await main();
    expect(document.documentElement.getAttribute('lang')).toBe('en');
    expect(document.getElementById('label')!.textContent).toBe('Loading...');
    expect(messages(fake)).toContain('[MAIN] Application startup complete');
  });

  it('goes on when the host refuses the polling interval, and when the window cannot be asked', async () => {
    const fake = installFakeHost();
    fake.fail('set_polling_interval', 'interval refused');
    fake.fail('plugin:window|is_focused', 'no window');
    const { main } = await startPage();
    await main();
    const log = messages(fake);
    expect(log).toContain('[APP_INIT] Failed to set initial polling interval: interval refused');
    expect(log).toContain('[WINDOW_CONTROLS] Failed to initialize: no window');
    expect(log).toContain('[MAIN] Application startup complete');
    expect(document.getElementById('loading-overlay')!.classList.contains('hidden')).toBe(true);
  });

  it('a failure shows "Application Error" with its message, removes the overlay at once and ends the program', async () => {
    const fake = installFakeHost();
    const { main } = await startPage();
    const { settingsStore } = await import('../settings/settings-store');
    vi.spyOn(settingsStore, 'getState').mockImplementation(() => {
      throw new Error('settings unreadable');
    });
    await main();
    expect(document.getElementById('loading-overlay')).toBeNull();
    expect(fake.dialog.messages).toEqual([
      expect.objectContaining({ title: 'Application Error', message: 'settings unreadable', kind: 'error' }),
    ]);
    expect(fake.callsTo('exit_app')).toHaveLength(1);
    const log = messages(fake);
    expect(log).toContain('[MAIN] Fatal error during application startup: settings unreadable');
    expect(log).not.toContain('[MAIN] Application startup complete');
  });
});

describe('start-up in a plain browser', () => {
  it('warns three times on the console, skips the host steps and still removes the overlay', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    const { main } = await startPage();
    await main();
    const warnings = errors.mock.calls.map((args) => String(args[0])).filter((line) => line.startsWith('[APP_INIT] '));
    expect(warnings).toEqual([
      '[APP_INIT] Quillbox is running in a web browser instead of the desktop application.',
      '[APP_INIT] Clipboard functionality will not work properly.',
      '[APP_INIT] Please use the Quillbox desktop application window instead of opening this page in a browser.',
    ]);
    expect(document.body.className).not.toMatch(/window-/);
    expect(document.getElementById('loading-overlay')!.classList.contains('hidden')).toBe(true);
  });
});
