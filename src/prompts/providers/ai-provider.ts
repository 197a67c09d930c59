// The AI layer under prompt execution: one final prompt text in, one completion out.

export interface CompletionRequest {
  /** The final prompt, placeholders already replaced. */
  prompt: string;
  /** The caller's cancellation. */
  signal?: AbortSignal;
  /** Milliseconds; 5000 when absent. */
  timeout?: number;
}

export interface CompletionResponse {
  success: boolean;
  /** The answer, when `success`. */
  data?: string;
  /** Why it failed, when not `success`. */
  error?: string;
}

export interface ProviderValidation {
  isValid: boolean;
  error?: string;
}

/** The message `complete` raises, instead of answering, when the caller's signal cancelled it. */
export const REQUEST_ABORTED = 'Request aborted';

export interface AIProvider {
  getName(): string;
  validateConfig(): ProviderValidation;
  fetchModels(): Promise<string[]>;
  /** Answers every failure except the caller's cancellation, which raises "Request aborted". */
  complete(request: CompletionRequest): Promise<CompletionResponse>;
}
