// A loopback stand-in for the product website's AI completion endpoint, POST /api/completion, as the
// page's cloud provider calls it: a bearer token the test sets, answers the test scripts one per
// request, and a record of every request.
//
//   const website = await startWebsite({ token: 'access-1' });   // a free port on 127.0.0.1
//   website.script({ json: { data: 'answer' } }, { status: 500, body: '<html>' }, { hang: true });
//   website.requests();            // [{ method, path, headers, body, json, dropped }]
//   await website.close();
//
// An answer is { status = 200, json | body, delayMs, hang, headers }: `json` is sent as JSON text,
// `body` as it is; `delayMs` waits before answering; `hang` never answers (the client must give up).
// A request without the right bearer token gets 401 and takes no scripted answer.
//
// Run directly (`node tests/standins/website.mjs [port] [token]`) it prints {url, token} and serves
// until ended.
import { createServer } from 'node:http';
import { pathToFileURL } from 'node:url';

export const COMPLETION_PATH = '/api/completion';
const ALLOWED_HEADERS = 'authorization, content-type';

// The preflight and every answer name the page's origin: without it WebKit reports any failure,
// a 401 included, as a network error.
function corsHeaders(req) {
  const origin = req.headers.origin;
  return {
    'Access-Control-Allow-Origin': origin ?? '*',
    Vary: 'Origin',
  };
}

function send(req, res, status, body, headers = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': typeof body === 'string' ? 'text/plain; charset=utf-8' : 'application/json',
    ...corsHeaders(req),
    ...headers,
  });
  res.end(text);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export async function startWebsite({ token = 'test-access-token', port = 0, host = '127.0.0.1' } = {}) {
  let expectedToken = token;
  const script = [];
  const seen = [];
  const timers = new Set();

  async function completion(req, res, record) {
    record.body = await readBody(req);
    record.json = parseJson(record.body);
    if (req.headers.authorization !== `Bearer ${expectedToken}`) {
      return send(req, res, 401, { error: 'Unauthorized' });
    }
    if (typeof record.json !== 'object' || record.json === null || typeof record.json.prompt !== 'string') {
      return send(req, res, 400, { error: 'The body must be a JSON object with a prompt text' });
    }
    const answer = script.shift() ?? { status: 500, json: { error: 'No answer scripted for this request' } };
    if (answer.hang) return;
    const reply = () => {
      if (res.destroyed) return;
      const raw = answer.body !== undefined;
      const text = raw ? String(answer.body) : answer.json === undefined ? '' : JSON.stringify(answer.json);
      const type = raw ? 'text/html; charset=utf-8' : 'application/json';
      res.writeHead(answer.status ?? 200, { 'Content-Type': type, ...corsHeaders(req), ...(answer.headers ?? {}) });
      res.end(text);
    };
    if (answer.delayMs) {
      const timer = setTimeout(() => {
        timers.delete(timer);
        reply();
      }, answer.delayMs);
      timers.add(timer);
    } else {
      reply();
    }
  }

  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://stand-in');
    const record = {
      method: req.method,
      path: url.pathname,
      headers: { ...req.headers },
      body: '',
      json: undefined,
      dropped: false,
    };
    seen.push(record);
    // The client gave up (its time limit or its cancellation) before the answer was sent.
    res.on('close', () => {
      if (!res.writableFinished) record.dropped = true;
    });

    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        ...corsHeaders(req),
        'Access-Control-Allow-Methods': 'POST, OPTIONS',
        'Access-Control-Allow-Headers': ALLOWED_HEADERS,
        'Access-Control-Max-Age': '600',
      });
      return res.end();
    }
    if (url.pathname === COMPLETION_PATH && req.method === 'POST') {
      completion(req, res, record).catch((error) => send(req, res, 500, { error: String(error) }));
      return;
    }
    send(req, res, 404, { error: 'Not found' });
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const address = server.address();
  const url = `http://${host}:${address.port}`;

  return {
    url,
    port: address.port,
    /** The token a request must carry as `Authorization: Bearer <token>`. */
    setToken(value) {
      expectedToken = value;
    },
    /** Queues answers, one per authorized completion request, in order. */
    script(...answers) {
      script.push(...answers);
    },
    /** Every request so far (preflights included), oldest first. */
    requests() {
      return seen;
    },
    /** The completion requests only. */
    completions() {
      return seen.filter((r) => r.method === 'POST' && r.path === COMPLETION_PATH);
    },
    reset() {
      script.length = 0;
      seen.length = 0;
    },
    async close() {
      for (const timer of timers) clearTimeout(timer);
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const website = await startWebsite({ port: Number(process.argv[2] ?? 0), token: process.argv[3] });
  console.log(JSON.stringify({ url: website.url, token: process.argv[3] ?? 'test-access-token' }));
}
