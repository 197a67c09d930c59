// The hosted backend's client: at most one per page, created on first need from the build's
// backend settings. The session lives in the client's own storage (the web view's local storage).
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { config } from '../config';
import { logger } from '../logger';
import { failureText } from '../lib/error-utils';

let client: SupabaseClient | null = null;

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

export function getSupabaseClient(): SupabaseClient | null {
  if (client) return client;
  const { url, anonKey } = config.supabase;
  if (!url || !anonKey) {
    logger.debug('[SUPABASE] Sync not configured: the backend address or its public key is missing from the build');
    return null;
  }
  if (!isAllowedBackendUrl(url)) {
    logger.error('[SUPABASE] The backend address must start with "https://" (or "http://" on loopback)');
    return null;
  }
  try {
    client = createClient(url, anonKey, {
      auth: { autoRefreshToken: true, persistSession: true, detectSessionInUrl: true },
      realtime: { params: { eventsPerSecond: 10 } },
    });
    logger.info('[SUPABASE] Client initialized successfully');
    return client;
  } catch (error) {
    logger.error(`[SUPABASE] Failed to initialize client: ${failureText(error)}`);
    return null;
  }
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
  const held = client;
  client = null;
  await held?.auth.dispose();
}
