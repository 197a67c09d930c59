// The cloud provider: the product website's completion endpoint, on behalf of the signed-in user,
// whose access token goes along as the bearer token.
import { authService } from '../../auth/auth-service';
import { toErrorMessage } from '../../lib/error-utils';
import { isPlainObject } from '../../lib/plain-object';
import { logger } from '../../logger';
import {
  REQUEST_ABORTED,
  type AIProvider,
  type CompletionRequest,
  type CompletionResponse,
  type ProviderValidation,
} from './ai-provider';

const TAG = '[QUILLBOX_AI]';

export const DEFAULT_COMPLETION_TIMEOUT_MS = 5000;
export const COMPLETION_PATH = '/api/completion';

export const WEBSITE_NOT_CONFIGURED = 'Website URL not configured';
export const AUTHENTICATION_REQUIRED = 'Authentication required. Please sign in to use Quillbox AI.';
export const EMPTY_RESPONSE = 'Empty response from API';
export const FAILED_TO_GENERATE = 'Failed to generate text: ';
// Our own wording: the engine's parse errors quote the body, and the body is the answer.
export const INVALID_JSON = 'The response is not valid JSON';

/** The request body. */
export interface QuillboxAIRequest {
  prompt: string;
}

/** The answer body: the answer itself, or an object with any of these members. */
export type QuillboxAIResponse =
  | string
  | { data?: string; text?: string; error?: string; results?: Array<{ text?: string }> };

/** Where the provider finds the signed-in session. */
export interface SessionSource {
  getSession(): Promise<{ access_token?: string | null } | null>;
}

function failure(error: string): CompletionResponse {
  return { success: false, error };
}

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

/** The answer text of a parsed 2xx body, or null when it holds none. */
export function answerText(body: unknown): string | null {
  if (typeof body === 'string') return body;
  if (!isPlainObject(body)) return null;
  // The first string member counts, even an empty one.
  if (typeof body.data === 'string') return body.data;
  if (typeof body.text === 'string') return body.text;
  if (Array.isArray(body.results) && body.results.length > 0) {
    const texts = body.results
      .map((result) => (isPlainObject(result) ? result.text : undefined))
      .filter((text): text is string => typeof text === 'string' && text !== '');
    if (texts.length > 0) return texts.join('\n');
  }
  return null;
}

function stringMember(body: unknown, name: string): string | null {
  if (!isPlainObject(body)) return null;
  const value = body[name];
  return typeof value === 'string' && value !== '' ? value : null;
}

export class QuillboxAIProvider implements AIProvider {
  private readonly baseUrl: string;

  constructor(
    baseUrl: string,
    private readonly sessions: SessionSource = authService,
  ) {
    this.baseUrl = baseUrl.endsWith('/') ? baseUrl.slice(0, -1) : baseUrl;
  }

  getName(): string {
    return 'Quillbox AI';
  }

  validateConfig(): ProviderValidation {
    if (!this.baseUrl) return { isValid: false, error: WEBSITE_NOT_CONFIGURED };
    return { isValid: true };
  }

  async fetchModels(): Promise<string[]> {
    return [];
  }

  async complete(request: CompletionRequest): Promise<CompletionResponse> {
    const timeoutMs = request.timeout ?? DEFAULT_COMPLETION_TIMEOUT_MS;
    if (!this.validateConfig().isValid) return failure(WEBSITE_NOT_CONFIGURED);

    // A failure of the session service is the caller's to handle.
    const session = await this.sessions.getSession();
    const token = session?.access_token;
    if (!token) {
      logger.warn(`${TAG} No authenticated session - user must be logged in`);
      return failure(AUTHENTICATION_REQUIRED);
    }

    const url = `${this.baseUrl.replace(/\/+$/, '')}${COMPLETION_PATH}`;
    const body: QuillboxAIRequest = { prompt: request.prompt };
    logger.debug(`${TAG} Sending completion request to ${url} (prompt length: ${request.prompt.length})`);

    // One controller for the request; which of the time limit and the caller's cancellation came
    // first decides between a time-out failure and "Request aborted".
    const controller = new AbortController();
    let firedBy: 'timeout' | 'caller' | null = null;
    const timer = setTimeout(() => {
      firedBy ??= 'timeout';
      controller.abort();
    }, timeoutMs);
    const callerSignal = request.signal;
    const onCallerAbort = () => {
      firedBy ??= 'caller';
      controller.abort();
    };
    if (callerSignal?.aborted) onCallerAbort();
    else callerSignal?.addEventListener('abort', onCallerAbort, { once: true });

    try {
      const response = await fetch(url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify(body),
        signal: controller.signal,
      });

      if (response.status === 401) {
        logger.warn(`${TAG} Unauthorized - invalid or missing auth token`);
        return failure(AUTHENTICATION_REQUIRED);
      }

      // The time limit covers the body too.
      const text = await response.text();

      if (!response.ok) {
        const parsed = parseJson(text);
        if (!parsed.ok) return failure(`HTTP ${response.status}`);
        return failure(stringMember(parsed.value, 'error') ?? `Request failed with status ${response.status}`);
      }

      const parsed = parseJson(text);
      if (!parsed.ok) throw new Error(INVALID_JSON);
      const apiError = stringMember(parsed.value, 'error');
      if (apiError !== null) {
        logger.warn(`${TAG} API error: ${apiError}`);
        return failure(apiError);
      }
      const answer = answerText(parsed.value);
      if (answer === null || answer.trim() === '') {
        logger.warn(`${TAG} Empty response body from API`);
        return failure(EMPTY_RESPONSE);
      }
      return { success: true, data: answer };
    } catch (error) {
      if (firedBy === 'caller') {
        logger.debug(`${TAG} Request was aborted`);
        throw new Error(REQUEST_ABORTED);
      }
      const message =
        firedBy === 'timeout' ? `Request timed out after ${timeoutMs} ms` : toErrorMessage(error);
      logger.error(`${TAG} Request failed: ${message}`);
      return failure(`${FAILED_TO_GENERATE}${message}`);
    } finally {
      clearTimeout(timer);
      callerSignal?.removeEventListener('abort', onCallerAbort);
    }
  }
}
