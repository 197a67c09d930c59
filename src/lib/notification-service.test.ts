import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../i18n';
import { invoke } from './bridge';
import { createNotificationService, type NotificationServiceApi } from './notification-service';
import { initializePlatform } from './platform';
import { installFakeHost, uninstallFakeHost, type FakeHost } from './testing/fakeHost';

const DEBUG = 2;
const WARN = 4;
const ERROR = 5;

/**
 * The page-side notification object as the host's notification script provides it: the
 * permission request and each notification go to the notification service.
 */
function installPageNotification(permission: NotificationPermission) {
  class PageNotification {
    static permission: NotificationPermission = permission;
    static async requestPermission(): Promise<NotificationPermission> {
      const answer = await invoke<NotificationPermission>('plugin:notification|request_permission');
      PageNotification.permission = answer;
      return answer;
    }
    constructor(title: string, options: { body?: string } = {}) {
      void invoke('plugin:notification|notify', { options: { title, body: options.body } });
    }
  }
  vi.stubGlobal('Notification', PageNotification);
  return PageNotification;
}

let fake: FakeHost;
let service: NotificationServiceApi;

function logLines(): Array<[number, string]> {
  return fake.logs.map((line) => [line.level, line.message]);
}

function userRequests(): number {
  return fake.callsTo('plugin:notification|request_permission').length;
}

beforeEach(() => {
  fake = installFakeHost();
  service = createNotificationService();
});

afterEach(() => {
  uninstallFakeHost();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  setLanguage('en');
});

describe('NotificationService outside the host', () => {
  it.each<[string, (s: NotificationServiceApi) => Promise<unknown>, unknown]>([
    ['refreshPermissionState', (s) => s.refreshPermissionState(), false],
    ['initialize', (s) => s.initialize(), undefined],
    ['requestPermissionExplicitly', (s) => s.requestPermissionExplicitly(), false],
    ['setBadge', (s) => s.setBadge(), undefined],
    ['clearBadge', (s) => s.clearBadge(), undefined],
    ['sendPromptCompletionNotification', (s) => s.sendPromptCompletionNotification('Summary'), undefined],
    ['sendErrorNotification', (s) => s.sendErrorNotification('Sync', 'offline'), undefined],
    ['sendNotification', (s) => s.sendNotification({ title: 'Signed in', body: 'Welcome' }), undefined],
    ['checkAndRequestMobilePermissions', (s) => s.checkAndRequestMobilePermissions(), undefined],
  ])('%s does nothing', async (_name, run, answer) => {
    uninstallFakeHost();
    const PageNotification = installPageNotification('granted');
    const request = vi.spyOn(PageNotification, 'requestPermission');

    await expect(run(service)).resolves.toBe(answer);

    expect(request).not.toHaveBeenCalled();
    expect(fake.calls).toEqual([]);
    expect(service.getPermissionState()).toBe(false);
  });
});

describe('asking the notification service', () => {
  it.each([
    { page: 'granted', host: false, state: 'GRANTED', commands: 0 },
    { page: 'denied', host: true, state: 'DENIED', commands: 0 },
    { page: 'default', host: true, state: 'GRANTED', commands: 1 },
    { page: 'default', host: false, state: 'DENIED', commands: 1 },
  ] as const)(
    'with the page permission "$page" and the host answering $host: $state',
    async ({ page, host, state, commands }) => {
      installPageNotification(page);
      fake.notification.granted = host;

      await expect(service.refreshPermissionState()).resolves.toBe(state === 'GRANTED');

      expect(service.getPermissionState()).toBe(state === 'GRANTED');
      expect(fake.callsTo('plugin:notification|is_permission_granted')).toHaveLength(commands);
      expect(logLines()).toEqual([[DEBUG, `[NOTIFICATION] Permission ${state}`]]);
      expect(userRequests()).toBe(0);
    },
  );

  it('initialize asks once, never asks the user, and logs the initial state', async () => {
    installPageNotification('default');
    fake.notification.granted = false;

    await service.initialize();
    await service.initialize();

    expect(fake.callsTo('plugin:notification|is_permission_granted')).toHaveLength(1);
    expect(userRequests()).toBe(0);
    expect(service.getPermissionState()).toBe(false);
    expect(logLines()).toEqual([[DEBUG, '[NOTIFICATION] Initial permission: DENIED']]);
  });

  it('refreshPermissionState notices a permission revoked after it was granted', async () => {
    const PageNotification = installPageNotification('granted');
    await service.initialize();
    expect(service.getPermissionState()).toBe(true);

    PageNotification.permission = 'denied';
    await expect(service.refreshPermissionState()).resolves.toBe(false);
    expect(service.getPermissionState()).toBe(false);
  });

  it.each([
    ['granted', true, 'GRANTED'],
    ['denied', false, 'DENIED'],
    ['default', false, 'DENIED'],
  ] as const)('requestPermissionExplicitly with the answer "%s" caches %s', async (answer, granted, state) => {
    installPageNotification('default');
    fake.notification.requestAnswer = answer;

    await expect(service.requestPermissionExplicitly()).resolves.toBe(granted);

    expect(userRequests()).toBe(1);
    expect(service.getPermissionState()).toBe(granted);
    expect(logLines()).toEqual([[DEBUG, `[NOTIFICATION] Permission request: ${state}`]]);
  });
});

