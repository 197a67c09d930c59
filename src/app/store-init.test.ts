import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, uninstallFakeHost } from '../lib/testing/fakeHost';

const PROMPTS_KEY = 'prompts-store-v3';

// The stores begin loading when their modules load: each case loads them afresh over its own file.
async function waitOver(file: Record<string, string>) {
  const fake = installFakeHost();
  fake.store.seed('app-store.json', file);
  vi.resetModules();
  const { waitForAllStoresHydrated } = await import('./store-init');
  const { promptsStore } = await import('../prompts/prompts-store');
  await waitForAllStoresHydrated();
  const accessLine = fake.logs
    .map((line) => line.message)
    .find((message) => message.startsWith('[STORE_INIT] Store access test successful: '));
  return { fake, promptsStore, access: JSON.parse(accessLine!.slice('[STORE_INIT] Store access test successful: '.length)) };
}

afterEach(() => uninstallFakeHost());

describe('waitForAllStoresHydrated', () => {
  it.each<{ name: string; file: Record<string, string>; access: Record<string, number> }>([
    {
      name: 'stored settings and the seeded prompts',
      file: { 'settings-store': JSON.stringify({ state: { pollingInterval: 900, maxHistoryLength: 42 }, version: 1 }) },
      access: { settingsPollingInterval: 900, settingsMaxHistoryLength: 42, promptsCount: 13 },
    },
    {
      // Kept aside and not seeded over: start-up goes on with an empty library.
      name: 'an unreadable prompts record',
      file: { [PROMPTS_KEY]: '{"state":{"prompts":[' },
      access: { settingsPollingInterval: 2000, settingsMaxHistoryLength: 100, promptsCount: 0 },
    },
  ])('goes on over $name and logs what it read', async ({ file, access }) => {
    const result = await waitOver(file);
    expect(result.access).toEqual(access);
    expect(result.promptsStore.persist.hasHydrated()).toBe(true);
  });

  it('fails with its log line when reading a store after loading fails', async () => {
    const fake = installFakeHost();
    vi.resetModules();
    const { waitForAllStoresHydrated } = await import('./store-init');
    const { settingsStore } = await import('../settings/settings-store');
    const state = settingsStore.getState();
    settingsStore.setState({
      getMaxHistoryLength: () => {
        throw new Error('record damaged');
      },
    } as Partial<typeof state>);
    await expect(waitForAllStoresHydrated()).rejects.toThrow('record damaged');
    expect(fake.logs.map((line) => line.message)).toContain(
      '[STORE_INIT] Store accessibility test failed after hydration: record damaged',
    );
  });
});
