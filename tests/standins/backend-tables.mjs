// The stand-in's data service: the tables `synced_items` and `devices` kept in memory, reached as
// PostgREST answers the backend's client (select with `eq` filters, insert and upsert, delete),
// under row-level security by the token's subject. Every change is published to the realtime
// feed. Tables are plain maps: the page depends on the protocol, not on SQL.
import { verifyJwt } from './backend.mjs';

export const TABLES = {
  synced_items: { key: 'id', columns: ['id', 'user_id', 'device_id', 'type', 'content'], owner: 'user_id' },
  devices: { key: 'device_id', columns: ['device_id', 'user_id', 'name', 'platform', 'last_sync_at'], owner: 'user_id' },
};

const REST_PREFIX = '/rest/v1/';

function pgError(code, message, details = null, hint = null) {
  return { code, details, hint, message };
}

function sendJson(res, status, body, headers = {}) {
  const text = body === undefined ? '' : JSON.stringify(body);
  res.writeHead(status, { ...(text ? { 'Content-Type': 'application/json; charset=utf-8' } : {}), ...headers });
  res.end(text);
}

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString('utf8');
  if (!text) return { value: undefined };
  try {
    return { value: JSON.parse(text) };
  } catch {
    return { error: true };
  }
}

/** Parses `col=eq.value` query filters; anything else is refused as PostgREST does. */
function filtersOf(url, table) {
  const filters = [];
  for (const [name, raw] of url.searchParams) {
    if (['select', 'on_conflict', 'columns', 'order', 'limit', 'offset'].includes(name)) continue;
    const match = /^eq\.(.*)$/s.exec(raw);
    if (!match) return { error: pgError('PGRST100', `"failed to parse filter (${raw})" (line 1, column 1)`) };
    if (!TABLES[table].columns.includes(name)) {
      return { error: pgError('42703', `column ${table}.${name} does not exist`) };
    }
    filters.push([name, match[1]]);
  }
  return { filters };
}

function passes(row, filters) {
  return filters.every(([column, value]) => String(row[column]) === value);
}

/** The Prefer header's parts, such as {resolution: 'merge-duplicates', return: 'minimal'}. */
function preferOf(req) {
  const prefer = {};
  for (const part of String(req.headers.prefer ?? '').split(',')) {
    const [key, value] = part.trim().split('=');
    if (key) prefer[key] = value ?? '';
  }
  return prefer;
}

