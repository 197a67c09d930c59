// @vitest-environment node
// The cloud provider against the website stand-in, over real loopback HTTP.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startWebsite, type Website, type WebsiteAnswer } from '../../../tests/standins/website.mjs';
import { authService } from '../../auth/auth-service';
import { logger } from '../../logger';
import { REQUEST_ABORTED } from './ai-provider';
import { ProviderFactory } from './provider-factory';
import { AUTHENTICATION_REQUIRED, QuillboxAIProvider } from './quillbox-ai-provider';

vi.mock('../../auth/auth-service', () => ({ authService: { getSession: vi.fn() } }));

const TOKEN = 'eyJ.access-token-of-the-session';
const PROMPT = 'Summarize: the secret plan';

let website: Website;
const getSession = vi.mocked(authService.getSession);
let logLines: string[];

beforeAll(async () => {
  website = await startWebsite({ token: TOKEN });
});
afterAll(() => website.close());

beforeEach(() => {
  website.reset();
  getSession.mockResolvedValue({ access_token: TOKEN } as never);
  logLines = [];
  for (const level of ['trace', 'debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(logger, level).mockImplementation((message: string, _context?: unknown) => {
      logLines.push(message);
    });
  }
});
afterEach(() => {
  vi.restoreAllMocks();
  // What the provider logs carries no prompt, answer or token.
  for (const line of logLines) {
    expect(line).not.toContain(TOKEN);
    expect(line).not.toContain('secret plan');
    expect(line).not.toContain('ANSWER');
  }
});

function provider(baseUrl = website.url) {
  return new QuillboxAIProvider(baseUrl);
}

