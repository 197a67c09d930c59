// The page's account: the backend client's session, the start of a sign-in through the product
// website, its completion from a callback link, and sign-out. No token or state is ever logged.
import type { AuthChangeEvent, Session, SupabaseClient, User } from '@supabase/supabase-js';
import { config } from '../config';
import { logger } from '../logger';
import { toErrorMessage } from '../lib/error-utils';
import { openExternalUrl } from '../lib/host-bridge';
import {
  getSupabaseClient,
  hasStoredSession,
  isBackendConfigured,
  loadSupabaseClient,
  onClientCreated,
} from '../sync/supabase-client';
import { claimAuthState, storeNewAuthState } from './auth-state';

export const NOT_CONFIGURED = 'Supabase not configured';
export const NO_HASH_FRAGMENT = 'No hash fragment in callback URL';
export const INVALID_STATE = 'Invalid or missing state parameter (CSRF check failed)';
export const MISSING_TOKENS = 'Missing tokens in callback URL';

export type SignInResult =
  | { user: User | null; session: Session | null; error: null }
  | { user: null; session: null; error: Error };

export type AuthStateCallback = (user: User | null) => void;

let authStateCallback: AuthStateCallback | null = null;

function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(toErrorMessage(value));
}

function failed(error: unknown): SignInResult {
  return { user: null, session: null, error: asError(error) };
}

function handleSession(session: Session): void {
  logger.info('[AUTH] Handling session');
  authStateCallback?.(session.user);
}

function onClientEvent(event: AuthChangeEvent, session: Session | null): void {
  logger.info(`[AUTH] Auth state changed: ${event}`);
  switch (event) {
    case 'SIGNED_IN':
    case 'USER_UPDATED':
      if (session) handleSession(session);
      break;
    case 'TOKEN_REFRESHED':
      if (session) {
        logger.info('[AUTH] Token refreshed successfully');
        handleSession(session);
      }
      break;
    case 'SIGNED_OUT':
      authStateCallback?.(null);
      break;
    default:
      break;
  }
}

/** The sign-in page's address for a state: `<website>/<lang>/pro?state=<state>`. */
export function authPageUrl(state: string): string {
  const lang = document.documentElement.getAttribute('lang') || 'en';
  const base = config.websiteUrl.endsWith('/') ? config.websiteUrl.slice(0, -1) : config.websiteUrl;
  return `${base}/${lang}/pro?${new URLSearchParams({ state }).toString()}`;
}

// Whoever loads the client, its session events reach us from its making on. The handling of an event
// is never awaited: the client holds its lock while it calls us.
onClientCreated((client) => client.auth.onAuthStateChange(onClientEvent));

const backendClient = loadSupabaseClient;

/** The client where a session may exist; null, without loading it, when none is kept or loaded. */
async function clientWithSession(): Promise<SupabaseClient | null> {
  if (!getSupabaseClient() && !hasStoredSession()) return null;
  return backendClient();
}

async function setSessionFromTokens(accessToken: string, refreshToken: string) {
  const client = await backendClient();
  if (!client) throw new Error(NOT_CONFIGURED);
  return client.auth.setSession({ access_token: accessToken, refresh_token: refreshToken });
}

