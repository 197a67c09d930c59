import type { User } from '@supabase/supabase-js';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startBackend, type Backend } from '../../tests/standins/backend.mjs';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../lib/testing/fakeHost';
import { createClient } from '@supabase/supabase-js';
import {
  getSupabaseClient,
  hasStoredSession,
  isAllowedBackendUrl,
  loadSupabaseClient,
  resetSupabaseClientForTests,
} from '../sync/supabase-client';
import { authService, resetAuthServiceForTests } from './auth-service';
import { resetAuthStateForTests } from './auth-state';

const settings = vi.hoisted(() => ({
  websiteUrl: 'https://quillbox.test',
  supabase: { url: null as string | null, anonKey: null as string | null },
}));
vi.mock('../config', () => ({ config: settings, default: settings }));

let backend: Backend;
let fake: FakeHost;
/** Every token and state a case handled; no log line may carry one. */
let secrets: string[];

function pendingState(): unknown {
  return fake.store.saved('auth.json')?.auth_state;
}

function seedState(state: string): void {
  fake.store.seed('auth.json', { auth_state: state });
  secrets.push(state);
}

function issue(email = 'ada@example.com') {
  const session = backend.issueSession(email);
  secrets.push(session.access_token, session.refresh_token);
  return session;
}

function callbackLink(fields: Record<string, string>): string {
  return `quillbox://auth/callback#${new URLSearchParams(fields).toString()}`;
}

async function startAndReadState(): Promise<string> {
  await authService.startAuthFlow();
  const state = pendingState();
  expect(typeof state).toBe('string');
  secrets.push(state as string);
  return state as string;
}

/** Each case makes its own client on one storage key; the client warns about that every time. */
function quietClientWarnings(): void {
  const warn = console.warn.bind(console);
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => {
    if (String(args[0]).includes('Multiple GoTrueClient instances')) return;
    warn(...args);
  });
}

beforeAll(async () => {
  backend = await startBackend();
});

afterAll(async () => {
  await backend.close();
});

beforeEach(() => {
  quietClientWarnings();
  fake = installFakeHost();
  secrets = [];
  settings.websiteUrl = 'https://quillbox.test';
  settings.supabase = { url: backend.url, anonKey: backend.anonKey };
  document.documentElement.setAttribute('lang', 'en');
  window.localStorage.clear();
});

afterEach(async () => {
  const leaked = fake.logs.filter((line) => secrets.some((secret) => line.message.includes(secret)));
  expect(leaked).toEqual([]);
  await resetSupabaseClientForTests();
  resetAuthStateForTests();
  resetAuthServiceForTests();
  uninstallFakeHost();
});

describe('authService.startAuthFlow', () => {
  it.each([
    { website: 'https://quillbox.test', lang: 'en', address: 'https://quillbox.test/en/pro' },
    { website: 'https://quillbox.test/', lang: 'en', address: 'https://quillbox.test/en/pro' },
    { website: 'https://quillbox.test//', lang: 'en', address: 'https://quillbox.test//en/pro' },
    { website: 'https://quillbox.test/', lang: '', address: 'https://quillbox.test/en/pro' },
    { website: 'https://quillbox.test', lang: 'es', address: 'https://quillbox.test/es/pro' },
  ])('opens $address for website $website and lang "$lang"', async ({ website, lang, address }) => {
    settings.websiteUrl = website;
    document.documentElement.setAttribute('lang', lang);

    const state = await startAndReadState();

    expect(state).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(fake.opened).toEqual([`${address}?state=${state}`]);
    expect(fake.window.visible).toBe(false);
    expect(fake.logs.map((line) => line.message)).toContain(`[AUTH] Opening auth URL with state protection: ${address}`);
  });

  it('fails before the browser opens when auth.json cannot be loaded, and does not load it again', async () => {
    fake.fail('plugin:store|load', 'Failed to load store auth.json: broken', 1);

    await expect(authService.startAuthFlow()).rejects.toBe('Failed to load store auth.json: broken');
    await expect(authService.startAuthFlow()).rejects.toBe('Failed to load store auth.json: broken');
    const callback = await authService.handleOAuthCallback(callbackLink({ access_token: 'a', refresh_token: 'b', state: 'c' }));

    expect(callback.error?.message).toBe('Failed to load store auth.json: broken');
    expect(fake.opened).toEqual([]);
    expect(fake.callsTo('plugin:store|load')).toHaveLength(1);
  });
});

