// The prompt API service: the validation rule for prompt texts, and one completion for a prompt
// text with its `{clipboard}` placeholder filled in.
import { sessionClipboardStore } from '../clipboard/store';
import { failureText, toErrorMessage } from '../lib/error-utils';
import { logger } from '../logger';
import type { CompletionResponse } from './providers/ai-provider';
import { ProviderFactory } from './providers/provider-factory';

const TAG = '[PROMPT_API]';

export const CLIPBOARD_PLACEHOLDER = '{clipboard}';
export const MIN_PROMPT_LENGTH = 3;
export const MAX_PROMPT_LENGTH = 20000;
/** The time limit of `execute` when its caller gives none. */
export const DEFAULT_TIMEOUT = 5000;

export const CLIPBOARD_EMPTY =
  'Prompt requires clipboard content but clipboard is empty. Please copy something first.';
export const PROMPT_EXECUTION_FAILED = 'Prompt execution failed: ';

export interface PromptValidation {
  isValid: boolean;
  error?: string;
}

/** The answer of `execute`. */
export type ApiResponse = CompletionResponse;

export interface ExecuteOptions {
  signal?: AbortSignal;
  timeout?: number;
}

/** Where `execute` takes the clipboard content from: what the page last read or wrote. */
export type ClipboardContentSource = () => string;

/** Lengths count UTF-16 code units of the untrimmed text. */
export function validatePrompt(text: string): PromptValidation {
  if (typeof text !== 'string' || text.trim() === '') return { isValid: false, error: 'Prompt cannot be empty' };
  if (text.length < MIN_PROMPT_LENGTH) {
    return { isValid: false, error: `Prompt too short (minimum ${MIN_PROMPT_LENGTH} characters)` };
  }
  if (text.length > MAX_PROMPT_LENGTH) {
    return { isValid: false, error: `Prompt too long (maximum ${MAX_PROMPT_LENGTH} characters)` };
  }
  return { isValid: true };
}

/** Every `{clipboard}` replaced by the content, character for character. */
export function substituteClipboard(text: string, content: string): string {
  if (!text.includes(CLIPBOARD_PLACEHOLDER)) return text;
  if (content.trim() === '') throw new Error(CLIPBOARD_EMPTY);
  return text.split(CLIPBOARD_PLACEHOLDER).join(content);
}

const currentClipboardContent: ClipboardContentSource = () =>
  sessionClipboardStore.getState().getCurrentContent() ?? '';

export function createPromptApiService(clipboardContent: ClipboardContentSource = currentClipboardContent) {
  return {
    validatePrompt,

    async fetchModels(): Promise<string[]> {
      try {
        return await ProviderFactory.createForModels().fetchModels();
      } catch (error) {
        logger.error(`${TAG} Failed to create provider for models: ${failureText(error)}`);
        return [];
      }
    },

    /** Never raises: every failure, the caller's cancellation included, is answered. */
    async execute(text: string, options: ExecuteOptions = {}): Promise<ApiResponse> {
      const timeout = options.timeout ?? DEFAULT_TIMEOUT;
      try {
        const finalText = text.includes(CLIPBOARD_PLACEHOLDER)
          ? substituteClipboard(text, clipboardContent())
          : text;
        logger.debug(
          `${TAG} Executing prompt: length ${finalText.length}, instructions block: ${finalText.includes('<instructions>')}`,
        );
        const provider = ProviderFactory.createFromSettings();
        const validation = provider.validateConfig();
        if (!validation.isValid) {
          logger.error(`${TAG} Provider validation failed: ${validation.error}`);
          return { success: false, error: validation.error };
        }
        return await provider.complete({ prompt: finalText, signal: options.signal, timeout });
      } catch (error) {
        const message = toErrorMessage(error);
        logger.error(`${TAG} Prompt execution failed: ${message}`);
        return { success: false, error: `${PROMPT_EXECUTION_FAILED}${message}` };
      }
    },
  };
}

export type PromptApiService = ReturnType<typeof createPromptApiService>;

export const promptApiService: PromptApiService = createPromptApiService();
