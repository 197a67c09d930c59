// The persistence adapter: string records kept in the host's store file `app-store.json`, with
// the web view's local storage outside the host and as fallback when the file fails.
import { logger } from '../logger';
import { invoke, isHostAvailable } from './bridge';
import { failureText } from './error-utils';
import { sendTextInPieces, TEXT_PIECE_UNITS } from './text-pieces';

export const HOST_STORAGE_FILE = 'app-store.json';

/** The storage every persisted store is given. Operations never fail towards the store. */
export interface RecordStorage {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  /** Keeps the text these pieces make one after another: a writer that made it a slice at a time. */
  setItemPieces?(key: string, pieces: readonly string[]): Promise<void>;
  removeItem(key: string): Promise<void>;
  /** Keeps `text` under `<key>.backup`, in the place the record under `key` was read from. */
  backupItem?(key: string, text: string): Promise<void>;
}

export interface HostStorage extends RecordStorage {
  setItemPieces(key: string, pieces: readonly string[]): Promise<void>;
  backupItem(key: string, text: string): Promise<void>;
  /** The store file's handle, loaded once per page. */
  getHostStore(): Promise<number>;
}

export function backupKey(key: string): string {
  return `${key}.backup`;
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

/** A fresh adapter with its own store handle; the page uses the one `hostStorage`. */
export function createHostStorage(): HostStorage {
  let storePromise: Promise<number> | null = null;
  // Keys whose read fell back to local storage. Their writes stay there for the rest of the
  // run: the file still holds the real record, and writing the store's defaults over it once
  // the file loads again would lose it.
  const localKeys = new Set<string>();

  async function getHostStore(): Promise<number> {
    if (storePromise) {
      logger.debug(`[STORAGE] Using cached store ${HOST_STORAGE_FILE}`);
    } else {
      logger.debug(`[STORAGE] Loading store ${HOST_STORAGE_FILE}`);
      const loading = invoke<number>('plugin:store|load', { path: HOST_STORAGE_FILE });
      storePromise = loading;
      loading.then(
        () => logger.debug(`[STORAGE] Store ${HOST_STORAGE_FILE} loaded`),
        (error) => {
          if (storePromise === loading) storePromise = null;
          logger.error(`[STORAGE] Failed to load store ${HOST_STORAGE_FILE}: ${failureText(error)}`);
        },
      );
    }
    try {
      return await storePromise;
    } catch (error) {
      logger.error(`[STORAGE] Failed to load store ${HOST_STORAGE_FILE}: ${failureText(error)}`);
      throw error;
    }
  }

  function usesLocal(key: string): boolean {
    if (!isHostAvailable()) {
      logger.debug(`[STORAGE] Using localStorage for ${key} outside the desktop host`);
      return true;
    }
    if (localKeys.has(key)) {
      logger.debug(`[STORAGE] Using localStorage for ${key}: its read fell back there`);
      return true;
    }
    return false;
  }

  function fallingBack(operation: string, key: string, error: unknown): void {
    logger.error(
      `[STORAGE] Store file ${operation} failed for ${key}, using localStorage instead: ${failureText(error)}`,
    );
  }

  async function getItem(key: string): Promise<string | null> {
    if (usesLocal(key)) return readLocal(key);
    try {
      const rid = await getHostStore();
      const [value, exists] = await invoke<[unknown, boolean]>('plugin:store|get', { rid, key });
      logger.debug(`[STORAGE] getItem ${key} from ${HOST_STORAGE_FILE}`);
      if (!exists || value === null || value === undefined) return null;
      // Records are strings; anything else is handed on as JSON text for the store to judge.
      return typeof value === 'string' ? value : JSON.stringify(value);
    } catch (error) {
      fallingBack('read', key, error);
      localKeys.add(key);
      return readLocal(key);
    }
  }

  // A record longer than one text piece goes to the host in pieces: as one JSON argument it would be
  // escaped by the page and parsed again by the host, tens of megabytes each in one piece.
  async function write(key: string, pieces: readonly string[]): Promise<void> {
    const text = () => pieces.join('');
    if (usesLocal(key)) return writeLocal(key, text());
    try {
      const rid = await getHostStore();
      if (pieces.length === 1 && pieces[0]!.length <= TEXT_PIECE_UNITS) {
        await invoke('plugin:store|set', { rid, key, value: pieces[0] });
      } else {
        await invoke('plugin:store|set', { rid, key, text: await sendTextInPieces(pieces, '[STORAGE]') });
      }
      await invoke('plugin:store|save', { rid });
      logger.debug(`[STORAGE] setItem ${key} saved to ${HOST_STORAGE_FILE}`);
    } catch (error) {
      fallingBack('write', key, error);
      writeLocal(key, text());
    }
  }

  const setItem = (key: string, value: string) => write(key, [value]);
  const setItemPieces = (key: string, pieces: readonly string[]) => write(key, pieces);

  async function removeItem(key: string): Promise<void> {
    if (usesLocal(key)) return removeLocal(key);
    try {
      const rid = await getHostStore();
      await invoke('plugin:store|delete', { rid, key });
      await invoke('plugin:store|save', { rid });
      logger.debug(`[STORAGE] removeItem ${key} from ${HOST_STORAGE_FILE}`);
    } catch (error) {
      fallingBack('removal', key, error);
      removeLocal(key);
    }
  }

  async function backupItem(key: string, text: string): Promise<void> {
    const target = backupKey(key);
    if (localKeys.has(key)) localKeys.add(target);
    await setItem(target, text);
  }

  return { getItem, setItem, setItemPieces, removeItem, backupItem, getHostStore };
}

export const hostStorage: HostStorage = createHostStorage();

export function getHostStore(): Promise<number> {
  return hostStorage.getHostStore();
}
