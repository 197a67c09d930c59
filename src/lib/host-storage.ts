// The persistence adapter: string records kept in the host's store file `app-store.json`, with
// the web view's local storage outside the host and as fallback when the file fails.
import { logger } from '../logger';
import { invoke, isHostAvailable } from './bridge';
import { failureText } from './error-utils';

export const HOST_STORAGE_FILE = 'app-store.json';

/** The storage every persisted store is given. Operations never fail towards the store. */
export interface RecordStorage {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
  /** Keeps `text` under `<key>.backup`, in the place the record under `key` was read from. */
  backupItem?(key: string, text: string): Promise<void>;
}

export interface HostStorage extends RecordStorage {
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

  async function setItem(key: string, value: string): Promise<void> {
    if (usesLocal(key)) return writeLocal(key, value);
    try {
      const rid = await getHostStore();
      await invoke('plugin:store|set', { rid, key, value });
      await invoke('plugin:store|save', { rid });
      logger.debug(`[STORAGE] setItem ${key} saved to ${HOST_STORAGE_FILE}`);
    } catch (error) {
      fallingBack('write', key, error);
      writeLocal(key, value);
    }
  }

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

  return { getItem, setItem, removeItem, backupItem, getHostStore };
}

export const hostStorage: HostStorage = createHostStorage();

export function getHostStore(): Promise<number> {
  return hostStorage.getHostStore();
}
