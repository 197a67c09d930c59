import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { waitForStoreHydrated, type PersistedStore } from './store-utils';
import { installFakeHost, uninstallFakeHost, type FakeHost } from './testing/fakeHost';

/** A store whose load the test finishes by hand. */
function manualStore() {
  let hydrated = false;
  const callbacks = new Set<(state: unknown) => void>();
  const store: PersistedStore = {
    persist: {
      hasHydrated: () => hydrated,
      onFinishHydration: (callback) => {
        callbacks.add(callback);
        return () => callbacks.delete(callback);
      },
    },
  };
  const finish = () => {
    hydrated = true;
    for (const callback of [...callbacks]) callback({});
  };
  return { store, finish, callbacks };
}

let fake: FakeHost;
beforeEach(() => {
  fake = installFakeHost();
});
afterEach(() => uninstallFakeHost());

describe('waitForStoreHydrated', () => {
  it('resolves at once for a store that has loaded', async () => {
    const { store, finish } = manualStore();
    finish();
    await waitForStoreHydrated(store, 'settings');
    expect(fake.logs.map((line) => line.message)).toEqual(['[STORE_UTILS] settings store already hydrated']);
  });

  it('waits for the end of loading and removes its callback', async () => {
    const { store, finish, callbacks } = manualStore();
    let resolved = false;
    const waiting = waitForStoreHydrated(store, 'prompts').then(() => {
      resolved = true;
    });
    await Promise.resolve();
    expect(resolved).toBe(false);
    expect(callbacks.size).toBe(1);

    finish();
    await waiting;
    expect(callbacks.size).toBe(0);
    expect(fake.logs.map((line) => line.message)).toEqual(['[STORE_UTILS] prompts store hydrated']);
  });
});
