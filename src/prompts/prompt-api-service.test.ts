import { beforeEach, describe, expect, it, vi } from 'vitest';
import { REQUEST_ABORTED } from './providers/ai-provider';
import { createPromptApiService, DEFAULT_TIMEOUT } from './prompt-api-service';

const provider = vi.hoisted(() => ({
  complete: vi.fn(),
  validateConfig: vi.fn(),
  fetchModels: vi.fn(),
  createForModels: vi.fn(),
}));
vi.mock('./providers/provider-factory', () => {
  const made = () => ({
    getName: () => 'Stand-in',
    validateConfig: provider.validateConfig,
    fetchModels: provider.fetchModels,
    complete: provider.complete,
  });
  return { ProviderFactory: { createFromSettings: made, create: made, createForModels: provider.createForModels } };
});

let clipboard = '';
const service = createPromptApiService(() => clipboard);

beforeEach(() => {
  vi.resetAllMocks();
  provider.validateConfig.mockReturnValue({ isValid: true });
  provider.complete.mockResolvedValue({ success: true, data: 'answer' });
  clipboard = 'copied';
});

describe('promptApiService.execute', () => {
  it('fills the placeholder with an image content text too, with the default limit and the signal', async () => {
    clipboard = 'data:image/png;base64,iVBORw0KGgo=';
    const signal = new AbortController().signal;
    await expect(service.execute('Describe {clipboard}', { signal })).resolves.toEqual({ success: true, data: 'answer' });
    expect(provider.complete).toHaveBeenCalledWith({
      prompt: 'Describe data:image/png;base64,iVBORw0KGgo=',
      signal,
      timeout: DEFAULT_TIMEOUT,
    });
  });

  it.each([
    ['an invalid provider', () => provider.validateConfig.mockReturnValue({ isValid: false, error: 'Website URL not configured' }), 'Website URL not configured'],
    ['a cancel', () => provider.complete.mockRejectedValue(new Error(REQUEST_ABORTED)), 'Prompt execution failed: Request aborted'],
    ['a session failure', () => provider.complete.mockRejectedValue(new Error('session store broken')), 'Prompt execution failed: session store broken'],
  ])('answers %s as a failure, never raising', async (_name, arrange, error) => {
    arrange();
    await expect(service.execute('Plain text', { timeout: 30000 })).resolves.toEqual({ success: false, error });
  });
});

describe('promptApiService.fetchModels', () => {
  it('lists the provider models, and none when the provider cannot be made', async () => {
    provider.createForModels.mockReturnValueOnce({ fetchModels: async () => ['model-a'] });
    await expect(service.fetchModels()).resolves.toEqual(['model-a']);
    provider.createForModels.mockImplementationOnce(() => {
      throw new Error('no provider');
    });
    await expect(service.fetchModels()).resolves.toEqual([]);
  });
});