export function createTables({ secret, publish }) {
  const data = Object.fromEntries(Object.keys(TABLES).map((name) => [name, new Map()]));
  // Failures and delays injected by tests: {table, method, status, body, delayMs, times}.
  const injected = [];
  // The ordered rows of the last ordered read, until the next change: a read of a large table
  // page by page sorts it once, as a database reads an index.
  let ordered = null;

  /** The caller's role and subject from the bearer token, or {error} answered as PostgREST does. */
  function callerOf(req) {
    const header = req.headers.authorization ?? '';
    const token = /^Bearer\s+(.+)$/i.exec(header)?.[1]?.trim();
    if (!token) return { role: 'anon', sub: null };
    const { claims, error } = verifyJwt(token, secret);
    if (error) {
      const expired = error.includes('expired');
      return { error: { status: 401, body: expired ? pgError('PGRST303', 'JWT expired') : pgError('PGRST301', 'No suitable key or wrong key type') } };
    }
    return { role: claims.role ?? 'anon', sub: typeof claims.sub === 'string' ? claims.sub : null };
  }

  function visible(caller, table, row) {
    if (caller.role === 'service_role') return true;
    return caller.role === 'authenticated' && caller.sub !== null && row[TABLES[table].owner] === caller.sub;
  }

  function rlsRefusal(caller, table, using = false) {
    const status = caller.role === 'anon' ? 401 : 403;
    const clause = using ? ' (USING expression)' : '';
    return { status, body: pgError('42501', `new row violates row-level security policy${clause} for table "${table}"`) };
  }

  function takeInjected(table, method) {
    const index = injected.findIndex((rule) => (rule.table ?? table) === table && (rule.method ?? method) === method);
    if (index < 0) return null;
    const rule = injected[index];
    rule.times = (rule.times ?? 1) - 1;
    if (rule.times <= 0) injected.splice(index, 1);
    return rule;
  }

  function write(table, row, event) {
    const { key } = TABLES[table];
    const old = data[table].get(row[key]);
    ordered = null;
    data[table].set(row[key], { ...row });
    publish({ table, type: old ? 'UPDATE' : 'INSERT', record: { ...row }, old: old ? { ...old } : null, event });
  }

  function remove(table, row) {
    ordered = null;
    data[table].delete(row[TABLES[table].key]);
    publish({ table, type: 'DELETE', record: null, old: { ...row } });
  }

  function select(caller, table, filters) {
    return [...data[table].values()].filter((row) => visible(caller, table, row) && passes(row, filters)).map((row) => ({ ...row }));
  }

  /** The visible rows in `order=<column>[.asc|.desc]`, then `offset` and `limit`, as PostgREST reads them. */
  function read(caller, table, filters, url) {
    const order = url.searchParams.get('order');
    let rows;
    if (order) {
      const [column, direction = 'asc'] = order.split('.');
      if (!TABLES[table].columns.includes(column)) return { error: pgError('42703', `column ${table}.${column} does not exist`) };
      if (ordered?.table !== table || ordered.order !== order) {
        const sign = direction === 'desc' ? -1 : 1;
        const all = [...data[table].values()].sort((a, b) => (a[column] < b[column] ? -sign : a[column] > b[column] ? sign : 0));
        ordered = { table, order, rows: all };
      }
      rows = ordered.rows.filter((row) => visible(caller, table, row) && passes(row, filters));
    } else {
      rows = [...data[table].values()].filter((row) => visible(caller, table, row) && passes(row, filters));
    }
    const offset = Number(url.searchParams.get('offset') ?? 0);
    const limit = url.searchParams.has('limit') ? Number(url.searchParams.get('limit')) : Infinity;
    return { rows: rows.slice(offset, offset + limit).map((row) => ({ ...row })) };
  }

  async function post(req, res, url, table, caller) {
    const body = await readBody(req);
    if (body.error) return sendJson(res, 400, pgError('PGRST102', 'Empty or invalid json'));
    const rows = Array.isArray(body.value) ? body.value : [body.value ?? {}];
    const shape = TABLES[table];
    const prefer = preferOf(req);
    const merge = prefer.resolution === 'merge-duplicates';
    const ignore = prefer.resolution === 'ignore-duplicates';
    const conflict = url.searchParams.get('on_conflict') ?? shape.key;
    if (!shape.columns.includes(conflict)) return sendJson(res, 400, pgError('42703', `column "${conflict}" does not exist`));
    if (conflict !== shape.key) {
      return sendJson(res, 400, pgError('42P10', 'there is no unique or exclusion constraint matching the ON CONFLICT columns'));
    }
    // Checked in full before anything is written: a statement applies all its rows or none.
    const planned = [];
    for (const row of rows) {
      if (typeof row !== 'object' || row === null || Array.isArray(row)) {
        return sendJson(res, 400, pgError('PGRST102', 'All object keys must match'));
      }
      const unknown = Object.keys(row).find((column) => !shape.columns.includes(column));
      if (unknown) {
        return sendJson(res, 400, pgError('PGRST204', `Could not find the '${unknown}' column of '${table}' in the schema cache`));
      }
      const missing = shape.columns.find((column) => row[column] === undefined || row[column] === null);
      if (missing) {
        return sendJson(
          res,
          400,
          pgError('23502', `null value in column "${missing}" of relation "${table}" violates not-null constraint`),
        );
      }
      const complete = Object.fromEntries(shape.columns.map((column) => [column, String(row[column])]));
      if (!visible(caller, table, complete)) return sendJson(res, rlsRefusal(caller, table).status, rlsRefusal(caller, table).body);
      const existing = data[table].get(complete[shape.key]);
      if (existing) {
        if (ignore) continue;
        if (!merge) {
          return sendJson(
            res,
            409,
            pgError('23505', `duplicate key value violates unique constraint "${table}_pkey"`, `Key (${shape.key})=(${complete[shape.key]}) already exists.`),
          );
        }
        // Another user's row is not visible to the update half of the upsert.
        if (!visible(caller, table, existing)) {
          const refusal = rlsRefusal(caller, table, true);
          return sendJson(res, refusal.status, refusal.body);
        }
      }
      planned.push(complete);
    }
    for (const row of planned) write(table, row);
    if (prefer.return === 'representation') return sendJson(res, 201, planned);
    return sendJson(res, 201);
  }

  function del(req, res, table, caller, filters) {
    const prefer = preferOf(req);
    const gone = select(caller, table, filters);
    for (const row of gone) remove(table, row);
    if (prefer.return === 'representation') return sendJson(res, 200, gone);
    return sendJson(res, 204);
  }

  async function handle(req, res, url) {
    const table = url.pathname.slice(REST_PREFIX.length);
    if (!Object.hasOwn(TABLES, table)) {
      return sendJson(res, 404, pgError('PGRST205', `Could not find the table 'public.${table}' in the schema cache`));
    }
    const rule = takeInjected(table, req.method);
    if (rule?.delayMs) await new Promise((resolve) => setTimeout(resolve, rule.delayMs));
    if (rule?.status) return sendJson(res, rule.status, rule.body ?? pgError('XX000', 'injected failure'));
    const caller = callerOf(req);
    if (caller.error) return sendJson(res, caller.error.status, caller.error.body);
    const { filters, error } = filtersOf(url, table);
    if (error) return sendJson(res, 400, error);
    switch (req.method) {
      case 'GET': {
        const answer = read(caller, table, filters, url);
        if (answer.error) return sendJson(res, 400, answer.error);
        return sendJson(res, 200, answer.rows);
      }
      case 'POST':
        return post(req, res, url, table, caller);
      case 'DELETE':
        return del(req, res, table, caller, filters);
      default:
        return sendJson(res, 405, pgError('PGRST117', `Unsupported HTTP method: ${req.method}`));
    }
  }

  const routes = ['GET', 'POST', 'DELETE', 'PATCH'].map((method) => ({ method, path: REST_PREFIX, prefix: true, handler: handle }));

  return {
    routes,
    /** The table's rows as stored, in insertion order. */
    rows: (table) => [...data[table].values()].map((row) => ({ ...row })),
    /** Writes a row as another device of its owner would, publishing the change. */
    put(table, row) {
      const shape = TABLES[table];
      write(table, Object.fromEntries(shape.columns.map((column) => [column, String(row[column] ?? '')])));
    },
    /** Deletes a row by key as another device would, publishing the change. */
    delete(table, key) {
      const row = data[table].get(key);
      if (row) remove(table, row);
    },
    /** Empties every table without publishing anything. */
    clear() {
      ordered = null;
      for (const map of Object.values(data)) map.clear();
    },
    /** The next matching request (by table and method, each optional) fails or waits; `times` of them. */
    inject(rule) {
      injected.push({ ...rule });
    },
    clearInjected() {
      injected.length = 0;
    },
  };
}