describe('authService.handleOAuthCallback and the pending state', () => {
  it.each([
    { name: 'the first of two states', use: 0, accepted: false },
    { name: 'the second of two states', use: 1, accepted: true },
  ])('after two sign-in starts, a link with $name is accepted: $accepted', async ({ use, accepted }) => {
    const states = [await startAndReadState(), await startAndReadState()];
    const tokens = issue();

    const result = await authService.handleOAuthCallback(
      callbackLink({ access_token: tokens.access_token, refresh_token: tokens.refresh_token, state: states[use]! }),
    );

    if (accepted) {
      expect(result.error).toBeNull();
      expect(result.user?.email).toBe('ada@example.com');
      expect(await authService.isAuthenticated()).toBe(true);
    } else {
      expect(result.error?.message).toBe('Invalid or missing state parameter (CSRF check failed)');
      expect(await authService.isAuthenticated()).toBe(false);
    }
    // A refused link leaves the newer sign-in in place.
    expect(pendingState()).toBe(accepted ? undefined : states[1]);
  });

  it('keeps the state for a link without "#", and a link with "#" consumes it even without tokens', async () => {
    seedState('b7a1c0de-0000-4000-8000-000000000001');
    const tokens = issue();
    const good = callbackLink({ access_token: tokens.access_token, refresh_token: tokens.refresh_token, state: 'b7a1c0de-0000-4000-8000-000000000001' });

    const noFragment = await authService.handleOAuthCallback(good.split('#')[0]!);
    expect(noFragment.error?.message).toBe('No hash fragment in callback URL');
    expect(pendingState()).toBe('b7a1c0de-0000-4000-8000-000000000001');

    const noRefresh = await authService.handleOAuthCallback(
      callbackLink({ access_token: tokens.access_token, refresh_token: '', state: 'b7a1c0de-0000-4000-8000-000000000001' }),
    );
    expect(noRefresh.error?.message).toBe('Missing tokens in callback URL');
    expect(pendingState()).toBeUndefined();

    const late = await authService.handleOAuthCallback(good);
    expect(late.error?.message).toBe('Invalid or missing state parameter (CSRF check failed)');
    expect(await authService.isAuthenticated()).toBe(false);
  });

  it('accepts only one of two links that arrive together on one state', async () => {
    seedState('b7a1c0de-0000-4000-8000-000000000002');
    const links = [issue(), issue()].map((tokens) =>
      callbackLink({ access_token: tokens.access_token, refresh_token: tokens.refresh_token, state: 'b7a1c0de-0000-4000-8000-000000000002' }),
    );

    const results = await Promise.all(links.map((link) => authService.handleOAuthCallback(link)));

    expect(results.filter((result) => result.error === null)).toHaveLength(1);
    expect(results.map((result) => result.error?.message).filter(Boolean)).toEqual([
      'Invalid or missing state parameter (CSRF check failed)',
    ]);
  });

  it('passes on the client\'s refusal of a signed-out session', async () => {
    seedState('b7a1c0de-0000-4000-8000-000000000003');
    const tokens = issue();
    const other = (await loadSupabaseClient())!;
    await other.auth.setSession(tokens);
    await other.auth.signOut({ scope: 'local' });

    const result = await authService.handleOAuthCallback(
      callbackLink({ access_token: tokens.access_token, refresh_token: tokens.refresh_token, state: 'b7a1c0de-0000-4000-8000-000000000003' }),
    );

    expect(result).toMatchObject({ user: null, session: null });
    expect(result.error?.message).toBe('Auth session missing!');
    expect(fake.logs.map((line) => line.message)).toContain('[AUTH] Failed to set session from callback: Auth session missing!');
  });
});

describe('authService session events', () => {
  it('calls only the newest registered callback, with the user at sign-in and null at sign-out', async () => {
    await authService.initialize();
    const older = vi.fn<(user: User | null) => void>();
    const newer = vi.fn<(user: User | null) => void>();
    authService.onAuthStateChange(older);
    authService.onAuthStateChange(newer);
    seedState('b7a1c0de-0000-4000-8000-000000000004');
    const tokens = issue();

    await authService.handleOAuthCallback(
      callbackLink({ access_token: tokens.access_token, refresh_token: tokens.refresh_token, state: 'b7a1c0de-0000-4000-8000-000000000004' }),
    );
    await vi.waitFor(() => expect(newer).toHaveBeenCalledTimes(1));
    expect(newer.mock.calls[0]![0]?.email).toBe('ada@example.com');

    expect(await authService.signOut()).toEqual({ error: null });
    await vi.waitFor(() => expect(newer).toHaveBeenLastCalledWith(null));

    expect(older).not.toHaveBeenCalled();
    expect(await authService.getSession()).toBeNull();
    expect(backend.isSessionActive(tokens.access_token)).toBe(false);
    const lines = fake.logs.map((line) => line.message);
    expect(lines).toEqual(expect.arrayContaining(['[AUTH] Auth state changed: SIGNED_IN', '[AUTH] Auth state changed: SIGNED_OUT']));
  });

  it('finds a persisted session at start and answers its user and token', async () => {
    const tokens = issue();
    await (await loadSupabaseClient())!.auth.setSession(tokens);
    await resetSupabaseClientForTests();

    await authService.initialize();

    expect(fake.logs.map((line) => line.message)).toContain('[AUTH] Found existing session');
    expect((await authService.getCurrentUser())?.email).toBe('ada@example.com');
    expect((await authService.getSession())?.access_token).toBe(tokens.access_token);
  });

  it('refreshes the token on request, answering a new session', async () => {
    const tokens = issue();
    await (await loadSupabaseClient())!.auth.setSession(tokens);

    const { session, error } = await authService.refreshToken();

    expect(error).toBeNull();
    secrets.push(session!.access_token, session!.refresh_token);
    expect(session?.refresh_token).not.toBe(tokens.refresh_token);
  });

  it('answers the client\'s refusal of a session from one token', async () => {
    const result = await authService.setSessionFromJwt(issue().access_token);

    expect(result.error?.message).toBe('Auth session missing!');
    expect(fake.logs.map((line) => line.message)).toContain('[AUTH] Failed to set session from JWT: Auth session missing!');
  });
});

