// Desktop notifications and the window badge. Asking the user and sending go through the web
// Notifications interface that the host's notification script provides in the page; nothing
// here ever fails towards its caller.
import { t } from '../i18n';
import { logger } from '../logger';
import { invoke, isHostAvailable, MAIN_WINDOW_LABEL } from './bridge';
import { failureText } from './error-utils';
import { isMobile } from './platform';

export interface NotificationContent {
  title: string;
  body: string;
}

export interface NotificationServiceApi {
  /** The last known answer, at once. */
  getPermissionState(): boolean;
  refreshPermissionState(): Promise<boolean>;
  /** Asks the notification service once; never asks the user. */
  initialize(): Promise<void>;
  requestPermissionExplicitly(): Promise<boolean>;
  setBadge(): Promise<void>;
  clearBadge(): Promise<void>;
  sendPromptCompletionNotification(promptDescription: string): Promise<void>;
  sendErrorNotification(title: string, message: string): Promise<void>;
  sendNotification(notification: NotificationContent): Promise<void>;
  checkAndRequestMobilePermissions(): Promise<void>;
}

/** A label of one space shows a dot without a number. */
const BADGE_DOT = ' ';

type PageNotification = typeof Notification;

function pageNotification(): PageNotification {
  const found = typeof Notification === 'undefined' ? undefined : Notification;
  if (!found) throw new Error('The notification interface is not available');
  return found;
}

function stateText(granted: boolean): string {
  return granted ? 'GRANTED' : 'DENIED';
}

/** While the page's permission is decided it answers; while undecided the host is asked. */
async function askNotificationService(): Promise<boolean> {
  const permission = pageNotification().permission;
  if (permission === 'granted') return true;
  if (permission === 'denied') return false;
  return (await invoke('plugin:notification|is_permission_granted')) === true;
}

async function askUser(): Promise<boolean> {
  return (await pageNotification().requestPermission()) === 'granted';
}

function show({ title, body }: NotificationContent): void {
  const PageNotificationClass = pageNotification();
  new PageNotificationClass(title, { body });
}

function logFailure(operation: string, error: unknown): void {
  logger.error(`[NOTIFICATION] ${operation} failed: ${failureText(error)}`);
}

/** A service with its own permission flags; the page uses the one `NotificationService`. */
export function createNotificationService(): NotificationServiceApi {
  let permissionGranted = false;
  let permissionAsked = false;

  async function ensurePermission(): Promise<boolean> {
    if (!isHostAvailable()) return false;
    if (permissionGranted) return true;
    try {
      if (!permissionAsked) {
        permissionGranted = await askNotificationService();
        permissionAsked = true;
      }
      // Not granted yet: the user is asked again on every send.
      if (!permissionGranted) permissionGranted = await askUser();
    } catch (error) {
      logFailure('ensurePermission', error);
      return false;
    }
    return permissionGranted;
  }

  async function setBadgeLabel(operation: string, value: string | undefined, logLine: string): Promise<void> {
    if (!isHostAvailable()) return;
    try {
      const args: Record<string, unknown> = { label: MAIN_WINDOW_LABEL };
      if (value !== undefined) args.value = value;
      await invoke('plugin:window|set_badge_label', args);
      logger.debug(logLine);
    } catch (error) {
      logFailure(operation, error);
    }
  }

  return {
    getPermissionState: () => permissionGranted,

    async refreshPermissionState() {
      if (!isHostAvailable()) return false;
      try {
        permissionGranted = await askNotificationService();
        permissionAsked = true;
        logger.debug(`[NOTIFICATION] Permission ${stateText(permissionGranted)}`);
        return permissionGranted;
      } catch (error) {
        logFailure('refreshPermissionState', error);
        return false;
      }
    },

    async initialize() {
      if (!isHostAvailable() || permissionAsked) return;
      try {
        permissionGranted = await askNotificationService();
        permissionAsked = true;
        logger.debug(`[NOTIFICATION] Initial permission: ${stateText(permissionGranted)}`);
      } catch (error) {
        logFailure('initialize', error);
      }
    },

    async requestPermissionExplicitly() {
      if (!isHostAvailable()) return false;
      try {
        permissionGranted = await askUser();
        permissionAsked = true;
        logger.debug(`[NOTIFICATION] Permission request: ${stateText(permissionGranted)}`);
        return permissionGranted;
      } catch (error) {
        logFailure('requestPermissionExplicitly', error);
        return false;
      }
    },

    setBadge: () => setBadgeLabel('setBadge', BADGE_DOT, '[NOTIFICATION] Badge set (dot visible)'),

    clearBadge: () => setBadgeLabel('clearBadge', undefined, '[NOTIFICATION] Badge cleared'),

    async sendPromptCompletionNotification(promptDescription) {
      if (!isHostAvailable()) return;
      try {
        if (!(await ensurePermission())) {
          logger.warn('[NOTIFICATION] Permission denied');
          return;
        }
        show({
          title: t('notifications.promptCompleted'),
          body: t('notifications.promptCompletedBody', { promptDescription }),
        });
        logger.debug('[NOTIFICATION] Prompt completion notification sent');
      } catch (error) {
        logFailure('sendPromptCompletionNotification', error);
      }
    },

    async sendErrorNotification(title, message) {
      if (!isHostAvailable()) return;
      try {
        if (!(await ensurePermission())) return;
        show({ title, body: message });
        logger.debug('[NOTIFICATION] Error notification sent');
      } catch (error) {
        logFailure('sendErrorNotification', error);
      }
    },

    async sendNotification({ title, body }) {
      if (!isHostAvailable()) return;
      try {
        if (!(await ensurePermission())) return;
        show({ title, body });
        logger.debug('[NOTIFICATION] Notification sent');
      } catch (error) {
        logFailure('sendNotification', error);
      }
    },

    async checkAndRequestMobilePermissions() {
      if (!isHostAvailable() || !isMobile()) return;
      try {
        permissionGranted = await askNotificationService();
        permissionAsked = true;
        if (permissionGranted) {
          logger.debug('[NOTIFICATION] Mobile notification permission already granted');
          return;
        }
        logger.debug('[NOTIFICATION] Requesting notification permission on mobile');
        permissionGranted = await askUser();
        logger.debug(`[NOTIFICATION] Mobile permission ${stateText(permissionGranted)}`);
      } catch (error) {
        logFailure('checkAndRequestMobilePermissions', error);
      }
    },
  };
}

export const NotificationService: NotificationServiceApi = createNotificationService();