export const authService = {
  async initialize(): Promise<void> {
    logger.info('[AUTH] Initializing auth service');
    if (!isBackendConfigured()) {
      logger.warn('[AUTH] Supabase not configured');
      return;
    }
    if (!hasStoredSession()) {
      logger.info('[AUTH] Auth service initialized (no stored session: the client loads at sign-in)');
      return;
    }
    const client = await backendClient();
    if (!client) return;
    const { data } = await client.auth.getSession();
    if (data.session) {
      logger.info('[AUTH] Found existing session');
      handleSession(data.session);
    }
    logger.info('[AUTH] Auth service initialized');
  },

  /** Whether a session was kept from an earlier run; the client is not loaded to tell. */
  hasStoredSession(): boolean {
    return hasStoredSession();
  },

  /** The backend's client, loaded if it is not yet; null when the build has no backend. */
  client(): Promise<SupabaseClient | null> {
    return backendClient();
  },

  generateAuthState(): Promise<string> {
    return storeNewAuthState();
  },

  async startAuthFlow(): Promise<void> {
    const state = await authService.generateAuthState();
    const url = authPageUrl(state);
    // The state is the sign-in's secret: the log shows the address without its query.
    logger.info(`[AUTH] Opening auth URL with state protection: ${url.split('?', 1)[0]}`);
    await openExternalUrl(url);
  },

  async setSessionFromJwt(jwt: string): Promise<SignInResult> {
    logger.info('[AUTH] Setting session from JWT');
    if (!(await backendClient())) return failed(NOT_CONFIGURED);
    try {
      // The client refuses a session without a refresh token; its answer is passed on as it is.
      const { data, error } = await setSessionFromTokens(jwt, '');
      if (error) {
        logger.error(`[AUTH] Failed to set session from JWT: ${error.message}`);
        return failed(error);
      }
      logger.info('[AUTH] Session set from JWT successfully');
      return { user: data.user, session: data.session, error: null };
    } catch (error) {
      logger.error(`[AUTH] Error setting session from JWT: ${toErrorMessage(error)}`);
      return failed(error);
    }
  },

  async handleOAuthCallback(url: string): Promise<SignInResult> {
    logger.info('[AUTH] Handling OAuth callback');
    if (!(await backendClient())) return failed(NOT_CONFIGURED);
    try {
      const hash = url.indexOf('#');
      if (hash < 0) return failed(NO_HASH_FRAGMENT);
      const params = new URLSearchParams(url.slice(hash + 1));
      const accessToken = params.get('access_token');
      const refreshToken = params.get('refresh_token');
      if (!(await claimAuthState(params.get('state')))) {
        logger.error('[AUTH] Invalid state parameter in callback');
        return failed(INVALID_STATE);
      }
      if (!accessToken || !refreshToken) return failed(MISSING_TOKENS);
      const { data, error } = await setSessionFromTokens(accessToken, refreshToken);
      if (error) {
        logger.error(`[AUTH] Failed to set session from callback: ${error.message}`);
        return failed(error);
      }
      logger.info('[AUTH] OAuth callback handled successfully');
      return { user: data.user, session: data.session, error: null };
    } catch (error) {
      logger.error(`[AUTH] OAuth callback error: ${toErrorMessage(error)}`);
      return failed(error);
    }
  },

  async signOut(): Promise<{ error: Error | null }> {
    logger.info('[AUTH] Signing out');
    const client = await backendClient();
    if (!client) return { error: new Error(NOT_CONFIGURED) };
    const { error } = await client.auth.signOut({ scope: 'local' });
    if (error) {
      logger.error(`[AUTH] Sign out failed: ${error.message}`);
      return { error };
    }
    logger.info('[AUTH] Sign out successful');
    return { error: null };
  },

  async getCurrentUser(): Promise<User | null> {
    const client = await clientWithSession();
    if (!client) return null;
    const { data } = await client.auth.getUser();
    return data.user ?? null;
  },

  /** The current session; the AI provider sends its access token as the bearer token. */
  async getSession(): Promise<Session | null> {
    const client = await clientWithSession();
    if (!client) return null;
    const { data } = await client.auth.getSession();
    return data.session ?? null;
  },

  async isAuthenticated(): Promise<boolean> {
    return (await authService.getSession()) !== null;
  },

  async refreshToken(): Promise<{ session: Session | null; error: Error | null }> {
    logger.info('[AUTH] Refreshing access token');
    const client = await backendClient();
    if (!client) return { session: null, error: new Error(NOT_CONFIGURED) };
    const { data, error } = await client.auth.refreshSession();
    if (error) {
      logger.error(`[AUTH] Token refresh failed: ${error.message}`);
      return { session: null, error };
    }
    logger.info('[AUTH] Token refreshed successfully');
    return { session: data.session, error: null };
  },

  onAuthStateChange(callback: AuthStateCallback): void {
    authStateCallback = callback;
  },

  async updatePassword(newPassword: string): Promise<{ error: Error | null }> {
    logger.info('[AUTH] Updating password');
    const client = await backendClient();
    if (!client) return { error: new Error(NOT_CONFIGURED) };
    const { error } = await client.auth.updateUser({ password: newPassword });
    if (error) {
      logger.error(`[AUTH] Password update failed: ${error.message}`);
      return { error };
    }
    logger.info('[AUTH] Password updated successfully');
    return { error: null };
  },
};

/** Drops the registered callback; tests start each case from none. */
export function resetAuthServiceForTests(): void {
  authStateCallback = null;
}

export default authService;
