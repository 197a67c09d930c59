// The persistence adapter: the road of every record's read and write. Records are string values
// kept in the host's store file `app-store.json`; the web view's local storage only outside the
// desktop host. Inside it, records go nowhere else: a copy in local storage would never be read back
// once the file could be read again. The writes of one key reach the host in the order they were
// made, so that an older write never lands over a newer one. A store file that holds no store is set
// aside (by the host, byte for byte) and a fresh one takes its place; one that cannot be read at all
// leaves its records unwritten for the run. Either way, and for every failed write, the user is told
// (`storeNotices`).
import { logger } from '../logger';
import { invoke, isHostAvailable } from './bridge';
import { failureText } from './error-utils';
import { createKeptCopies } from './kept-copies';
import { readLocal, removeLocal, writeLocal } from './local-records';
import { pendingWrites as pagePendingWrites, type PendingWrites, type QueuedWrite } from './pending-writes';
import { storeNotices, type StoreNotices } from './store-notices';
import { sendTextInPieces, MAX_SENT_PIECE_UTF16_UNITS } from './text-pieces';

export const HOST_STORAGE_FILE = 'app-store.json';

/**
 * The storage every persisted store is given. Writes never fail towards the store (a failure is
 * logged and told to the user); a read fails when the record could not be read.
 */
export interface RecordStorage {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  /** Keeps the text these pieces make one after another: a writer that made it a slice at a time. */
  setItemPieces?(key: string, pieces: readonly string[]): Promise<void>;
  removeItem(key: string): Promise<void>;
  /**
   * Keeps `text` under `<key>.backup` (or `<key>.backup-2`, ... when an earlier copy holds another
   * text), in the place the record under `key` was read from.
   */
  backupItem?(key: string, text: string): Promise<void>;
}

export interface HostStorage extends RecordStorage {
  setItemPieces(key: string, pieces: readonly string[]): Promise<void>;
  backupItem(key: string, text: string): Promise<void>;
  /** The store file's handle, loaded once per page. */
  getHostStore(): Promise<number>;
}

export interface HostStorageOptions {
  /** Texts longer than this many UTF-16 units go to the host in pieces of at most this length. */
  pieceUnits?: number;
  /** Where the user is told of what failed; the page's one channel by default. */
  notices?: StoreNotices;
  /** Where writes under way are counted, so that a quit waits for them; the page's one record by default. */
  pendingWrites?: PendingWrites;
}

/**
 * What the user is told of a failed load: the host's reason alone ("Store file <file> cannot be read
 * (<reason>); it is kept as it is ..."), a parser's message cut to where it found the fault.
 */
export function unreadableReason(error: unknown): string {
  const text = failureText(error);
  const reason = /cannot be read \((.*)\); it is kept as it is/s.exec(text)?.[1] ?? text;
  const where = /^not valid JSON: .*?(at line \d+, column \d+)/s.exec(reason);
  return where ? `not valid JSON ${where[1]}` : reason;
}

// Each failed load is logged here, once, with what became of the file.
async function loadStore(notices: StoreNotices): Promise<number> {
  const load = () => invoke<number>('plugin:store|load', { path: HOST_STORAGE_FILE });
  let loadError: unknown;
  try {
    return await load();
  } catch (error) {
    loadError = error;
  }
  let copy: string | null;
  try {
    copy = await invoke<string | null>('plugin:store|set_aside', { path: HOST_STORAGE_FILE });
  } catch (asideError) {
    logger.error(
      `[STORAGE] Failed to load store ${HOST_STORAGE_FILE}: ${failureText(loadError)}; it stays where it is, unread: ${failureText(asideError)}`,
    );
    notices.unreadableFile(HOST_STORAGE_FILE, null, unreadableReason(loadError));
    throw loadError;
  }
  if (copy !== null) {
    logger.warn(`[STORAGE] Store ${HOST_STORAGE_FILE} cannot be read and is kept as ${copy}; starting a new one`);
    notices.unreadableFile(HOST_STORAGE_FILE, copy, unreadableReason(loadError));
  }
  // Set aside, or readable (or gone) by now: the next load answers.
  try {
    return await load();
  } catch (error) {
    logger.error(`[STORAGE] Failed to load store ${HOST_STORAGE_FILE}: ${failureText(error)}`);
    throw error;
  }
}

