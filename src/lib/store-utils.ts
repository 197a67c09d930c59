import { logger } from '../logger';

/** The load contract every persisted store offers to those who wait for it. */
export interface PersistedStore {
  persist: {
    hasHydrated(): boolean;
    onFinishHydration(callback: (state: unknown) => void): () => void;
  };
}

/** Resolves once the store has loaded its record; never fails. `name` labels the log lines. */
export function waitForStoreHydrated(store: PersistedStore, name: string): Promise<void> {
  if (store.persist.hasHydrated()) {
    logger.debug(`[STORE_UTILS] ${name} store already hydrated`);
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    const remove = store.persist.onFinishHydration(() => {
      logger.debug(`[STORE_UTILS] ${name} store hydrated`);
      remove();
      resolve();
    });
  });
}

/** The list with its first item that `matches` replaced by `change` of it; null when none matches. */
export function replaceFirst<T>(items: readonly T[], matches: (item: T) => boolean, change: (item: T) => T): T[] | null {
  const index = items.findIndex(matches);
  if (index < 0) return null;
  const next = [...items];
  next[index] = change(items[index]!);
  return next;
}
