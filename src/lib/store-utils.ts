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
