// The persistence adapter: string records kept in the host's store file `app-store.json`; the web
// view's local storage only outside the desktop host. Inside it, records go nowhere else: a copy in
// local storage would never be read back once the file could be read again. A store file that holds
// no store is set aside (by the host, byte for byte) and a fresh one takes its place; one that cannot
// be read at all leaves its records unwritten for the run. Either way, and for every failed write,
// the user is told (`storeNotices`).
import { logger } from '../logger';
import { invoke, isHostAvailable } from './bridge';
import { failureText } from './error-utils';
import { pendingWrites as pagePendingWrites, type PendingWrites } from './pending-writes';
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

export function backupKey(key: string, number = 1, kind = 'backup'): string {
  return number === 1 ? `${key}.${kind}` : `${key}.${kind}-${number}`;
}

/** Where a record that an earlier build left in local storage is kept in the store file. */
export const LOCAL_COPY_KIND = 'local-storage';

/** Past this many copies of one record, the last is replaced. */
const MAX_BACKUPS = 20;

export interface HostStorageOptions {
  /** Texts longer than this many UTF-16 units go to the host in pieces of at most this length. */
  pieceUnits?: number;
  /** Where the user is told of what failed; the page's one channel by default. */
  notices?: StoreNotices;
  /** Where writes under way are counted, so that a quit waits for them; the page's one record by default. */
  pendingWrites?: PendingWrites;
}

function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch (error) {
    logger.error(`[STORAGE] localStorage read of ${key} failed: ${failureText(error)}`);
    return null;
  }
}

function writeLocal(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    logger.error(`[STORAGE] localStorage write of ${key} failed: ${failureText(error)}`);
  }
}

function removeLocal(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch (error) {
    logger.error(`[STORAGE] localStorage removal of ${key} failed: ${failureText(error)}`);
  }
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

/** A fresh adapter with its own store handle; the page uses the one `hostStorage`. */
export function createHostStorage(options: HostStorageOptions = {}): HostStorage {
  const pieceUnits = options.pieceUnits ?? MAX_SENT_PIECE_UTF16_UNITS;
  const notices = options.notices ?? storeNotices;
  const pending = options.pendingWrites ?? pagePendingWrites;
  let storePromise: Promise<number> | null = null;
  // Keys whose read failed: the file may still hold their real record, which the store's initial
  // values must not replace once the file can be read again.
  const unreadKeys = new Set<string>();

  // Each failed load is logged here, once, with what became of the file.
  async function loadStore(): Promise<number> {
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

  function getHostStore(): Promise<number> {
    if (storePromise) {
      logger.debug(`[STORAGE] Using cached store ${HOST_STORAGE_FILE}`);
      return storePromise;
    }
    logger.debug(`[STORAGE] Loading store ${HOST_STORAGE_FILE}`);
    const loading = loadStore();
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
    await keepLocalCopy(key);
    return text;
  }

  // A record longer than one text piece goes to the host in pieces: as one JSON argument it would be
  // escaped by the page and parsed again by the host, tens of megabytes each in one piece. Answers
  // whether the record was saved.
  async function write(key: string, pieces: readonly string[]): Promise<boolean> {
    if (!isHostAvailable()) {
      writeLocal(key, pieces.join(''));
      return true;
    }
    try {
      if (unreadKeys.has(key)) {
        throw new Error(`${key} could not be read from ${HOST_STORAGE_FILE}, so it is not written over there`);
      }
      const rid = await getHostStore();
      if (pieces.length === 1 && pieces[0]!.length <= pieceUnits) {
        await invoke('plugin:store|set', { rid, key, value: pieces[0] });
      } else {
        await invoke('plugin:store|set', { rid, key, text: await sendTextInPieces(pieces, '[STORAGE]', pieceUnits) });
      }
      await invoke('plugin:store|save', { rid });
      logger.debug(`[STORAGE] setItem ${key} saved to ${HOST_STORAGE_FILE}`);
      notices.writeSucceeded();
      return true;
    } catch (error) {
      // The store keeps the change in memory; its next write carries the whole record again.
      logger.error(`[STORAGE] Failed to save ${key} to ${HOST_STORAGE_FILE}: ${failureText(error)}`);
      notices.writeFailed(key, error);
      return false;
    }
  }

  const size = (pieces: readonly string[]) => pieces.reduce((total, piece) => total + piece.length, 0);
  const tracked = (key: string, pieces: readonly string[]) => pending.track(write(key, pieces), size(pieces));
  const setItem = async (key: string, value: string) => void (await tracked(key, [value]));
  const setItemPieces = async (key: string, pieces: readonly string[]) => void (await tracked(key, pieces));

  async function removeItem(key: string): Promise<void> {
    if (!isHostAvailable()) return removeLocal(key);
    return pending.track(removeHost(key), 0);
  }

  async function removeHost(key: string): Promise<void> {
    try {
      if (unreadKeys.has(key)) throw new Error(`${key} could not be read from ${HOST_STORAGE_FILE}, so it is not removed there`);
      const rid = await getHostStore();
      await invoke('plugin:store|delete', { rid, key });
      await invoke('plugin:store|save', { rid });
      logger.debug(`[STORAGE] removeItem ${key} from ${HOST_STORAGE_FILE}`);
      notices.writeSucceeded();
    } catch (error) {
      logger.error(`[STORAGE] Failed to remove ${key} from ${HOST_STORAGE_FILE}: ${failureText(error)}`);
      notices.writeFailed(key, error);
    }
  }

  /** The first copy's key that is free or already holds `text`: an earlier copy is never replaced. */
  async function freeBackupKey(key: string, text: string, kind = 'backup'): Promise<string> {
    for (let number = 1; number < MAX_BACKUPS; number += 1) {
      const candidate = backupKey(key, number, kind);
      const held = isHostAvailable() ? await readHost(candidate) : readLocal(candidate);
      if (held === null || held === text) return candidate;
    }
    return backupKey(key, MAX_BACKUPS, kind);
  }

  // Earlier builds wrote a record to local storage while the store file could not be read, and never
  // read it back: it goes into the store file beside the record, out of local storage once it is there.
  async function keepLocalCopy(key: string): Promise<void> {
    const text = readLocal(key);
    if (text === null) return;
    try {
      const target = await freeBackupKey(key, text, LOCAL_COPY_KIND);
      if (!(await write(target, [text]))) return;
      removeLocal(key);
      logger.warn(`[STORAGE] The record ${key} an earlier run left in localStorage is kept under ${target}`);
      notices.localCopyKept(key, target);
    } catch (error) {
      logger.error(`[STORAGE] Keeping the localStorage copy of ${key} failed: ${failureText(error)}`);
    }
  }

  async function backupItem(key: string, text: string): Promise<void> {
    let target = backupKey(key);
    try {
      target = await freeBackupKey(key, text);
    } catch (error) {
      logger.error(`[STORAGE] Looking for a free copy of ${key} failed: ${failureText(error)}`);
    }
    if (!(await write(target, [text]))) return;
    logger.warn(`[STORAGE] The record ${key} as it was read is kept under ${target}`);
    notices.recordKeptAside(key, target);
  }

  return { getItem, setItem, setItemPieces, removeItem, backupItem, getHostStore };
}

export const hostStorage: HostStorage = createHostStorage();

export function getHostStore(): Promise<number> {
  return hostStorage.getHostStore();
}
