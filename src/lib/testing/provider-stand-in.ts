// Test fixture: a model provider the test answers by hand, in place of the provider factory.
//   vi.mock('./providers/provider-factory', () => import('../lib/testing/provider-stand-in').then((m) => m.providerFactoryModule));
import { vi } from 'vitest';
import { REQUEST_ABORTED, type CompletionRequest, type CompletionResponse } from '../../prompts/providers/ai-provider';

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

/** A provider answer the test gives by hand; a cancel of the caller's signal raises as the real one does. */
export function heldAnswer() {
  let give: (response: CompletionResponse) => void = () => undefined;
  let request: CompletionRequest | undefined;
  standInProvider.complete.mockImplementationOnce(
    (sent: CompletionRequest) =>
      new Promise<CompletionResponse>((resolve, reject) => {
        request = sent;
        give = resolve;
        sent.signal?.addEventListener('abort', () => reject(new Error(REQUEST_ABORTED)));
      }),
  );
  return { answer: (response: CompletionResponse) => give(response), request: () => request };
}
