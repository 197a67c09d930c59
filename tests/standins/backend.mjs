// A loopback stand-in for the hosted backend: its gateway (apikey, CORS) and its auth service as the
// backend's client calls it, with HS256 tokens signed and verified on every request. Routes live in
// one table so that more services can join the same server.
//
//   const backend = await startBackend();          // a free port on 127.0.0.1
//   const session = backend.issueSession('a@example.com');   // as the website does after sign-in
//   backend.requests();                             // what the server has seen
//   await backend.close();
//
//   backend.tables.rows('synced_items');            // the data service's tables (backend-tables.mjs)
//   backend.tables.put('synced_items', row);        // a write by another device, pushed over realtime
//   backend.realtime.channels();                    // who listens (backend-realtime.mjs)
//   backend.realtime.failChannels(); backend.realtime.dropAll();   // a channel error; a restart
//   backend.tables.inject({table, method, status}); // a failing or slow answer
//
// Run directly (`node tests/standins/backend.mjs [port]`) it prints {url, anonKey} and serves until ended.
import { createHmac, randomBytes, randomUUID, timingSafeEqual } from 'node:crypto';
import { createServer } from 'node:http';
import { pathToFileURL } from 'node:url';
import { createRealtime } from './backend-realtime.mjs';
import { createTables } from './backend-tables.mjs';

const API_VERSION = '2024-01-01';
const DEFAULT_ACCESS_TOKEN_SECONDS = 3600;
const ALLOWED_METHODS = 'GET,HEAD,PUT,PATCH,POST,DELETE';
const TEST_DOOR = '/__test';

// ---- tokens ----

function base64url(input) {
  return Buffer.from(input).toString('base64url');
}

export function signJwt(payload, secret) {
  const head = base64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
  const body = base64url(JSON.stringify(payload));
  const signature = createHmac('sha256', secret).update(`${head}.${body}`).digest('base64url');
  return `${head}.${body}.${signature}`;
}

/** The verified claims, or {error} with the auth service's wording. */
export function verifyJwt(token, secret, nowSeconds = Math.floor(Date.now() / 1000)) {
  const parts = token.split('.');
  if (parts.length !== 3) return { error: 'invalid JWT: unable to parse or verify signature, token is malformed: token contains an invalid number of segments' };
  let header;
  let claims;
  try {
    header = JSON.parse(Buffer.from(parts[0], 'base64url').toString('utf8'));
    claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
  } catch {
    return { error: 'invalid JWT: unable to parse or verify signature, token is malformed: could not JSON decode header' };
  }
  if (header?.alg !== 'HS256') {
    return { error: `invalid JWT: unable to parse or verify signature, token is unverifiable: signing method ${header?.alg} is invalid` };
  }
  const expected = createHmac('sha256', secret).update(`${parts[0]}.${parts[1]}`).digest();
  const given = Buffer.from(parts[2], 'base64url');
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) {
    return { error: 'invalid JWT: unable to parse or verify signature, token signature is invalid: signature is invalid' };
  }
  if (typeof claims?.exp === 'number' && claims.exp <= nowSeconds) {
    return { error: 'invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired' };
  }
  return { claims };
}

// ---- answers ----

function send(res, status, body, headers = {}) {
  const text = body === undefined ? '' : JSON.stringify(body);
  res.writeHead(status, {
    ...(text ? { 'Content-Type': 'application/json' } : {}),
    ...headers,
  });
  res.end(text);
}

/** An auth-service error in the shape of API version 2024-01-01, which the client asks for. */
export function authError(res, status, code, message) {
  send(res, status, { code, message });
}

/** An OAuth-style error of the token endpoint. */
function oauthError(res, status, error, description) {
  send(res, status, { error, error_description: description });
}

