import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { startBackend, type Backend } from '../../tests/standins/backend.mjs';
import { initI18n } from '../i18n';
import { NotificationService } from '../lib/notification-service';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../lib/testing/fakeHost';
import { resetSupabaseClientForTests } from '../sync/supabase-client';
import { authService, resetAuthServiceForTests } from './auth-service';
import { resetAuthStateForTests } from './auth-state';
import { deepLinkHandler, resetDeepLinkHandlerForTests } from './deep-link-handler';

const settings = vi.hoisted(() => ({
  websiteUrl: 'https://quillbox.test',
  supabase: { url: null as string | null, anonKey: null as string | null },
}));
vi.mock('../config', () => ({ config: settings, default: settings }));

const STATE = 'c0ffee00-0000-4000-8000-00000000beef';
const OTHER_STATE = 'c0ffee00-0000-4000-8000-00000000dead';

let backend: Backend;
let fake: FakeHost;
let notifications: MockInstance<typeof NotificationService.sendNotification>;

interface Tokens {
  access: string;
  refresh: string;
}

function callback(fields: Record<string, string>, path = 'auth/callback'): string {
  return `quillbox://${path}#${new URLSearchParams(fields).toString()}`;
}

function jwt(fields: Record<string, string>): string {
  return `quillbox://auth/jwt?${new URLSearchParams(fields).toString()}`;
}

function dialogs(): string[] {
  return fake.dialog.messages.map((dialog) => `${dialog.title}: ${dialog.message}`);
}

function sentNotifications(): string[] {
  return notifications.mock.calls.map(([content]) => `${content.title}: ${content.body}`);
}

function pendingState(): unknown {
  return fake.store.saved('auth.json')?.auth_state;
}

beforeAll(async () => {
  backend = await startBackend();
});

afterAll(async () => {
  await backend.close();
});

beforeEach(() => {
  const warn = console.warn.bind(console);
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => {
    if (!String(args[0]).includes('Multiple GoTrueClient instances')) warn(...args);
  });
  fake = installFakeHost();
  fake.store.seed('auth.json', { auth_state: STATE });
  settings.supabase = { url: backend.url, anonKey: backend.anonKey };
  window.localStorage.clear();
  initI18n('en');
  notifications = vi.spyOn(NotificationService, 'sendNotification').mockResolvedValue();
});

afterEach(async () => {
  vi.restoreAllMocks();
  await resetSupabaseClientForTests();
  resetAuthStateForTests();
  resetAuthServiceForTests();
  resetDeepLinkHandlerForTests();
  uninstallFakeHost();
});

function issued(): Tokens {
  const session = backend.issueSession('ada@example.com');
  return { access: session.access_token, refresh: session.refresh_token };
}

function expired(): Tokens {
  const session = backend.issueSession('ada@example.com', { expiresIn: -10 });
  return { access: session.access_token, refresh: session.refresh_token };
}

/** A valid access token whose signature is not the backend's. */
function forged(): Tokens {
  const { access, refresh } = issued();
  const [head, body] = access.split('.');
  return { access: `${head}.${body}.${'A'.repeat(43)}`, refresh };
}

const FAILED = 'Authentication Failed';

