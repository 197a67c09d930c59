// @vitest-environment node
// The backend stand-in against the real backend client: what the page relies on holds there as
// it does on the hosted service.
import { createClient, type AuthChangeEvent, type SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { signJwt, startBackend, type Backend } from '../../tests/standins/backend.mjs';

let backend: Backend;
const clients: SupabaseClient[] = [];

function memoryStorage() {
  const items = new Map<string, string>();
  return {
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
  };
}

function newClient(): { client: SupabaseClient; events: AuthChangeEvent[] } {
  const client = createClient(backend.url, backend.anonKey, {
    auth: { storage: memoryStorage(), persistSession: true, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: WebSocket as never },
  });
  const events: AuthChangeEvent[] = [];
  client.auth.onAuthStateChange((event) => void events.push(event));
  clients.push(client);
  return { client, events };
}

function getUserWith(token: string, apikey: string | null = backend.anonKey) {
  return fetch(`${backend.url}/auth/v1/user`, {
    headers: { ...(apikey ? { apikey } : {}), Authorization: `Bearer ${token}` },
  });
}

beforeAll(async () => {
  backend = await startBackend();
});

afterEach(async () => {
  await Promise.all(clients.splice(0).map((client) => client.auth.dispose()));
  backend.clearRequests();
});

afterAll(async () => {
  await backend.close();
});

describe('backend stand-in with the real client', () => {
  it('answers setSession with the user and raises SIGNED_IN, having checked the token', async () => {
    const issued = backend.issueSession('ada@example.com');
    const { client, events } = newClient();

    const { data, error } = await client.auth.setSession(issued);

    expect(error).toBeNull();
    expect(data.user).toMatchObject({ id: issued.user.id, email: 'ada@example.com' });
    expect(data.session?.access_token).toBe(issued.access_token);
    expect(events).toContain('SIGNED_IN');
    const seen = backend.requests().find((request) => request.path === '/auth/v1/user');
    expect(seen).toMatchObject({ method: 'GET', apikey: backend.anonKey, authorization: `Bearer ${issued.access_token}` });
  });

  it('refreshes an expired access token with a rotated refresh token', async () => {
    const issued = backend.issueSession('ada@example.com', { expiresIn: -10 });
    const { client } = newClient();

    const { data, error } = await client.auth.setSession(issued);

    expect(error).toBeNull();
    expect(data.session?.access_token).not.toBe(issued.access_token);
    expect(data.session?.refresh_token).not.toBe(issued.refresh_token);
    expect(backend.requests().map((request) => `${request.method} ${request.path}${request.query}`)).toContain(
      'POST /auth/v1/token?grant_type=refresh_token',
    );
    const expired = await getUserWith(issued.access_token);
    expect(expired.status).toBe(403);
    expect(await expired.json()).toEqual({
      code: 'bad_jwt',
      message: 'invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired',
    });
    expect((await getUserWith(data.session!.access_token)).status).toBe(200);
  });

  it('refuses a refresh token that was already used, and ends that session', async () => {
    const issued = backend.issueSession('ada@example.com', { expiresIn: -10 });
    const first = newClient().client;
    const refreshed = await first.auth.setSession(issued);
    expect(refreshed.error).toBeNull();

    const { data, error } = await newClient().client.auth.setSession(issued);

    expect(data.session).toBeNull();
    expect(error).toMatchObject({ status: 400, code: 'refresh_token_already_used', message: 'Invalid Refresh Token: Already Used' });
    expect(backend.isSessionActive(refreshed.data.session!.access_token)).toBe(false);
  });

  it('signs out on this device only with the local scope', async () => {
    const here = backend.issueSession('ada@example.com');
    const elsewhere = backend.issueSession('ada@example.com');
    const { client, events } = newClient();
    await client.auth.setSession(here);

    const { error } = await client.auth.signOut({ scope: 'local' });

    expect(error).toBeNull();
    expect(events).toContain('SIGNED_OUT');
    expect(backend.requests().some((request) => request.path === '/auth/v1/logout' && request.query === '?scope=local')).toBe(true);
    const refused = await getUserWith(here.access_token);
    expect(refused.status).toBe(403);
    expect(await refused.json()).toMatchObject({ code: 'session_not_found' });
    expect((await getUserWith(elsewhere.access_token)).status).toBe(200);
    // The client reads a signed-out session as no session at all.
    const reused = await newClient().client.auth.setSession(here);
    expect(reused.error?.message).toBe('Auth session missing!');
  });

  it('refuses an empty refresh token before any request', async () => {
    const issued = backend.issueSession('ada@example.com');

    const { data, error } = await newClient().client.auth.setSession({ access_token: issued.access_token, refresh_token: '' });

    expect(data.session).toBeNull();
    expect(error?.message).toBe('Auth session missing!');
    expect(backend.requests()).toEqual([]);
  });

  it('changes the user through PUT /auth/v1/user', async () => {
    const { client } = newClient();
    await client.auth.setSession(backend.issueSession('ada@example.com'));

    const { data, error } = await client.auth.updateUser({ password: 'a new one', data: { theme: 'dark' } });

    expect(error).toBeNull();
    expect(data.user?.user_metadata).toEqual({ theme: 'dark' });
    expect(backend.requests().at(-1)).toMatchObject({ method: 'PUT', path: '/auth/v1/user' });
  });
});

describe('backend stand-in gateway and token checks', () => {
  it.each([
    {
      name: 'no apikey',
      apikey: null,
      token: () => backend.issueSession('ada@example.com').access_token,
      status: 401,
      body: { message: 'No API key found in request', hint: 'No `apikey` request header or url param was found.' },
    },
    {
      name: 'a wrong apikey',
      apikey: 'not-the-key',
      token: () => backend.issueSession('ada@example.com').access_token,
      status: 401,
      body: { message: 'Invalid API key', hint: 'Double check your Supabase `anon` or `service_role` API key.' },
    },
    {
      name: 'a forged token',
      apikey: undefined,
      token: () => {
        const real = backend.issueSession('ada@example.com').access_token;
        const claims = JSON.parse(Buffer.from(real.split('.')[1]!, 'base64url').toString('utf8'));
        return signJwt({ ...claims, email: 'eve@example.com' }, 'another secret');
      },
      status: 403,
      body: {
        code: 'bad_jwt',
        message: 'invalid JWT: unable to parse or verify signature, token signature is invalid: signature is invalid',
      },
    },
    {
      name: 'a token that is no JWT',
      apikey: undefined,
      token: () => 'abc',
      status: 403,
      body: {
        code: 'bad_jwt',
        message: 'invalid JWT: unable to parse or verify signature, token is malformed: token contains an invalid number of segments',
      },
    },
  ])('refuses $name', async ({ apikey, token, status, body }) => {
    const answer = await getUserWith(token(), apikey === undefined ? backend.anonKey : apikey);

    expect(answer.status).toBe(status);
    expect(await answer.json()).toEqual(body);
    expect(answer.headers.get('access-control-allow-origin')).toBe('*');
  });

  it('answers a preflight as the gateway does', async () => {
    const answer = await fetch(`${backend.url}/auth/v1/user`, {
      method: 'OPTIONS',
      headers: {
        Origin: 'quillbox-app://localhost',
        'Access-Control-Request-Method': 'GET',
        'Access-Control-Request-Headers': 'apikey,authorization,x-client-info',
      },
    });

    expect(answer.status).toBe(200);
    expect(answer.headers.get('access-control-allow-origin')).toBe('quillbox-app://localhost');
    expect(answer.headers.get('access-control-allow-headers')).toBe('apikey,authorization,x-client-info');
    expect(answer.headers.get('access-control-allow-methods')).toBe('GET,HEAD,PUT,PATCH,POST,DELETE');
  });
});
