// @vitest-environment node
// The backend stand-in against the real backend client: what the page relies on holds there as
// it does on the hosted service.
import { createClient, type AuthChangeEvent, type SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { signJwt, startBackend, type Backend } from './backend.mjs';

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

describe('backend stand-in tables with the real client', () => {
  async function signedIn(email: string) {
    const { client } = newClient();
    const issued = backend.issueSession(email);
    await client.auth.setSession(issued);
    return { client, userId: issued.user.id };
  }

  function itemRow(id: string, userId: string, content = '{}') {
    return { id, user_id: userId, device_id: 'device-a', type: 'pinned-clip', content };
  }

  afterEach(() => {
    backend.tables.clear();
    backend.tables.clearInjected();
  });

  it('upserts by the key named in on_conflict, replacing the row, and selects by eq filters', async () => {
    const { client, userId } = await signedIn('ada@example.com');

    expect((await client.from('synced_items').upsert(itemRow('r1', userId, '"one"'), { onConflict: 'id' })).error).toBeNull();
    expect((await client.from('synced_items').upsert(itemRow('r1', userId, '"two"'), { onConflict: 'id' })).error).toBeNull();
    await client.from('synced_items').upsert({ ...itemRow('r2', userId), type: 'ai-prompt' }, { onConflict: 'id' });

    const all = await client.from('synced_items').select('*').eq('user_id', userId);
    expect(all.error).toBeNull();
    expect(all.data).toEqual([itemRow('r1', userId, '"two"'), { ...itemRow('r2', userId), type: 'ai-prompt' }]);
    const prompts = await client.from('synced_items').select('*').eq('user_id', userId).eq('type', 'ai-prompt');
    expect(prompts.data?.map((row) => row.id)).toEqual(['r2']);
  });

  it('confines every user to the rows of the token subject', async () => {
    const ada = await signedIn('ada@example.com');
    const eve = await signedIn('eve@example.com');
    await ada.client.from('synced_items').upsert(itemRow('ada-row', ada.userId), { onConflict: 'id' });

    const seen = await eve.client.from('synced_items').select('*').eq('user_id', ada.userId);
    const forged = await eve.client.from('synced_items').upsert(itemRow('eve-row', ada.userId), { onConflict: 'id' });
    const takeover = await eve.client.from('synced_items').upsert(itemRow('ada-row', eve.userId), { onConflict: 'id' });
    const removal = await eve.client.from('synced_items').delete().eq('id', 'ada-row');
    const anonymous = await newClient().client.from('synced_items').upsert(itemRow('anon', ada.userId));

    expect(seen.data).toEqual([]);
    expect(forged.status).toBe(403);
    expect(forged.error).toMatchObject({ code: '42501', message: 'new row violates row-level security policy for table "synced_items"' });
    expect(takeover.status).toBe(403);
    expect(takeover.error?.code).toBe('42501');
    expect(removal.error).toBeNull();
    expect(anonymous.status).toBe(401);
    expect(anonymous.error?.code).toBe('42501');
    expect(backend.tables.rows('synced_items')).toEqual([itemRow('ada-row', ada.userId)]);
  });

  it('deletes the rows an eq filter names and upserts devices by device_id', async () => {
    const { client, userId } = await signedIn('ada@example.com');
    await client.from('synced_items').upsert([itemRow('keep', userId), itemRow('gone', userId)], { onConflict: 'id' });
    const device = { device_id: 'dev-1', user_id: userId, name: 'box (linux)', platform: 'linux', last_sync_at: '2026-01-09T08:30:00.000Z' };

    expect((await client.from('synced_items').delete().eq('id', 'gone')).error).toBeNull();
    await client.from('devices').upsert(device, { onConflict: 'device_id' });
    await client.from('devices').upsert({ ...device, name: 'renamed (linux)' }, { onConflict: 'device_id' });

    expect(backend.tables.rows('synced_items').map((row) => row.id)).toEqual(['keep']);
    expect(backend.tables.rows('devices')).toEqual([{ ...device, name: 'renamed (linux)' }]);
  });

  it.each([
    {
      name: 'an unknown column',
      run: (client: SupabaseClient, userId: string) => client.from('synced_items').upsert({ ...itemRow('x', userId), colour: 'red' }),
      status: 400,
      error: { code: 'PGRST204', message: "Could not find the 'colour' column of 'synced_items' in the schema cache" },
    },
    {
      name: 'a missing column',
      run: (client: SupabaseClient, userId: string) => client.from('synced_items').upsert({ id: 'x', user_id: userId }),
      status: 400,
      error: { code: '23502' },
    },
    {
      name: 'a plain insert of a key that exists',
      run: async (client: SupabaseClient, userId: string) => {
        await client.from('synced_items').insert(itemRow('x', userId));
        return client.from('synced_items').insert(itemRow('x', userId));
      },
      status: 409,
      error: { code: '23505', details: 'Key (id)=(x) already exists.' },
    },
    {
      name: 'an unknown table',
      run: (client: SupabaseClient) => client.from('nothing_here').select('*'),
      status: 404,
      error: { code: 'PGRST205' },
    },
    {
      name: 'an injected failure',
      run: (client: SupabaseClient, userId: string) => {
        // 500, not 503: the client itself retries a GET answered 503.
        backend.tables.inject({ table: 'synced_items', method: 'GET', status: 500, body: { code: 'XX000', message: 'down', details: null, hint: null } });
        return client.from('synced_items').select('*').eq('user_id', userId);
      },
      status: 500,
      error: { code: 'XX000', message: 'down' },
    },
  ])('answers $name with the PostgREST error body', async ({ run, status, error }) => {
    const { client, userId } = await signedIn('ada@example.com');

    const answer = await run(client, userId);

    expect(answer.status).toBe(status);
    expect(answer.error).toMatchObject(error);
  });

  it('answers an expired token as PostgREST does', async () => {
    const issued = backend.issueSession('ada@example.com', { expiresIn: -10 });
    const answer = await fetch(`${backend.url}/rest/v1/synced_items?select=*`, {
      headers: { apikey: backend.anonKey, Authorization: `Bearer ${issued.access_token}` },
    });

    expect(answer.status).toBe(401);
    expect(await answer.json()).toEqual({ code: 'PGRST303', details: null, hint: null, message: 'JWT expired' });
  });
});

describe('backend stand-in realtime with the real client', () => {
  type Change = { eventType: string; new: Record<string, unknown>; old: Record<string, unknown> };

  async function waitFor<T>(probe: () => T | undefined | false, what: string, timeoutMs = 3000): Promise<T> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = probe();
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }

  async function listening(email: string, filterUser?: (userId: string) => string) {
    const { client } = newClient();
    const issued = backend.issueSession(email);
    await client.auth.setSession(issued);
    const userId = issued.user.id;
    const changes: Change[] = [];
    const statuses: string[] = [];
    const channel = client
      .channel('synced_items_changes')
      .on(
        'postgres_changes',
        { event: '*', schema: 'public', table: 'synced_items', filter: `user_id=eq.${filterUser ? filterUser(userId) : userId}` },
        (payload) => void changes.push(payload as unknown as Change),
      )
      .subscribe((status) => void statuses.push(status));
    await waitFor(() => statuses.includes('SUBSCRIBED'), 'SUBSCRIBED');
    return { client, channel, userId, issued, changes, statuses };
  }

  function row(id: string, userId: string, deviceId = 'device-b') {
    return { id, user_id: userId, device_id: deviceId, type: 'ai-prompt', content: '{"id":"p"}' };
  }

  afterEach(async () => {
    await Promise.all(clients.map((client) => client.removeAllChannels()));
    backend.tables.clear();
    backend.realtime.clearFrames();
  });

  it('joins with the bindings answered by id and pushes inserts, updates and key-only deletions', async () => {
    const ada = await listening('ada@example.com');
    const join = backend.realtime.frames().find(({ frame }) => frame[3] === 'phx_join')!.frame;
    expect(join[2]).toBe('realtime:synced_items_changes');
    expect(join[4]).toMatchObject({
      access_token: ada.issued.access_token,
      config: { postgres_changes: [{ event: '*', schema: 'public', table: 'synced_items', filter: `user_id=eq.${ada.userId}` }] },
    });
    expect(backend.realtime.channels()).toEqual([
      expect.objectContaining({ topic: 'realtime:synced_items_changes', sub: ada.userId }),
    ]);

    backend.tables.put('synced_items', row('r1', ada.userId));
    backend.tables.put('synced_items', { ...row('r1', ada.userId), content: '{"id":"q"}' });
    backend.tables.delete('synced_items', 'r1');
    await waitFor(() => ada.changes.length === 3, 'three changes');

    expect(ada.changes.map((change) => [change.eventType, change.new, change.old])).toEqual([
      ['INSERT', row('r1', ada.userId), {}],
      ['UPDATE', { ...row('r1', ada.userId), content: '{"id":"q"}' }, { id: 'r1' }],
      ['DELETE', {}, { id: 'r1' }],
    ]);
  });

  it("keeps another user's rows from a subscriber; deletions reach whoever's filter the old row passes", async () => {
    const ada = await listening('ada@example.com');
    const eve = await listening('eve@example.com');
    // Row-level security holds even where the filter names someone else's rows.
    const nosy = await listening('mallory@example.com', () => ada.userId);

    backend.tables.put('synced_items', row('ada-1', ada.userId));
    backend.tables.put('synced_items', row('eve-1', eve.userId));
    await waitFor(() => ada.changes.length === 1 && eve.changes.length === 1, 'one change each');
    backend.tables.delete('synced_items', 'eve-1');
    await waitFor(() => eve.changes.length === 2, 'the deletion');
    await new Promise((resolve) => setTimeout(resolve, 50));

    expect(ada.changes.map((change) => change.new.id)).toEqual(['ada-1']);
    expect(eve.changes.map((change) => change.eventType)).toEqual(['INSERT', 'DELETE']);
    expect(nosy.changes).toEqual([]);

    // As on the hosted service, a deletion goes by the filter alone and tells only the key.
    backend.tables.delete('synced_items', 'ada-1');
    await waitFor(() => ada.changes.length === 2 && nosy.changes.length === 1, 'the deletion of ada-1');
    expect(nosy.changes.map((change) => [change.eventType, change.old])).toEqual([['DELETE', { id: 'ada-1' }]]);
  });

  it('answers heartbeats and takes a new access token', async () => {
    const ada = await listening('ada@example.com');
    const beats: string[] = [];
    ada.client.realtime.onHeartbeat((status) => void beats.push(status));
    const refreshed = backend.issueSession('ada@example.com');

    await ada.client.realtime.sendHeartbeat();
    await ada.client.realtime.setAuth(refreshed.access_token);
    await waitFor(() => beats.includes('ok'), 'a heartbeat answer');
    await waitFor(
      () => backend.realtime.frames().some(({ frame }) => frame[3] === 'access_token' && frame[4].access_token === refreshed.access_token),
      'the access_token frame',
    );
    backend.tables.put('synced_items', row('after', ada.userId));

    await waitFor(() => ada.changes.length === 1, 'a change after the new token');
  });

  it('closes a channel on leave and serves a new one of the same name', async () => {
    const first = await listening('ada@example.com');
    await first.client.removeChannel(first.channel);
    await waitFor(() => backend.realtime.frames().some(({ frame }) => frame[3] === 'phx_leave'), 'phx_leave');
    expect(first.statuses).toContain('CLOSED');
    const again: Change[] = [];
    const statuses: string[] = [];
    first.client
      .channel('synced_items_changes')
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'synced_items', filter: `user_id=eq.${first.userId}` }, (payload) =>
        void again.push(payload as unknown as Change),
      )
      .subscribe((status) => void statuses.push(status));
    await waitFor(() => statuses.includes('SUBSCRIBED'), 'the second SUBSCRIBED');

    backend.tables.put('synced_items', row('r2', first.userId));
    await waitFor(() => again.length === 1, 'the change on the new channel');

    expect(first.changes).toEqual([]);
    expect(backend.realtime.channels()).toHaveLength(1);
  });
});