describe('the client library, loaded on need', () => {
  const clientMade = () => fake.logs.some((line) => line.message === '[SUPABASE] Client initialized successfully');

  it('is not loaded at start nor by the account questions while no session is kept', async () => {
    await authService.initialize();

    expect(await authService.getSession()).toBeNull();
    expect(await authService.getCurrentUser()).toBeNull();
    expect(await authService.isAuthenticated()).toBe(false);
    expect(authService.hasStoredSession()).toBe(false);
    expect(getSupabaseClient()).toBeNull();
    expect(clientMade()).toBe(false);
  });

  it('is loaded at start for a session an earlier version kept under the client\'s own key', async () => {
    // Made as the page used to make it: no storage key of its own.
    const earlier = createClient(backend.url, backend.anonKey, { auth: { persistSession: true, autoRefreshToken: false } });
    const tokens = issue();
    await earlier.auth.setSession(tokens);
    await earlier.auth.dispose();

    expect(hasStoredSession()).toBe(true);
    await authService.initialize();

    expect(clientMade()).toBe(true);
    expect(fake.logs.map((line) => line.message)).toContain('[AUTH] Found existing session');
    expect((await authService.getSession())?.access_token).toBe(tokens.access_token);
  });

  it('is made once for calls that come together, and a sign-in through it is heard', async () => {
    const heard = vi.fn<(user: User | null) => void>();
    authService.onAuthStateChange(heard);
    const clients = await Promise.all([loadSupabaseClient(), authService.client(), loadSupabaseClient()]);
    expect(new Set(clients).size).toBe(1);
    expect(fake.logs.filter((line) => line.message === '[SUPABASE] Client initialized successfully')).toHaveLength(1);

    const tokens = issue();
    await clients[0]!.auth.setSession(tokens);

    await vi.waitFor(() => expect(heard).toHaveBeenCalledTimes(1));
    expect(heard.mock.calls[0]![0]?.email).toBe('ada@example.com');
    expect(hasStoredSession()).toBe(true);
    await authService.signOut();
    expect(hasStoredSession()).toBe(false);
  });
});

describe('the backend client', () => {
  it.each([
    { url: 'https://abc.supabase.co', allowed: true },
    { url: 'http://127.0.0.1:54321', allowed: true },
    { url: 'http://localhost:54321', allowed: true },
    { url: 'http://[::1]:54321', allowed: true },
    { url: 'http://backend.example', allowed: false },
    { url: 'http://127.0.0.1.example.com', allowed: false },
    { url: 'ftp://127.0.0.1', allowed: false },
  ])('takes $url: $allowed', ({ url, allowed }) => {
    expect(isAllowedBackendUrl(url)).toBe(allowed);
  });

  it('is not created for a plain-http address off loopback, with an error line', async () => {
    settings.supabase = { url: 'http://backend.example', anonKey: backend.anonKey };

    expect(await loadSupabaseClient()).toBeNull();
    expect(fake.logs.some((line) => line.level === 5 && line.message.startsWith('[SUPABASE]'))).toBe(true);
  });
});

describe('authService without the backend', () => {
  beforeEach(() => {
    settings.supabase = { url: null, anonKey: null };
  });

  it('gives the failure answers and keeps a pending state', async () => {
    seedState('b7a1c0de-0000-4000-8000-000000000005');
    await authService.initialize();

    const callback = await authService.handleOAuthCallback(
      callbackLink({ access_token: 'a', refresh_token: 'b', state: 'b7a1c0de-0000-4000-8000-000000000005' }),
    );
    expect(callback).toMatchObject({ user: null, session: null });
    expect(callback.error?.message).toBe('Supabase not configured');
    expect(pendingState()).toBe('b7a1c0de-0000-4000-8000-000000000005');
    for (const answer of [
      (await authService.setSessionFromJwt('a')).error,
      (await authService.signOut()).error,
      (await authService.refreshToken()).error,
      (await authService.updatePassword('secret')).error,
    ]) {
      expect(answer?.message).toBe('Supabase not configured');
    }
    expect(await authService.getSession()).toBeNull();
    expect(await authService.getCurrentUser()).toBeNull();
    expect(await authService.isAuthenticated()).toBe(false);
    expect(fake.logs.map((line) => line.message)).toContain('[AUTH] Supabase not configured');
  });

  it('still opens the sign-in page', async () => {
    const state = await startAndReadState();

    expect(fake.opened).toEqual([`https://quillbox.test/en/pro?state=${state}`]);
  });
});