describe('deepLinkHandler.handleDeepLink', () => {
  it.each<{
    name: string;
    link: (t: Tokens) => string;
    tokens?: () => Tokens;
    dialog?: string;
    notification?: string;
    stateLeft: boolean;
    signedIn?: boolean;
  }>([
    {
      name: 'a callback link',
      link: (t) => callback({ access_token: t.access, refresh_token: t.refresh, state: STATE }),
      notification: 'Authentication Successful: Welcome back, ada@example.com',
      stateLeft: false,
      signedIn: true,
    },
    {
      name: 'a callback link whose path goes on (auth/callbackX)',
      link: (t) => callback({ access_token: t.access, refresh_token: t.refresh, state: STATE }, 'auth/callbackX'),
      notification: 'Authentication Successful: Welcome back, ada@example.com',
      stateLeft: false,
      signedIn: true,
    },
    {
      name: 'a JWT link with both tokens',
      link: (t) => jwt({ token: t.access, refreshToken: t.refresh, state: STATE }),
      notification: 'Login Successful: You are now signed in',
      stateLeft: false,
      signedIn: true,
    },
    {
      name: 'a JWT link with one token (the client wants a refresh token)',
      link: (t) => jwt({ token: t.access, state: STATE }),
      dialog: `${FAILED}: Auth session missing!`,
      stateLeft: false,
    },
    {
      name: 'a JWT link with an empty refreshToken',
      link: (t) => jwt({ token: t.access, refreshToken: '', state: STATE }),
      dialog: `${FAILED}: Auth session missing!`,
      stateLeft: false,
    },
    {
      name: 'a JWT link without token',
      link: (t) => jwt({ refreshToken: t.refresh, state: STATE }),
      dialog: `${FAILED}: Invalid login link received`,
      stateLeft: true,
    },
    {
      name: 'a JWT link without state',
      link: (t) => jwt({ token: t.access, refreshToken: t.refresh }),
      dialog: `${FAILED}: Login verification failed. Please try signing in again.`,
      stateLeft: true,
    },
    {
      name: 'a JWT link with another state',
      link: (t) => jwt({ token: t.access, refreshToken: t.refresh, state: OTHER_STATE }),
      dialog: `${FAILED}: Login verification failed. Please try signing in again.`,
      stateLeft: true,
    },
    {
      name: 'a JWT link whose tokens the backend refuses',
      link: (t) => jwt({ token: t.access, refreshToken: 'not-a-refresh-token', state: STATE }),
      tokens: expired,
      dialog: `${FAILED}: Invalid Refresh Token: Refresh Token Not Found`,
      stateLeft: false,
    },
    {
      name: 'a link of another scheme',
      link: (t) => `https://quillbox.test/callback#access_token=${t.access}`,
      stateLeft: true,
    },
    {
      name: 'a link whose scheme is in capitals',
      link: (t) => callback({ access_token: t.access, refresh_token: t.refresh, state: STATE }).replace('quillbox', 'QUILLBOX'),
      stateLeft: true,
    },
    { name: 'no link at all', link: () => '', stateLeft: true },
    { name: 'the path auth alone', link: () => 'quillbox://auth', dialog: `${FAILED}: Invalid login link received`, stateLeft: true },
    { name: 'the path settings', link: () => 'quillbox://settings', dialog: `${FAILED}: Invalid login link received`, stateLeft: true },
    {
      name: 'a link that is no URL, carrying a token',
      link: (t) => `quillbox://[broken#access_token=${t.access}`,
      dialog: `${FAILED}: An unexpected authentication error occurred`,
      stateLeft: true,
    },
    {
      name: 'a callback link without "#"',
      link: () => 'quillbox://auth/callback?state=x',
      dialog: `${FAILED}: No hash fragment in callback URL`,
      stateLeft: true,
    },
    {
      name: 'a callback link with another state',
      link: (t) => callback({ access_token: t.access, refresh_token: t.refresh, state: OTHER_STATE }),
      dialog: `${FAILED}: Login verification failed. Please try signing in again.`,
      stateLeft: true,
    },
    {
      name: 'a callback link without a state',
      link: (t) => callback({ access_token: t.access, refresh_token: t.refresh }),
      dialog: `${FAILED}: Login verification failed. Please try signing in again.`,
      stateLeft: true,
    },
    {
      name: 'a callback link without refresh_token',
      link: (t) => callback({ access_token: t.access, state: STATE }),
      dialog: `${FAILED}: Login data is incomplete. Please try signing in again.`,
      stateLeft: false,
    },
    {
      name: 'a callback link whose access token the backend refuses',
      link: (t) => callback({ access_token: t.access, refresh_token: t.refresh, state: STATE }),
      tokens: forged,
      dialog: `${FAILED}: Login data is incomplete. Please try signing in again.`,
      stateLeft: false,
    },
    {
      name: 'a callback link whose refresh token the backend does not know',
      link: (t) => callback({ access_token: t.access, refresh_token: 'not-a-refresh-token', state: STATE }),
      tokens: expired,
      dialog: `${FAILED}: Invalid Refresh Token: Refresh Token Not Found`,
      stateLeft: false,
    },
  ])('$name', async ({ link, tokens = issued, dialog, notification, stateLeft, signedIn = false }) => {
    const t = tokens();
    const url = link(t);

    await deepLinkHandler.handleDeepLink(url);

    expect(dialogs()).toEqual(dialog ? [dialog] : []);
    expect(sentNotifications()).toEqual(notification ? [notification] : []);
    expect(pendingState()).toBe(stateLeft ? STATE : undefined);
    expect(await authService.isAuthenticated()).toBe(signedIn);
    const secrets = [t.access, t.refresh, STATE, OTHER_STATE, url.split(/[?#]/)[1]];
    const leaked = fake.logs.filter((line) => secrets.some((secret) => secret && line.message.includes(secret)));
    expect(leaked).toEqual([]);
  });

  it('accepts one of two callback links that arrive together on one state', async () => {
    const links = [issued(), issued()].map((t) => callback({ access_token: t.access, refresh_token: t.refresh, state: STATE }));

    await Promise.all(links.map((link) => deepLinkHandler.handleDeepLink(link)));

    expect(sentNotifications()).toEqual(['Authentication Successful: Welcome back, ada@example.com']);
    expect(dialogs()).toEqual([`${FAILED}: Login verification failed. Please try signing in again.`]);
  });

  it('after a flood of forged sign-in links, writing nothing, the user\'s own link signs in', async () => {
    const forged = Array.from({ length: 200 }, (_, i) =>
      i % 2
        ? callback({ access_token: `forged-${i}`, refresh_token: `forged-${i}`, state: `${OTHER_STATE.slice(0, -3)}${String(i).padStart(3, '0')}` })
        : jwt({ token: `forged-${i}`, refreshToken: `forged-${i}`, state: OTHER_STATE }),
    );
    await Promise.all(forged.map((link) => deepLinkHandler.handleDeepLink(link)));

    expect(pendingState()).toBe(STATE);
    expect([...fake.callsTo('plugin:store|delete'), ...fake.callsTo('plugin:store|save')]).toEqual([]);
    expect(dialogs()).toEqual([`${FAILED}: Login verification failed. Please try signing in again.`]);

    const t = issued();
    await deepLinkHandler.handleDeepLink(callback({ access_token: t.access, refresh_token: t.refresh, state: STATE }));

    expect(await authService.isAuthenticated()).toBe(true);
    expect(pendingState()).toBeUndefined();
  });

  it('shows the failures of links that arrive together in one dialog, each message once', async () => {
    const kinds = ['quillbox://settings', 'quillbox://[broken', 'quillbox://auth/callback\n[FAKE] injected line'];
    const links = Array.from({ length: 300 }, (_, i) => kinds[i % kinds.length]!);

    await Promise.all(links.map((link) => deepLinkHandler.handleDeepLink(link)));

    expect(dialogs()).toEqual([
      `${FAILED}: Invalid login link received\nAn unexpected authentication error occurred\nNo hash fragment in callback URL`,
    ]);
    expect(pendingState()).toBe(STATE);
    // Once that dialog is closed, a later failure has a dialog of its own.
    await deepLinkHandler.handleDeepLink('quillbox://settings');
    expect(dialogs()).toHaveLength(2);
  });

  it('shows the dialogs in the interface language', async () => {
    initI18n('es');

    await deepLinkHandler.handleDeepLink('quillbox://settings');

    expect(dialogs()).toEqual(['Error de autenticación: Se recibió un enlace de inicio de sesión no válido']);
  });
});

describe('deepLinkHandler without the backend', () => {
  beforeEach(() => {
    settings.supabase = { url: null, anonKey: null };
  });

  it.each([
    {
      name: 'a callback link keeps the state',
      link: callback({ access_token: 'a.b.c', refresh_token: 'r', state: STATE }),
      dialog: `${FAILED}: Supabase not configured`,
      stateLeft: true,
    },
    {
      name: 'a JWT link with both tokens consumes the state',
      link: jwt({ token: 'a.b.c', refreshToken: 'r', state: STATE }),
      dialog: `${FAILED}: Could not start session`,
      stateLeft: false,
    },
    {
      name: 'a JWT link with one token consumes the state',
      link: jwt({ token: 'a.b.c', state: STATE }),
      dialog: `${FAILED}: Supabase not configured`,
      stateLeft: false,
    },
  ])('$name', async ({ link, dialog, stateLeft }) => {
    await deepLinkHandler.handleDeepLink(link);

    expect(dialogs()).toEqual([dialog]);
    expect(pendingState()).toBe(stateLeft ? STATE : undefined);
  });
});

describe('deepLinkHandler.initialize', () => {
  it('listens once to deep-link and handles what arrives, logging the link without its fragment', async () => {
    await deepLinkHandler.initialize();
    await deepLinkHandler.initialize();
    expect(fake.listenerCount('deep-link')).toBe(1);
    const t = issued();

    fake.emit('deep-link', callback({ access_token: t.access, refresh_token: t.refresh, state: STATE }));

    await vi.waitFor(() => expect(sentNotifications()).toHaveLength(1));
    const lines = fake.logs.map((line) => line.message);
    expect(lines).toEqual(
      expect.arrayContaining([
        '[DEEP_LINK] Already initialized',
        '[DEEP_LINK] Received deep link event: quillbox://auth/callback',
        '[DEEP_LINK] Deep link path: auth/callback',
      ]),
    );
  });

  it('logs a failed registration and may try again', async () => {
    fake.fail('plugin:event|listen', 'Command plugin:event|listen not allowed by ACL', 1);

    await deepLinkHandler.initialize();
    expect(fake.logs.map((line) => line.message)).toContain(
      '[DEEP_LINK] Failed to initialize: Command plugin:event|listen not allowed by ACL',
    );

    await deepLinkHandler.initialize();
    expect(fake.listenerCount('deep-link')).toBe(1);
  });
});