/** A fresh adapter with its own store handle; the page uses the one `hostStorage`. */
export function createHostStorage(options: HostStorageOptions = {}): HostStorage {
  const pieceUnits = options.pieceUnits ?? MAX_SENT_PIECE_UTF16_UNITS;
  const notices = options.notices ?? storeNotices;
  const pending = options.pendingWrites ?? pagePendingWrites;
  let storePromise: Promise<number> | null = null;
  // Keys whose read failed: the file may still hold their real record, which the store's initial
  // values must not replace once the file can be read again.
  const unreadKeys = new Set<string>();

  function getHostStore(): Promise<number> {
    if (storePromise) {
      logger.debug(`[STORAGE] Using cached store ${HOST_STORAGE_FILE}`);
      return storePromise;
    }
    logger.debug(`[STORAGE] Loading store ${HOST_STORAGE_FILE}`);
    const loading = loadStore(notices);
    storePromise = loading;
    loading.then(
      () => logger.debug(`[STORAGE] Store ${HOST_STORAGE_FILE} loaded`),
      () => {
        // The next operation tries again: the file may be readable by then.
        if (storePromise === loading) storePromise = null;
      },
    );
    return loading;
  }

  async function readHost(key: string): Promise<string | null> {
    const rid = await getHostStore();
    const [value, exists] = await invoke<[unknown, boolean]>('plugin:store|get', { rid, key });
    logger.debug(`[STORAGE] getItem ${key} from ${HOST_STORAGE_FILE}`);
    if (!exists || value === null || value === undefined) return null;
    // Records are strings; anything else is handed on as JSON text for the store to judge.
    return typeof value === 'string' ? value : JSON.stringify(value);
  }

  const inOrder = createKeyOrder(pending);
  const copies = createKeptCopies({
    read: async (key) => (isHostAvailable() ? readHost(key) : readLocal(key)),
    write: (key, text) => inOrder(key, text.length, () => send(key, [text])),
    notices,
  });

  async function getItem(key: string): Promise<string | null> {
    if (!isHostAvailable()) {
      logger.debug(`[STORAGE] Using localStorage for ${key} outside the desktop host`);
      return readLocal(key);
    }
    let text: string | null;
    try {
      text = await readHost(key);
    } catch (error) {
      unreadKeys.add(key);
      throw error;
    }
    await copies.keepLocalCopy(key);
    return text;
  }

  // A record longer than one text piece goes to the host in pieces: as one JSON argument it would be
  // escaped by the page and parsed again by the host, tens of megabytes each in one piece. No pieces
  // remove the record. Answers whether the change was saved.
  async function send(key: string, pieces: readonly string[] | null): Promise<boolean> {
    if (!isHostAvailable()) {
      if (pieces) writeLocal(key, pieces.join(''));
      else removeLocal(key);
      return true;
    }
    try {
      if (unreadKeys.has(key)) {
        const what = pieces ? 'written over' : 'removed';
        throw new Error(`${key} could not be read from ${HOST_STORAGE_FILE}, so it is not ${what} there`);
      }
      const rid = await getHostStore();
      if (!pieces) {
        await invoke('plugin:store|delete', { rid, key });
      } else if (pieces.length === 1 && pieces[0]!.length <= pieceUnits) {
        await invoke('plugin:store|set', { rid, key, value: pieces[0] });
      } else {
        await invoke('plugin:store|set', { rid, key, text: await sendTextInPieces(pieces, '[STORAGE]', pieceUnits) });
      }
      await invoke('plugin:store|save', { rid });
      logger.debug(`[STORAGE] ${pieces ? `setItem ${key} saved to` : `removeItem ${key} from`} ${HOST_STORAGE_FILE}`);
      notices.writeSucceeded();
      return true;
    } catch (error) {
      // The store keeps the change in memory; its next write carries the whole record again.
      const what = pieces ? `save ${key} to` : `remove ${key} from`;
      logger.error(`[STORAGE] Failed to ${what} ${HOST_STORAGE_FILE}: ${failureText(error)}`);
      notices.writeFailed(key, error);
      return false;
    }
  }

  const size = (pieces: readonly string[]) => pieces.reduce((total, piece) => total + piece.length, 0);
  const setItemPieces = async (key: string, pieces: readonly string[]) =>
    void (await inOrder(key, size(pieces), () => send(key, pieces)));

  return {
    getItem,
    setItem: (key, value) => setItemPieces(key, [value]),
    setItemPieces,
    removeItem: async (key) => void (await inOrder(key, 0, () => send(key, null))),
    backupItem: copies.backupItem,
    getHostStore,
  };
}

/** A write of one key, waiting for the one before it. */
interface WaitingWrite {
  send(): Promise<boolean>;
  /** Its count as pending, taken over from the writes it replaced; done once it has been sent and settled. */
  counted: QueuedWrite;
  /** Answers the caller (and those of the writes it replaced) with whether the record was saved. */
  answer(saved: boolean): void;
}

/**
 * Orders the writes of each key: a write is sent once the one before it has settled, and of the
 * writes waiting behind one only the newest is sent; those it replaced answer as it does. Without
 * this, a text long enough to go in pieces takes several calls before its `set`, and a shorter write
 * of the same key made after it would reach the store first, to be overwritten by the older one.
 * Writes of other keys do not wait. A write counts as pending for a quit from its call on, and one
 * replaced goes on counting in the newest that replaced it until that one has settled.
 */
function createKeyOrder(pending: PendingWrites) {
  // A key is here while one of its writes is under way, with the one waiting behind it.
  const waiting = new Map<string, WaitingWrite | null>();

  // A queued write is counted already, until it has settled: started, it is not on disk yet.
  function start(key: string, sent: Promise<boolean>): Promise<boolean> {
    const next = () => {
      const write = waiting.get(key);
      if (!write) {
        waiting.delete(key);
        return;
      }
      waiting.set(key, null);
      void start(key, write.send())
        .catch(() => false)
        .then((saved) => {
          write.counted.done();
          write.answer(saved);
        });
    };
    void sent.then(next, next);
    return sent;
  }

  return function inOrder(key: string, size: number, send: () => Promise<boolean>): Promise<boolean> {
    if (!waiting.has(key)) {
      waiting.set(key, null);
      return start(key, pending.track(send(), size));
    }
    const replaced = waiting.get(key);
    // The newest carries the count of those it replaced: a quit that waits for one of them waits
    // for the write that holds its change.
    const counted = replaced?.counted ?? pending.queued(size);
    counted.resize(size);
    return new Promise<boolean>((resolve) => {
      waiting.set(key, {
        send,
        counted,
        answer(saved) {
          replaced?.answer(saved);
          resolve(saved);
        },
      });
    });
  };
}

export const hostStorage: HostStorage = createHostStorage();

export function getHostStore(): Promise<number> {
  return hostStorage.getHostStore();
}
