// The hosted backend's client: at most one per page, created on first need from the build's
// backend settings. The session lives in the client's own storage (the web view's local storage).
// The client library is half the page's code: it is loaded only when a user signs in or a session is
// kept, so that a page nobody signs in to never parses nor holds it.
import type { SupabaseClient } from '@supabase/supabase-js';
import { config } from '../config';
import { logger } from '../logger';
import { failureText } from '../lib/error-utils';

let client: SupabaseClient | null = null;
let loading: Promise<SupabaseClient | null> | null = null;
const createdListeners = new Set<(client: SupabaseClient) => void>();

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

/**
 * True for an https address, and for http on a loopback host (the stand-ins of the tests; the
 * content-security policy admits nothing else). Tokens never travel in the clear elsewhere.
 */
export function isAllowedBackendUrl(url: string): boolean {
  if (url.startsWith('https://')) return true;
  if (!url.startsWith('http://')) return false;
  try {
    return LOOPBACK_HOSTS.has(new URL(url).hostname);
  } catch {
    return false;
  }
}

/**
 * Where the client keeps its session in local storage: its own default key, named here so that the
 * page can tell a kept session without loading the client.
 */
export function sessionStorageKey(url: string): string {
  return `sb-${new URL(url).hostname.split('.')[0]}-auth-token`;
}

/** The build's backend address and key when a client may be made for them, else null (logged). */
function backendSettings(): { url: string; anonKey: string } | null {
  const { url, anonKey } = config.supabase;
  if (!url || !anonKey) {
    logger.debug('[SUPABASE] Sync not configured: the backend address or its public key is missing from the build');
    return null;
  }
  if (!isAllowedBackendUrl(url)) {
    logger.error('[SUPABASE] The backend address must start with "https://" (or "http://" on loopback)');
    return null;
  }
  return { url, anonKey };
}

export function isBackendConfigured(): boolean {
  return backendSettings() !== null;
}

/** True when the client has a session in its storage: the user signed in on an earlier run. */
export function hasStoredSession(): boolean {
  const { url, anonKey } = config.supabase;
  if (!url || !anonKey || !isAllowedBackendUrl(url)) return false;
  try {
    return window.localStorage.getItem(sessionStorageKey(url)) !== null;
  } catch {
    return false;
  }
}

/** The client if it has been loaded (it is once anybody is signed in), else null. */
export function getSupabaseClient(): SupabaseClient | null {
  return client;
}

async function createBackendClient(): Promise<SupabaseClient | null> {
  const settings = backendSettings();
  if (!settings) return null;
  try {
    const { createClient } = await import('@supabase/supabase-js');
    if (client) return client;
    client = createClient(settings.url, settings.anonKey, {
      auth: {
        autoRefreshToken: true,
        persistSession: true,
        detectSessionInUrl: true,
        storageKey: sessionStorageKey(settings.url),
      },
      realtime: { params: { eventsPerSecond: 10 } },
    });
    logger.info('[SUPABASE] Client initialized successfully');
    for (const listener of createdListeners) listener(client);
    return client;
  } catch (error) {
    logger.error(`[SUPABASE] Failed to initialize client: ${failureText(error)}`);
    return null;
  }
}

/** Calls `listener` with each client made from now on (tests make a new one per case). */
export function onClientCreated(listener: (client: SupabaseClient) => void): void {
  createdListeners.add(listener);
}

/** The client, loading the library and creating it on first call; null when none can be made. */
export function loadSupabaseClient(): Promise<SupabaseClient | null> {
  if (client) return Promise.resolve(client);
  loading ??= createBackendClient().finally(() => {
    loading = null;
  });
  return loading;
}

export async function getUserId(): Promise<string | null> {
  const current = getSupabaseClient();
  if (!current) return null;
  try {
    const { data } = await current.auth.getUser();
    return data.user?.id ?? null;
  } catch (error) {
    logger.error(`[SUPABASE] Failed to get user ID: ${failureText(error)}`);
    return null;
  }
}

/** Ends and forgets the held client; tests start each case from none. */
export async function resetSupabaseClientForTests(): Promise<void> {
  const held = client ?? (await loading);
  client = null;
  loading = null;
  await held?.auth.dispose();
}