describe('sending', () => {
  it('a prompt completion without permission asks the user each time and sends nothing on "denied"', async () => {
    installPageNotification('default');
    fake.notification.granted = false;
    fake.notification.requestAnswer = 'denied';

    await service.sendPromptCompletionNotification('Summary');
    expect(fake.callsTo('plugin:notification|is_permission_granted')).toHaveLength(1);
    expect(userRequests()).toBe(1);
    expect(fake.notification.sent).toEqual([]);
    expect(logLines()).toEqual([[WARN, '[NOTIFICATION] Permission denied']]);

    await service.sendPromptCompletionNotification('Summary');
    // Already asked: only the user is asked again.
    expect(fake.callsTo('plugin:notification|is_permission_granted')).toHaveLength(1);
    expect(userRequests()).toBe(2);
    expect(fake.notification.sent).toEqual([]);
  });

  it('a prompt completion sends the translated title and body once the user grants', async () => {
    installPageNotification('default');
    fake.notification.granted = false;
    fake.notification.requestAnswer = 'granted';

    await service.sendPromptCompletionNotification('Summary');

    expect(fake.notification.sent).toEqual([
      { options: { title: 'Prompt Completed', body: 'Summary - Clipboard updated!' } },
    ]);
    expect(logLines()).toEqual([[DEBUG, '[NOTIFICATION] Prompt completion notification sent']]);
    expect(service.getPermissionState()).toBe(true);
  });

  it('a prompt completion speaks the current language', async () => {
    installPageNotification('granted');
    setLanguage('es');

    await service.sendPromptCompletionNotification('Resumen');

    expect(fake.notification.sent).toEqual([
      { options: { title: 'Prompt completado', body: 'Resumen - ¡Portapapeles actualizado!' } },
    ]);
  });

  it('with permission granted at start-up no send ever asks the user', async () => {
    installPageNotification('default');
    await service.initialize();
    fake.calls.length = 0;

    await service.sendPromptCompletionNotification('Summary');
    await service.sendErrorNotification('Sync failed', 'offline');
    await service.sendNotification({ title: 'Signed in', body: 'Welcome back' });

    expect(fake.commandNames()).toEqual([
      'plugin:notification|notify',
      'plugin:notification|notify',
      'plugin:notification|notify',
    ]);
    expect(fake.notification.sent).toEqual([
      { options: { title: 'Prompt Completed', body: 'Summary - Clipboard updated!' } },
      { options: { title: 'Sync failed', body: 'offline' } },
      { options: { title: 'Signed in', body: 'Welcome back' } },
    ]);
    expect(logLines().slice(1)).toEqual([
      [DEBUG, '[NOTIFICATION] Prompt completion notification sent'],
      [DEBUG, '[NOTIFICATION] Error notification sent'],
      [DEBUG, '[NOTIFICATION] Notification sent'],
    ]);
  });

  it.each<[string, (s: NotificationServiceApi) => Promise<void>]>([
    ['sendErrorNotification', (s) => s.sendErrorNotification('Sync failed', 'offline')],
    ['sendNotification', (s) => s.sendNotification({ title: 'Signed in', body: 'Welcome' })],
  ])('%s without permission sends nothing and logs nothing', async (_name, run) => {
    installPageNotification('default');
    fake.notification.granted = false;
    fake.notification.requestAnswer = 'denied';

    await run(service);

    expect(userRequests()).toBe(1);
    expect(fake.notification.sent).toEqual([]);
    expect(fake.logs).toEqual([]);
  });
});

describe('the badge', () => {
  it('setBadge shows a dot of one space and clearBadge removes it', async () => {
    await service.setBadge();
    expect(fake.window.badge).toBe(' ');

    await service.clearBadge();
    expect(fake.window.badge).toBeNull();

    expect(fake.callsTo('plugin:window|set_badge_label').map((call) => call.args)).toEqual([
      { label: 'main', value: ' ' },
      { label: 'main' },
    ]);
    expect(logLines()).toEqual([
      [DEBUG, '[NOTIFICATION] Badge set (dot visible)'],
      [DEBUG, '[NOTIFICATION] Badge cleared'],
    ]);
  });
});

