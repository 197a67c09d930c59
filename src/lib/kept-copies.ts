// The copies kept beside a record in the store file: the record as it was read, before the store's
// next write replaces a record it could not use (`<key>.backup`), and the record an earlier build
// left in the web view's local storage (`<key>.local-storage`). An earlier copy is never replaced.
import { logger } from '../logger';
import { failureText } from './error-utils';
import { readLocal, removeLocal } from './local-records';
import type { StoreNotices } from './store-notices';

export function backupKey(key: string, number = 1, kind = 'backup'): string {
  return number === 1 ? `${key}.${kind}` : `${key}.${kind}-${number}`;
}

/** Where a record that an earlier build left in local storage is kept in the store file. */
export const LOCAL_COPY_KIND = 'local-storage';

/** Past this many copies of one record, the last is replaced. */
const MAX_BACKUPS = 20;

/** The storage's own road for the copies: where they are read and written. */
export interface CopyRoad {
  /** The text under `key` where the records live now, or null. */
  read(key: string): Promise<string | null>;
  /** Writes `text` under `key` in the order of that key's writes; answers whether it was saved. */
  write(key: string, text: string): Promise<boolean>;
  notices: StoreNotices;
}

export interface KeptCopies {
  /** Keeps `text` under the first free `<key>.backup`, `<key>.backup-2`, ... */
  backupItem(key: string, text: string): Promise<void>;
  /** Moves a record an earlier build left in local storage under `key` into the store file. */
  keepLocalCopy(key: string): Promise<void>;
}

export function createKeptCopies(road: CopyRoad): KeptCopies {
  // The copies of one record are made one at a time: two made at once would each find the same
  // name free, and the later write would replace the earlier copy.
  const turns = new Map<string, Promise<void>>();
  function inTurn(key: string, make: () => Promise<void>): Promise<void> {
    const mine = (turns.get(key) ?? Promise.resolve()).then(make);
    const settled = mine.catch(() => undefined);
    turns.set(key, settled);
    void settled.then(() => {
      if (turns.get(key) === settled) turns.delete(key);
    });
    return mine;
  }

  /** The first copy's key that is free or already holds `text`: an earlier copy is never replaced. */
  async function freeKey(key: string, text: string, kind: string): Promise<string> {
    for (let number = 1; number < MAX_BACKUPS; number += 1) {
      const candidate = backupKey(key, number, kind);
      const held = await road.read(candidate);
      if (held === null || held === text) return candidate;
    }
    return backupKey(key, MAX_BACKUPS, kind);
  }

  return {
    backupItem: (key, text) =>
      inTurn(key, async () => {
        let target = backupKey(key);
        try {
          target = await freeKey(key, text, 'backup');
        } catch (error) {
          logger.error(`[STORAGE] Looking for a free copy of ${key} failed: ${failureText(error)}`);
        }
        if (!(await road.write(target, text))) return;
        logger.warn(`[STORAGE] The record ${key} as it was read is kept under ${target}`);
        road.notices.recordKeptAside(key, target);
      }),

    // Earlier builds wrote a record to local storage while the store file could not be read, and
    // never read it back: it goes into the store file beside the record, out of local storage once
    // it is there.
    keepLocalCopy: (key) =>
      inTurn(key, async () => {
        const text = readLocal(key);
        if (text === null) return;
        try {
          const target = await freeKey(key, text, LOCAL_COPY_KIND);
          if (!(await road.write(target, text))) return;
          removeLocal(key);
          logger.warn(`[STORAGE] The record ${key} an earlier run left in localStorage is kept under ${target}`);
          road.notices.localCopyKept(key, target);
        } catch (error) {
          logger.error(`[STORAGE] Keeping the localStorage copy of ${key} failed: ${failureText(error)}`);
        }
      }),
  };
}
