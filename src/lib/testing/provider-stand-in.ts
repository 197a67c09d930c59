// Test fixture: a model provider the test answers by hand, in place of the provider factory.
//   vi.mock('./providers/provider-factory', () => import('../lib/testing/provider-stand-in').then((m) => m.providerFactoryModule));
import { vi } from 'vitest';

/** What every provider the factory makes answers with; set `complete` per test. */
export const standInProvider = { complete: vi.fn() };

const made = () => ({
  getName: () => 'Stand-in',
  validateConfig: () => ({ isValid: true }),
  fetchModels: async () => [],
  complete: standInProvider.complete,
});

/** The provider factory module as the stand-in serves it. */
export const providerFactoryModule = { ProviderFactory: { createFromSettings: made, create: made, createForModels: made } };
