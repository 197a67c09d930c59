// The return trip of a sign-in: `quillbox://` links from the host event `deep-link`. Links carry
// tokens and the sign-in state, so a log line names a link only up to its query or fragment.
import { t } from '../i18n';
import { logger } from '../logger';
import { listen } from '../lib/bridge';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { toErrorMessage } from '../lib/error-utils';
import { NotificationService } from '../lib/notification-service';
import { authService } from './auth-service';
import { claimAuthState } from './auth-state';

export const DEEP_LINK_EVENT = 'deep-link';
const SCHEME_PREFIX = 'quillbox://';

let initialized = false;

/** The link up to, and without, its first "?" or "#". */
export function cutLink(url: string): string {
  return url.split(/[?#]/, 1)[0] ?? '';
}

/** An error's message with the link in it cut: the URL parser quotes the text it refused. */
function failureOf(error: unknown, url: string): string {
  const message = toErrorMessage(error);
  return url ? message.split(url).join(cutLink(url)) : message;
}

/** A quiet time this long after a failure closes its group; a flood is cut at the longest wait. */
export const FAILURE_GROUP_MS = 250;
export const FAILURE_GROUP_LONGEST_MS = 2000;

interface FailureGroup {
  messages: string[];
  opened: boolean;
  started: number;
  timer?: ReturnType<typeof setTimeout>;
  closed: Promise<void>;
  close: () => void;
}

let failureGroup: FailureGroup | null = null;

async function openFailureGroup(group: FailureGroup): Promise<void> {
  group.opened = true;
  try {
    await ErrorDialogService.showError(t('errors.authFailed'), group.messages.join('\n'));
  } finally {
    if (failureGroup === group) failureGroup = null;
    group.close();
  }
}

/**
 * Failures of links that arrive together share one dialog, each distinct message once: a burst of
 * links (a start that hands over hundreds) opens one dialog, not one per link. A failure that comes
 * while the group's dialog is open joins it. Resolves when that dialog has been closed.
 */
function showAuthError(messageOrKey: { key: string } | { text: string }): Promise<void> {
  const message = 'key' in messageOrKey ? t(messageOrKey.key) : messageOrKey.text;
  if (!failureGroup) {
    let close = (): void => {};
    const closed = new Promise<void>((resolve) => {
      close = resolve;
    });
    failureGroup = { messages: [], opened: false, started: Date.now(), closed, close };
  }
  const group = failureGroup;
  if (!group.opened) {
    if (!group.messages.includes(message)) group.messages.push(message);
    clearTimeout(group.timer);
    const wait = Math.min(FAILURE_GROUP_MS, Math.max(0, group.started + FAILURE_GROUP_LONGEST_MS - Date.now()));
    group.timer = setTimeout(() => void openFailureGroup(group), wait);
  }
  return group.closed;
}

/** The dialog text for a failed callback, by what the error's message names. */
function callbackFailureMessage(message: string): { key: string } | { text: string } {
  if (message.includes('state') || message.includes('CSRF')) return { key: 'errors.authInvalidStateError' };
  if (message.includes('token') || message.includes('Missing')) return { key: 'errors.authMissingTokens' };
  return message ? { text: message } : { key: 'errors.authLoginFailed' };
}

async function handleAuthCallback(url: string): Promise<void> {
  logger.info('[DEEP_LINK] Handling auth callback');
  try {
    const result = await authService.handleOAuthCallback(url);
    if (result.error) {
      logger.error(`[DEEP_LINK] Auth callback failed: ${result.error.message}`);
      await showAuthError(callbackFailureMessage(result.error.message));
      return;
    }
    if (result.user) {
      logger.info('[DEEP_LINK] Auth callback successful, user signed in');
      await NotificationService.sendNotification({
        title: 'Authentication Successful',
        body: `Welcome back, ${result.user.email ?? ''}`,
      });
    }
  } catch (error) {
    logger.error(`[DEEP_LINK] Auth callback error: ${failureOf(error, url)}`);
    await showAuthError({ key: 'errors.authUnexpectedError' });
  }
}

async function handleJwtLogin(url: string): Promise<void> {
  logger.info('[DEEP_LINK] Handling JWT login');
  try {
    const params = new URL(url).searchParams;
    const token = params.get('token');
    const refreshToken = params.get('refreshToken');
    if (!token) {
      logger.error('[DEEP_LINK] No token in JWT login URL');
      await showAuthError({ key: 'errors.authInvalidLink' });
      return;
    }
    if (!(await claimAuthState(params.get('state')))) {
      logger.error('[DEEP_LINK] Invalid state parameter in JWT login');
      await showAuthError({ key: 'errors.authInvalidStateError' });
      return;
    }
    logger.info('[DEEP_LINK] Extracted JWT token, setting session');

    if (refreshToken) {
      const client = await authService.client();
      if (!client) {
        logger.error('[DEEP_LINK] Supabase not configured');
        await showAuthError({ key: 'errors.authSessionFailed' });
        return;
      }
      const { error } = await client.auth.setSession({ access_token: token, refresh_token: refreshToken });
      if (error) {
        logger.error(`[DEEP_LINK] Failed to set session with tokens: ${error.message}`);
        await showAuthError(error.message ? { text: error.message } : { key: 'errors.authSessionFailed' });
        return;
      }
      logger.info('[DEEP_LINK] JWT login successful');
      await NotificationService.sendNotification({ title: 'Login Successful', body: 'You are now signed in' });
      return;
    }

    // With one token the client refuses the session ("Auth session missing!"); its message is shown.
    const result = await authService.setSessionFromJwt(token);
    if (result.error) {
      logger.error(`[DEEP_LINK] JWT login failed: ${result.error.message}`);
      await showAuthError(result.error.message ? { text: result.error.message } : { key: 'errors.authLoginFailed' });
      return;
    }
    if (result.user) {
      logger.info('[DEEP_LINK] JWT login successful, user signed in');
      await NotificationService.sendNotification({
        title: 'Login Successful',
        body: `Welcome back, ${result.user.email ?? ''}`,
      });
    }
  } catch (error) {
    logger.error(`[DEEP_LINK] Error handling JWT login: ${failureOf(error, url)}`);
    await showAuthError({ key: 'errors.authUnexpectedError' });
  }
}

async function handleDeepLink(url: string): Promise<void> {
  const text = typeof url === 'string' ? url : '';
  logger.info(`[DEEP_LINK] Handling deep link: ${cutLink(text)}`);
  if (!text.startsWith(SCHEME_PREFIX)) {
    logger.warn(`[DEEP_LINK] Invalid deep link scheme: ${cutLink(text)}`);
    return;
  }
  try {
    const parsed = new URL(text);
    const path = `${parsed.hostname}${parsed.pathname}`;
    logger.info(`[DEEP_LINK] Deep link path: ${path}`);
    if (path.startsWith('auth/callback')) {
      await handleAuthCallback(text);
    } else if (path.startsWith('auth/jwt')) {
      await handleJwtLogin(text);
    } else {
      logger.warn(`[DEEP_LINK] Unknown deep link path: ${path}`);
      await showAuthError({ key: 'errors.authInvalidLink' });
    }
  } catch (error) {
    logger.error(`[DEEP_LINK] Error handling deep link: ${failureOf(error, text)}`);
    await showAuthError({ key: 'errors.authUnexpectedError' });
  }
}

export const deepLinkHandler = {
  async initialize(): Promise<void> {
    if (initialized) {
      logger.warn('[DEEP_LINK] Already initialized');
      return;
    }
    logger.info('[DEEP_LINK] Initializing deep link handler');
    try {
      logger.info('[DEEP_LINK] Setting up deep-link event listener');
      await listen<string>(DEEP_LINK_EVENT, (event) => {
        const link = typeof event.payload === 'string' ? event.payload : '';
        logger.info(`[DEEP_LINK] Received deep link event: ${cutLink(link)}`);
        void handleDeepLink(link);
      });
      initialized = true;
      logger.info('[DEEP_LINK] Deep link handler initialized');
    } catch (error) {
      logger.error(`[DEEP_LINK] Failed to initialize: ${toErrorMessage(error)}`);
    }
  },

  handleDeepLink,
};

export function triggerDeepLink(url: string): Promise<void> {
  return handleDeepLink(url);
}

/** Forgets the registration; tests start each case with a fresh page. */
export function resetDeepLinkHandlerForTests(): void {
  initialized = false;
  if (failureGroup) clearTimeout(failureGroup.timer);
  failureGroup = null;
}

export default deepLinkHandler;