describe('mobile permissions', () => {
  afterEach(() => {
    document.body.className = '';
  });

  async function onPlatform(platform: string): Promise<void> {
    fake.platform = platform;
    await initializePlatform();
    fake.logs.length = 0;
    fake.calls.length = 0;
  }

  it('on a mobile platform without permission asks the user', async () => {
    await onPlatform('android');
    installPageNotification('default');
    fake.notification.granted = false;
    fake.notification.requestAnswer = 'granted';

    await service.checkAndRequestMobilePermissions();

    expect(fake.commandNames()).toEqual([
      'plugin:notification|is_permission_granted',
      'plugin:notification|request_permission',
    ]);
    expect(service.getPermissionState()).toBe(true);
    expect(logLines()).toEqual([
      [DEBUG, '[NOTIFICATION] Requesting notification permission on mobile'],
      [DEBUG, '[NOTIFICATION] Mobile permission GRANTED'],
    ]);
  });

  it('on a mobile platform notices a revoked permission even when granted was cached', async () => {
    await onPlatform('ios');
    const PageNotification = installPageNotification('granted');
    await service.initialize();
    PageNotification.permission = 'denied';
    fake.notification.requestAnswer = 'denied';

    await service.checkAndRequestMobilePermissions();

    expect(userRequests()).toBe(1);
    expect(service.getPermissionState()).toBe(false);
    expect(logLines().slice(-1)).toEqual([[DEBUG, '[NOTIFICATION] Mobile permission DENIED']]);
  });

  it('on a mobile platform with permission only says so', async () => {
    await onPlatform('android');
    installPageNotification('granted');

    await service.checkAndRequestMobilePermissions();

    expect(fake.calls).toEqual([]);
    expect(service.getPermissionState()).toBe(true);
    expect(logLines()).toEqual([[DEBUG, '[NOTIFICATION] Mobile notification permission already granted']]);
  });

  it('on a desktop platform does nothing', async () => {
    await onPlatform('linux');
    installPageNotification('default');
    fake.notification.granted = false;

    await service.checkAndRequestMobilePermissions();

    expect(fake.calls).toEqual([]);
    expect(fake.logs).toEqual([]);
    expect(service.getPermissionState()).toBe(false);
  });
});

describe('failures', () => {
  it.each<[string, (s: NotificationServiceApi) => Promise<unknown>, unknown, string]>([
    ['refreshPermissionState', (s) => s.refreshPermissionState(), false, 'plugin:notification|is_permission_granted'],
    ['initialize', (s) => s.initialize(), undefined, 'plugin:notification|is_permission_granted'],
    ['requestPermissionExplicitly', (s) => s.requestPermissionExplicitly(), false, 'plugin:notification|request_permission'],
    ['setBadge', (s) => s.setBadge(), undefined, 'plugin:window|set_badge_label'],
    ['clearBadge', (s) => s.clearBadge(), undefined, 'plugin:window|set_badge_label'],
  ])('%s logs the failure and answers %s', async (operation, run, answer, command) => {
    installPageNotification('default');
    fake.fail(command, 'boom');

    await expect(run(service)).resolves.toBe(answer);

    expect(logLines()).toEqual([[ERROR, `[NOTIFICATION] ${operation} failed: boom`]]);
    expect(service.getPermissionState()).toBe(false);
  });

  it('a failed permission step counts as no permission, and the next send asks the service again', async () => {
    installPageNotification('default');
    fake.fail('plugin:notification|is_permission_granted', 'boom', 1);

    await service.sendNotification({ title: 'Signed in', body: 'Welcome' });
    expect(fake.notification.sent).toEqual([]);
    expect(logLines()).toEqual([[ERROR, '[NOTIFICATION] ensurePermission failed: boom']]);

    await service.sendNotification({ title: 'Signed in', body: 'Welcome' });
    expect(fake.callsTo('plugin:notification|is_permission_granted')).toHaveLength(2);
    expect(fake.notification.sent).toEqual([{ options: { title: 'Signed in', body: 'Welcome' } }]);
  });

  it('a failed user request during a prompt completion is logged and nothing is sent', async () => {
    installPageNotification('default');
    fake.notification.granted = false;
    fake.fail('plugin:notification|request_permission', 'no session bus');

    await service.sendPromptCompletionNotification('Summary');

    expect(fake.notification.sent).toEqual([]);
    expect(logLines()).toEqual([
      [ERROR, '[NOTIFICATION] ensurePermission failed: no session bus'],
      [WARN, '[NOTIFICATION] Permission denied'],
    ]);
  });

  it('a notification that cannot be made is logged under its operation', async () => {
    const PageNotification = installPageNotification('granted');
    vi.stubGlobal(
      'Notification',
      Object.assign(
        function BrokenNotification() {
          throw new Error('Illegal constructor');
        },
        { permission: PageNotification.permission, requestPermission: PageNotification.requestPermission },
      ),
    );

    await expect(service.sendErrorNotification('Sync failed', 'offline')).resolves.toBeUndefined();

    expect(logLines()).toEqual([[ERROR, '[NOTIFICATION] sendErrorNotification failed: Illegal constructor']]);
  });

  it('without the page notification interface the request fails softly', async () => {
    await expect(service.requestPermissionExplicitly()).resolves.toBe(false);
    expect(logLines()).toEqual([
      [ERROR, '[NOTIFICATION] requestPermissionExplicitly failed: The notification interface is not available'],
    ]);
  });
});