async function readJson(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString('utf8');
  if (!text) return {};
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function bearerToken(req) {
  const header = req.headers.authorization ?? '';
  const match = /^Bearer\s+(.+)$/i.exec(header);
  return match ? match[1].trim() : '';
}

// ---- the auth service ----

function createAuth({ secret, issuer, accessTokenSeconds }) {
  const usersByEmail = new Map();
  const sessions = new Map(); // session id -> {id, userId, revoked}
  const refreshTokens = new Map(); // token -> {sessionId, revoked}

  function userFor(email) {
    let user = usersByEmail.get(email);
    if (!user) {
      const now = new Date().toISOString();
      user = {
        id: randomUUID(),
        aud: 'authenticated',
        role: 'authenticated',
        email,
        email_confirmed_at: now,
        phone: '',
        confirmed_at: now,
        last_sign_in_at: now,
        app_metadata: { provider: 'email', providers: ['email'] },
        user_metadata: {},
        identities: [],
        created_at: now,
        updated_at: now,
        is_anonymous: false,
      };
      usersByEmail.set(email, user);
    }
    return user;
  }

  function userById(id) {
    for (const user of usersByEmail.values()) if (user.id === id) return user;
    return null;
  }

  function newRefreshToken(sessionId) {
    const token = randomBytes(12).toString('base64url');
    refreshTokens.set(token, { sessionId, revoked: false });
    return token;
  }

  function sessionAnswer(session, expiresIn) {
    const user = userById(session.userId);
    const now = Math.floor(Date.now() / 1000);
    const expiresAt = now + expiresIn;
    const access_token = signJwt(
      {
        iss: issuer,
        sub: user.id,
        aud: 'authenticated',
        exp: expiresAt,
        iat: now,
        email: user.email,
        phone: '',
        app_metadata: user.app_metadata,
        user_metadata: user.user_metadata,
        role: 'authenticated',
        aal: 'aal1',
        amr: [{ method: 'password', timestamp: now }],
        session_id: session.id,
        is_anonymous: false,
      },
      secret,
    );
    return {
      access_token,
      token_type: 'bearer',
      expires_in: expiresIn,
      expires_at: expiresAt,
      refresh_token: newRefreshToken(session.id),
      user,
    };
  }

  /** A new session for the email, as the website's sign-in gives it. */
  function issueSession(email, { expiresIn = accessTokenSeconds } = {}) {
    const user = userFor(email);
    const session = { id: randomUUID(), userId: user.id, revoked: false };
    sessions.set(session.id, session);
    return sessionAnswer(session, expiresIn);
  }

  /** The signed-in caller as {user, session, claims}, or false once an error was answered. */
  function authenticate(req, res) {
    const token = bearerToken(req);
    if (!token) {
      authError(res, 401, 'no_authorization', 'This endpoint requires a Bearer token');
      return false;
    }
    const { claims, error } = verifyJwt(token, secret);
    if (error) {
      authError(res, 403, 'bad_jwt', error);
      return false;
    }
    if (!claims.sub) {
      authError(res, 403, 'bad_jwt', 'invalid claim: missing sub claim');
      return false;
    }
    const user = userById(claims.sub);
    if (!user) {
      authError(res, 403, 'user_not_found', 'User from sub claim in JWT does not exist');
      return false;
    }
    const session = sessions.get(claims.session_id);
    if (!session || session.revoked) {
      authError(res, 403, 'session_not_found', 'Session from session_id claim in JWT does not exist');
      return false;
    }
    return { user, session, claims };
  }

  function revoke(session) {
    session.revoked = true;
    for (const entry of refreshTokens.values()) if (entry.sessionId === session.id) entry.revoked = true;
  }

  async function token(req, res, url) {
    const grant = url.searchParams.get('grant_type');
    if (grant !== 'refresh_token') {
      return oauthError(res, 400, 'unsupported_grant_type', 'unsupported_grant_type');
    }
    const body = await readJson(req);
    if (body === null) return authError(res, 400, 'bad_json', 'Could not parse request body as JSON');
    const given = typeof body.refresh_token === 'string' ? body.refresh_token : '';
    if (!given) return oauthError(res, 400, 'invalid_request', 'refresh_token required');
    const entry = refreshTokens.get(given);
    const session = entry && sessions.get(entry.sessionId);
    if (!entry || !session || session.revoked) {
      return authError(res, 400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
    }
    if (entry.revoked) {
      // Reuse of a rotated token: the service ends the whole session.
      revoke(session);
      return authError(res, 400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
    }
    entry.revoked = true;
    return send(res, 200, sessionAnswer(session, accessTokenSeconds));
  }

  function getUser(req, res) {
    const caller = authenticate(req, res);
    if (caller) send(res, 200, caller.user);
  }

  async function putUser(req, res) {
    const caller = authenticate(req, res);
    if (!caller) return;
    const body = await readJson(req);
    if (body === null) return authError(res, 400, 'bad_json', 'Could not parse request body as JSON');
    const { user } = caller;
    // A password is accepted and forgotten: nothing here signs in with one.
    if (body.data && typeof body.data === 'object') user.user_metadata = { ...user.user_metadata, ...body.data };
    user.updated_at = new Date().toISOString();
    send(res, 200, user);
  }

  function logout(req, res, url) {
    const scope = url.searchParams.get('scope') ?? 'global';
    if (!['global', 'local', 'others'].includes(scope)) {
      return authError(res, 400, 'validation_failed', `Unsupported logout scope "${scope}"`);
    }
    const caller = authenticate(req, res);
    if (!caller) return;
    for (const session of sessions.values()) {
      if (session.userId !== caller.user.id) continue;
      const own = session.id === caller.session.id;
      if (scope === 'global' || (scope === 'local' && own) || (scope === 'others' && !own)) revoke(session);
    }
    send(res, 204);
  }

  function isSessionActive(accessToken) {
    const { claims } = verifyJwt(accessToken, secret, 0);
    const session = claims && sessions.get(claims.session_id);
    return !!session && !session.revoked;
  }

  const routes = [
    { method: 'POST', path: '/auth/v1/token', handler: token },
    { method: 'GET', path: '/auth/v1/user', handler: getUser },
    { method: 'PUT', path: '/auth/v1/user', handler: putUser },
    { method: 'POST', path: '/auth/v1/logout', handler: logout },
  ];
  return { routes, issueSession, authenticate, isSessionActive };
}

// ---- the gateway ----

function corsHeaders(req) {
  return {
    'Access-Control-Allow-Origin': '*',
    'Access-Control-Expose-Headers': 'X-Supabase-Api-Version, Content-Range, X-Total-Count',
  };
}

function preflight(req, res) {
  res.writeHead(200, {
    'Access-Control-Allow-Origin': req.headers.origin ?? '*',
    'Access-Control-Allow-Methods': ALLOWED_METHODS,
    'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '',
    'Access-Control-Allow-Credentials': 'true',
    'Access-Control-Max-Age': '3600',
    'Content-Length': '0',
  });
  res.end();
}

/**
 * Starts the stand-in. `routes` are more rows {method, path, handler(req, res, url, backend),
 * apikey?: false, prefix?: true}; `path` is matched exactly, or as the start with `prefix`.
 */
export async function startBackend({ port = 0, accessTokenSeconds = DEFAULT_ACCESS_TOKEN_SECONDS, routes = [] } = {}) {
  const secret = randomBytes(32).toString('hex');
  const seen = [];
  const server = createServer();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const url = `http://127.0.0.1:${server.address().port}`;
  const keyClaims = { iss: 'supabase-demo', iat: Math.floor(Date.now() / 1000), exp: 4102444800 };
  const anonKey = signJwt({ ...keyClaims, role: 'anon' }, secret);
  const serviceRoleKey = signJwt({ ...keyClaims, role: 'service_role' }, secret);
  const auth = createAuth({ secret, issuer: `${url}/auth/v1`, accessTokenSeconds });
  const realtime = createRealtime({ server, secret, anonKey, serviceRoleKey });
  const tables = createTables({ secret, publish: realtime.publish });

  const backend = {
    url,
    anonKey,
    serviceRoleKey,
    jwtSecret: secret,
    server,
    routes: [...auth.routes, ...tables.routes, ...routes],
    auth,
    tables,
    realtime,
    issueSession: auth.issueSession,
    isSessionActive: auth.isSessionActive,
    /** Requests seen so far: {method, path, query, apikey, authorization}, oldest first. */
    requests: () => seen.map((entry) => ({ ...entry })),
    clearRequests: () => {
      seen.length = 0;
    },
    addRoute(route) {
      backend.routes.push(route);
    },
    close: () =>
      new Promise((resolve) => {
        realtime.close();
        server.close(() => resolve());
        server.closeAllConnections?.();
      }),
  };

  const testDoor = [
    {
      method: 'POST',
      path: `${TEST_DOOR}/sessions`,
      apikey: false,
      async handler(req, res) {
        const body = await readJson(req);
        if (!body || typeof body.email !== 'string' || !body.email) {
          return send(res, 400, { message: 'email required' });
        }
        send(res, 200, auth.issueSession(body.email, body.expiresIn ? { expiresIn: body.expiresIn } : {}));
      },
    },
    { method: 'GET', path: `${TEST_DOOR}/requests`, apikey: false, handler: (req, res) => send(res, 200, backend.requests()) },
    ...Object.keys({ synced_items: 1, devices: 1 }).flatMap((table) => [
      { method: 'GET', path: `${TEST_DOOR}/tables/${table}`, apikey: false, handler: (req, res) => send(res, 200, tables.rows(table)) },
      {
        method: 'POST',
        path: `${TEST_DOOR}/tables/${table}`,
        apikey: false,
        async handler(req, res) {
          // One row, or an array of them (a large account is seeded in one request).
          const body = await readJson(req);
          if (!body || typeof body !== 'object') return send(res, 400, { message: 'a row required' });
          for (const row of Array.isArray(body) ? body : [body]) tables.put(table, row);
          send(res, 204);
        },
      },
    ]),
  ];

  server.on('request', async (req, res) => {
    const requestUrl = new URL(req.url ?? '/', url);
    if (req.method === 'OPTIONS') return preflight(req, res);
    for (const [name, value] of Object.entries(corsHeaders(req))) res.setHeader(name, value);
    res.setHeader('X-Supabase-Api-Version', API_VERSION);
    const route = [...testDoor, ...backend.routes].find(
      (row) =>
        (row.prefix ? requestUrl.pathname.startsWith(row.path) : row.path === requestUrl.pathname) &&
        row.method === req.method,
    );
    if (!requestUrl.pathname.startsWith(TEST_DOOR)) {
      seen.push({
        method: req.method,
        path: requestUrl.pathname,
        query: requestUrl.search,
        apikey: req.headers.apikey ?? requestUrl.searchParams.get('apikey') ?? null,
        authorization: req.headers.authorization ?? null,
      });
    }
    if (!route) return send(res, 404, { message: 'no Route matched with those values' });
    if (route.apikey !== false) {
      const apikey = req.headers.apikey ?? requestUrl.searchParams.get('apikey');
      if (!apikey) {
        return send(res, 401, { message: 'No API key found in request', hint: 'No `apikey` request header or url param was found.' });
      }
      if (apikey !== anonKey && apikey !== serviceRoleKey) {
        return send(res, 401, { message: 'Invalid API key', hint: 'Double check your Supabase `anon` or `service_role` API key.' });
      }
    }
    try {
      await route.handler(req, res, requestUrl, backend);
    } catch (error) {
      if (!res.headersSent) send(res, 500, { code: 'unexpected_failure', message: String(error?.message ?? error) });
      else res.end();
    }
  });

  return backend;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const backend = await startBackend({ port: Number(process.argv[2] ?? 0) });
  process.stdout.write(`${JSON.stringify({ url: backend.url, anonKey: backend.anonKey })}\n`);
}