describe('QuillboxAIProvider.complete', () => {
  it.each<[string, WebsiteAnswer, string]>([
    ['a JSON string, used unchanged', { json: '  the ANSWER \n' }, '  the ANSWER \n'],
    ['data', { json: { data: 'ANSWER from data', text: 'not this' } }, 'ANSWER from data'],
    ['text', { json: { text: 'ANSWER from text' } }, 'ANSWER from text'],
    [
      'results, non-empty texts joined by a line feed',
      { json: { results: [{ text: 'ANSWER one' }, {}, { text: '' }, { text: 'ANSWER two' }] } },
      'ANSWER one\nANSWER two',
    ],
    ['a 201 status', { status: 201, json: { data: 'ANSWER' } }, 'ANSWER'],
  ])('answers success for %s', async (_name, answer, data) => {
    website.script(answer);
    await expect(provider().complete({ prompt: PROMPT })).resolves.toEqual({ success: true, data });
  });

  it.each<[string, WebsiteAnswer, string]>([
    ['status 401, whatever the body', { status: 401, json: { error: 'token expired' } }, AUTHENTICATION_REQUIRED],
    ['another status with a JSON error', { status: 429, json: { error: 'Rate limit reached' } }, 'Rate limit reached'],
    ['another status with a JSON body and no error', { status: 503, json: {} }, 'Request failed with status 503'],
    ['another status with an empty error', { status: 500, json: { error: '' } }, 'Request failed with status 500'],
    ['another status with a body that is not JSON', { status: 500, body: '<html>ANSWER</html>' }, 'HTTP 500'],
    ['another status with no body', { status: 502 }, 'HTTP 502'],
    ['2xx with an error beside data', { json: { error: 'Quota exceeded', data: 'ANSWER' } }, 'Quota exceeded'],
    ['2xx whose first string member is empty', { json: { data: '', text: 'ANSWER' } }, 'Empty response from API'],
    ['2xx with a string of blanks', { json: '   ' }, 'Empty response from API'],
    ['2xx with an object without an answer', { json: { results: [{}, { text: '' }] } }, 'Empty response from API'],
    ['2xx with null', { json: null }, 'Empty response from API'],
    [
      '2xx with a body that is not JSON',
      { body: 'ANSWER as plain text' },
      'Failed to generate text: The response is not valid JSON',
    ],
  ])('answers failure for %s', async (_name, answer, error) => {
    website.script(answer);
    await expect(provider().complete({ prompt: PROMPT })).resolves.toEqual({ success: false, error });
    expect(website.completions()).toHaveLength(1);
  });

  it('sends the prompt as JSON with the bearer token, to one path even after a trailing "/"', async () => {
    website.script({ json: { data: 'ANSWER' } });
    await provider(`${website.url}/`).complete({ prompt: PROMPT });
    const [request] = website.completions();
    expect(request!.path).toBe('/api/completion');
    expect(request!.headers.authorization).toBe(`Bearer ${TOKEN}`);
    expect(request!.headers['content-type']).toBe('application/json');
    expect(request!.body).toBe(JSON.stringify({ prompt: PROMPT }));
  });

  it.each([
    ['no session', null],
    ['a session without an access token', { access_token: '' }],
  ])('with %s sends nothing and asks to sign in', async (_name, session) => {
    getSession.mockResolvedValue(session as never);
    await expect(provider().complete({ prompt: PROMPT })).resolves.toEqual({
      success: false,
      error: AUTHENTICATION_REQUIRED,
    });
    expect(website.requests()).toEqual([]);
  });

  it('passes a failure of the session service on, and a missing address is answered first', async () => {
    getSession.mockRejectedValue(new Error('session store broken'));
    await expect(provider().complete({ prompt: PROMPT })).rejects.toThrow('session store broken');
    await expect(provider('').complete({ prompt: PROMPT })).resolves.toEqual({
      success: false,
      error: 'Website URL not configured',
    });
    expect(website.requests()).toEqual([]);
  });

  it('answers a network failure as a failure to generate', async () => {
    const closed = await startWebsite({ token: TOKEN });
    await closed.close();
    const answer = await provider(closed.url).complete({ prompt: PROMPT });
    expect(answer.success).toBe(false);
    expect(answer.error).toMatch(/^Failed to generate text: .+/);
  });

  it('a time limit ends in a failure that does not read as a cancel, and the request is dropped', async () => {
    website.script({ hang: true });
    const caller = new AbortController();
    const answer = await provider().complete({ prompt: PROMPT, timeout: 150, signal: caller.signal });
    expect(answer).toEqual({ success: false, error: 'Failed to generate text: Request timed out after 150 ms' });
    expect(answer.error).not.toContain(REQUEST_ABORTED);
    // A cancel after the time-out changes nothing.
    caller.abort();
    await vi.waitFor(() => expect(website.completions()[0]!.dropped).toBe(true));
  });

  it("the caller's cancel before the limit raises Request aborted", async () => {
    website.script({ hang: true });
    const caller = new AbortController();
    const running = provider().complete({ prompt: PROMPT, timeout: 5000, signal: caller.signal });
    await vi.waitFor(() => expect(website.completions()).toHaveLength(1));
    caller.abort();
    await expect(running).rejects.toThrow(REQUEST_ABORTED);
    await vi.waitFor(() => expect(website.completions()[0]!.dropped).toBe(true));
  });

  it('the time limit covers a slow answer', async () => {
    website.script({ delayMs: 400, json: { data: 'ANSWER' } });
    const answer = await provider().complete({ prompt: PROMPT, timeout: 100 });
    expect(answer.error).toBe('Failed to generate text: Request timed out after 100 ms');
  });
});

describe('ProviderFactory', () => {
  it('always hands out the cloud provider, which has no models', async () => {
    for (const made of [
      ProviderFactory.createFromSettings(),
      ProviderFactory.create('ollama', 'http://localhost:11434', 'llama3'),
      ProviderFactory.createForModels(),
    ]) {
      expect(made).toBeInstanceOf(QuillboxAIProvider);
      expect(made.getName()).toBe('Quillbox AI');
      expect(made.validateConfig()).toEqual({ isValid: true });
      await expect(made.fetchModels()).resolves.toEqual([]);
    }
  });
});
