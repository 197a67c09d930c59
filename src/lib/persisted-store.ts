// Persist options shared by the page's persisted stores: the `{state, version}` record as JSON
// text through `hostStorage`, with a record that cannot be loaded kept aside before the store's
// next write replaces it.
import type { PersistOptions, PersistStorage, StorageValue } from 'zustand/middleware';
import { logger } from '../logger';
import { failureText } from './error-utils';
import { hostStorage, type RecordStorage } from './host-storage';
import { backupKey } from './kept-copies';
import { isPlainObject } from './plain-object';

export interface HostPersistConfig<S, P> {
  /** The record's key in `app-store.json` (and in local storage). */
  name: string;
  /** The schema version written with every record. */
  version: number;
  /** The members of the state that are written; the whole state by default. */
  partialize?: (state: S) => P;
  /** Turns a stored state of another version into this version's; the result is written back. */
  migrate?: (persistedState: unknown, version: number) => P | Promise<P>;
  /**
   * How the loaded state goes over the current one; a shallow merge by default. A merge that has to
   * leave out part of the record calls `keepAside`, so that the record as stored is copied aside
   * before the next write replaces it.
   */
  merge?: (persistedState: unknown, currentState: S, keepAside: (why: string) => void) => S;
  /**
   * Called before loading; the function it returns is called after it with the loaded state, and
   * with the failure when the record could not be loaded. The store counts as loaded either way.
   */
  onRehydrateStorage?: (state: S) => ((state: S | undefined, error: unknown) => void) | void;
  /** Where records live; `hostStorage` unless a test gives another. */
  storage?: RecordStorage;
}

/** A parsed value that can be a record: an object whose `state`, when present, is an object. */
function isRecord(value: unknown): value is { state?: unknown; version?: unknown } {
  return isPlainObject(value) && (value.state === undefined || isPlainObject(value.state));
}

/** What one load found, carried from its read to its end, so that two loads never mix. */
interface Load {
  /** The record's text once it was read as a record: what is kept aside if its state cannot be used. */
  text: string | null;
  /** Why the load failed; given to the load hook at its end. */
  failure: unknown;
}

/**
 * Persist options for a zustand store kept through `hostStorage`:
 *
 *   createStore<S>()(persist(initializer, hostPersistOptions<S, P>({ name, version, ... })))
 *
 * A record that is not JSON, is not a record, has another version and no migration, or whose
 * migration fails or whose merge leaves part of it out, would be replaced by the store's next write:
 * its text is first copied under `<name>.backup` in the same place (see `backupItem`) and an error is
 * logged. The store then loads its initial values and counts as loaded, so nobody waits for it for
 * ever.
 *
 * Each load (zustand's persist calls the load hook, then reads, in one turn) has its own `Load`: the
 * read migrates the record itself, and the state it answers leads the merge to its load.
 */
export function hostPersistOptions<S, P = S>(config: HostPersistConfig<S, P>): PersistOptions<S, P> {
  const { name, version, migrate } = config;
  const storage = config.storage ?? hostStorage;
  // The load whose hook has just run: its read follows in the same turn and takes it.
  let begun: Load | null = null;
  // The state each read answered, to its load.
  const loadOfState = new WeakMap<object, Load>();

  async function keepAside(text: string, line: string): Promise<void> {
    logger.error(line);
    try {
      if (storage.backupItem) await storage.backupItem(name, text);
      else await storage.setItem(backupKey(name), text);
    } catch (error) {
      logger.error(`[STORAGE] Keeping ${name} aside failed: ${failureText(error)}`);
    }
  }

  /** The record's state, migrated when it has another version; undefined keeps the initial values. */
  async function migrated(record: { state?: unknown; version?: unknown }, load: Load): Promise<unknown> {
    if (typeof record.version !== 'number' || record.version === version || !migrate) return record.state;
    try {
      return await migrate(record.state, record.version);
    } catch (error) {
      load.failure = error;
      await keepAside(
        load.text!,
        `[STORAGE] Migration of ${name} from version ${record.version} failed, kept aside: ${failureText(error)}`,
      );
      return undefined;
    }
  }

  async function read(key: string, load: Load): Promise<StorageValue<P> | null> {
    let text: string | null;
    try {
      text = await storage.getItem(key);
    } catch (error) {
      logger.error(`[STORAGE] Reading ${key} failed: ${failureText(error)}`);
      load.failure = error;
      return null;
    }
    if (text === null || text === undefined) return null;

    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch (error) {
      load.failure = error;
      await keepAside(text, `[STORAGE] Record ${key} cannot be read, kept aside: ${failureText(error)}`);
      return null;
    }
    if (!parsed) return null;
    if (!isRecord(parsed)) {
      load.failure = new Error(`Record ${key} is not an object with a state`);
      await keepAside(text, `[STORAGE] Record ${key} cannot be read, kept aside: ${failureText(load.failure)}`);
      return null;
    }
    if (typeof parsed.version === 'number' && parsed.version !== version && !migrate) {
      await keepAside(
        text,
        `[STORAGE] Record ${key} has version ${parsed.version} and no migration to version ${version}, kept aside`,
      );
      return null;
    }
    load.text = text;
    const state = await migrated(parsed, load);
    if (isPlainObject(state)) loadOfState.set(state, load);
    // The version as read: after a migration persist writes the migrated record back.
    return { state: state as P, version: parsed.version as number };
  }

  const recordStorage: PersistStorage<P> = {
    getItem(key) {
      const load = begun ?? { text: null, failure: undefined };
      begun = null;
      return read(key, load);
    },
    setItem(key, value) {
      return storage.setItem(key, JSON.stringify(value));
    },
    removeItem(key) {
      return storage.removeItem(key);
    },
  };

  const options: PersistOptions<S, P> = {
    name,
    version,
    storage: recordStorage,
    merge(persisted, current) {
      if (!isPlainObject(persisted)) return current;
      const load = loadOfState.get(persisted);
      const text = load?.text ?? null;
      const keepPartAside = (why: string) => {
        if (text !== null) void keepAside(text, `[STORAGE] Record ${name} ${why}; it is kept aside`);
      };
      try {
        return config.merge ? config.merge(persisted, current, keepPartAside) : { ...current, ...persisted };
      } catch (error) {
        if (load) load.failure = error;
        if (text !== null) {
          void keepAside(text, `[STORAGE] Record ${name} cannot be merged, kept aside: ${failureText(error)}`);
        }
        return current;
      }
    },
    onRehydrateStorage(state) {
      const load: Load = { text: null, failure: undefined };
      begun = load;
      let end: ((state: S | undefined, error: unknown) => void) | void = undefined;
      try {
        end = config.onRehydrateStorage?.(state);
      } catch (error) {
        logger.error(`[STORAGE] Load hook of ${name} failed: ${failureText(error)}`);
      }
      return (loaded, error) => {
        if (!end) return;
        try {
          end(loaded, error ?? load.failure);
        } catch (hookError) {
          logger.error(`[STORAGE] Load hook of ${name} failed: ${failureText(hookError)}`);
        }
      };
    },
  };

  if (config.partialize) options.partialize = config.partialize;
  // The read has migrated the state already; persist's own step only marks it for the write-back.
  if (migrate) options.migrate = (persisted) => persisted as P;

  return options;
}
