// The stand-in's realtime service: the websocket of the backend's client (Phoenix frames of
// protocol 2.0.0: [join_ref, ref, topic, event, payload]), heartbeats, channel joins with
// `postgres_changes` bindings answered with ids, `access_token` updates, leaves, and the change
// pushes of the tables. Inserts and updates reach a subscriber whose token may read the row
// (row-level security by subject) and whose filter the row passes; deletions, as the hosted
// service sends them for a table with row-level security and replica identity full, reach the
// subscribers whose filter the old row passes and carry only the primary key in `old_record`.
import { WebSocketServer } from 'ws';
import { TABLES } from './backend-tables.mjs';
import { verifyJwt } from './backend.mjs';

export const REALTIME_PATH = '/realtime/v1/websocket';

const COLUMN_TYPE = 'text';

function parseFilter(filter) {
  if (filter === undefined || filter === null || filter === '') return { ok: true, test: () => true };
  const match = /^([a-z_][a-z0-9_]*)=eq\.(.*)$/s.exec(String(filter));
  if (!match) return { ok: false };
  const [, column, value] = match;
  return { ok: true, column, test: (row) => row !== null && String(row[column]) === value };
}

export function createRealtime({ server, secret, anonKey, serviceRoleKey }) {
  const wss = new WebSocketServer({ noServer: true });
  const sockets = new Set();
  // Every frame a client sent, in order: {socket, frame}.
  const received = [];
  let nextBindingId = 1000;
  // While held, joins wait unanswered (as on a service that is down) until `releaseJoins`.
  let heldJoins = null;

  function claimsOf(token) {
    if (!token) return { role: 'anon', sub: null };
    const { claims, error } = verifyJwt(token, secret);
    if (error) return { error };
    return { role: claims.role ?? 'anon', sub: typeof claims.sub === 'string' ? claims.sub : null };
  }

  function send(connection, frame) {
    if (connection.ws.readyState === connection.ws.OPEN) connection.ws.send(JSON.stringify(frame));
  }

  function reply(connection, joinRef, ref, topic, status, response = {}) {
    send(connection, [joinRef, ref, topic, 'phx_reply', { status, response }]);
  }

  function system(connection, channel, status, message) {
    send(connection, [channel.joinRef, null, channel.topic, 'system', {
      channel: channel.topic.replace(/^realtime:/, ''),
      extension: 'postgres_changes',
      message,
      status,
    }]);
  }

  function closeChannel(connection, channel) {
    connection.channels.delete(channel.topic);
    send(connection, [channel.joinRef, channel.joinRef, channel.topic, 'phx_close', {}]);
  }

  function join(connection, [joinRef, ref, topic, , payload]) {
    const config = payload?.config ?? {};
    const caller = claimsOf(payload?.access_token);
    if (caller.error) {
      return reply(connection, joinRef, ref, topic, 'error', { reason: `Invalid JWT: ${caller.error}` });
    }
    const bindings = [];
    for (const wanted of Array.isArray(config.postgres_changes) ? config.postgres_changes : []) {
      const filter = parseFilter(wanted.filter);
      if (!filter.ok || (wanted.table && !Object.hasOwn(TABLES, wanted.table))) {
        return reply(connection, joinRef, ref, topic, 'error', {
          reason: `Unable to subscribe to changes with given parameters. Please check Realtime is enabled for the given connect parameters: [event: ${wanted.event}, schema: ${wanted.schema}, table: ${wanted.table}, filters: ${wanted.filter ?? ''}]`,
        });
      }
      bindings.push({ ...wanted, id: nextBindingId++, test: filter.test });
    }
    // A join on a topic this socket holds replaces that membership, as the server does.
    const channel = { topic, joinRef, caller, bindings };
    connection.channels.set(topic, channel);
    reply(connection, joinRef, ref, topic, 'ok', {
      postgres_changes: bindings.map(({ id, event, schema, table, filter }) => ({ id, event, schema, table, ...(filter ? { filter } : {}) })),
    });
    if (bindings.length > 0) system(connection, channel, 'ok', 'Subscribed to PostgreSQL');
  }

  function accessToken(connection, [joinRef, ref, topic, , payload]) {
    const channel = connection.channels.get(topic);
    if (!channel) return;
    const caller = claimsOf(payload?.access_token);
    if (caller.error) {
      system(connection, channel, 'error', `Invalid JWT: ${caller.error}`);
      closeChannel(connection, channel);
      return;
    }
    channel.caller = caller;
    void joinRef;
    void ref;
  }

  function onFrame(connection, text) {
    let frame;
    try {
      frame = JSON.parse(text);
    } catch {
      return;
    }
    if (!Array.isArray(frame) || frame.length !== 5) return;
    received.push({ socket: connection.id, frame });
    const [joinRef, ref, topic, event] = frame;
    if (topic === 'phoenix' && event === 'heartbeat') return reply(connection, null, ref, 'phoenix', 'ok');
    switch (event) {
      case 'phx_join':
        if (heldJoins) return void heldJoins.push(() => join(connection, frame));
        return join(connection, frame);
      case 'access_token':
        return accessToken(connection, frame);
      case 'phx_leave':
        connection.channels.delete(topic);
        return reply(connection, joinRef, ref, topic, 'ok');
      default:
        // Broadcast and presence are not served here.
        if (ref) reply(connection, joinRef, ref, topic, 'ok');
    }
  }

  function mayRead(caller, table, row) {
    if (caller.role === 'service_role') return true;
    return caller.role === 'authenticated' && caller.sub !== null && row[TABLES[table].owner] === caller.sub;
  }

  /** Publishes one change of a table: {table, type, record, old}. */
  function publish({ table, type, record, old }) {
    const spec = TABLES[table];
    const columns = spec.columns.map((name) => ({ name, type: COLUMN_TYPE }));
    const commit_timestamp = new Date().toISOString();
    for (const connection of sockets) {
      for (const channel of connection.channels.values()) {
        const matching = channel.bindings.filter((binding) => {
          if (binding.schema && binding.schema !== '*' && binding.schema !== 'public') return false;
          if (binding.table && binding.table !== '*' && binding.table !== table) return false;
          if (binding.event !== '*' && binding.event !== type) return false;
          if (type === 'DELETE') return binding.test(old);
          return mayRead(channel.caller, table, record) && binding.test(record);
        });
        if (matching.length === 0) continue;
        const data = { schema: 'public', table, commit_timestamp, type, columns, errors: null };
        if (type !== 'DELETE') data.record = record;
        if (type !== 'INSERT') data.old_record = { [spec.key]: old[spec.key] };
        send(connection, [null, null, channel.topic, 'postgres_changes', { ids: matching.map((binding) => binding.id), data }]);
      }
    }
  }

  let nextSocketId = 1;
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const apikey = url.searchParams.get('apikey');
    if (url.pathname !== REALTIME_PATH || (apikey !== anonKey && apikey !== serviceRoleKey)) {
      socket.end('HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n');
      return;
    }
    if ((url.searchParams.get('vsn') ?? '1.0.0') !== '2.0.0') {
      socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      const connection = { id: nextSocketId++, ws, channels: new Map() };
      sockets.add(connection);
      ws.on('message', (data) => onFrame(connection, data.toString('utf8')));
      ws.on('close', () => sockets.delete(connection));
      ws.on('error', () => sockets.delete(connection));
    });
  });

  return {
    publish,
    /** Frames the clients sent, oldest first: {socket, frame}. */
    frames: () => received.map((entry) => ({ socket: entry.socket, frame: structuredClone(entry.frame) })),
    clearFrames: () => {
      received.length = 0;
    },
    /** The channels joined right now: {socket, topic, sub, bindings}. */
    channels: () =>
      [...sockets].flatMap((connection) =>
        [...connection.channels.values()].map((channel) => ({
          socket: connection.id,
          topic: channel.topic,
          sub: channel.caller.sub,
          bindings: channel.bindings.map(({ id, event, schema, table, filter }) => ({ id, event, schema, table, filter })),
        })),
      ),
    /**
     * Fails every joined channel as the service does when its side of a channel crashes: a
     * `phx_error`, after which the channel hears nothing until the client joins it again.
     */
    failChannels() {
      for (const connection of sockets) {
        for (const channel of [...connection.channels.values()]) {
          connection.channels.delete(channel.topic);
          send(connection, [channel.joinRef, channel.joinRef, channel.topic, 'phx_error', {}]);
        }
      }
    },
    /** Joins from now on wait unanswered until `releaseJoins`. */
    holdJoins() {
      heldJoins ??= [];
    },
    releaseJoins() {
      const waiting = heldJoins ?? [];
      heldJoins = null;
      for (const answer of waiting) answer();
    },
    /** Ends every socket, as a restart of the service would. */
    dropAll() {
      for (const connection of sockets) connection.ws.terminate();
    },
    close() {
      heldJoins = null;
      for (const connection of sockets) connection.ws.terminate();
      wss.close();
    },
  };
}
