// The prompt runner: one run at a time, from a prompt's id to its AI answer on the clipboard.
import { copyTextAndPaste, writeTextDirect } from '../clipboard/clipboard-operations';
import { sessionClipboardStore } from '../clipboard/store';
import { t } from '../i18n';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { failureText, toErrorMessage } from '../lib/error-utils';
import { NotificationService } from '../lib/notification-service';
import { isMobile } from '../lib/platform';
import { logger } from '../logger';
import { settingsStore } from '../settings/settings-store';
import { promptApiService, validatePrompt } from './prompt-api-service';
import { promptsStore } from './prompts-store';

const TAG = '[PROMPT_EXECUTOR]';

/** The time limit of every run. */
export const CLOUD_EXECUTION_TIMEOUT = 30000;

export const NO_RESPONSE_DATA = 'No response data from API';

export interface PromptOperationOptions {
  /** Milliseconds; `CLOUD_EXECUTION_TIMEOUT` by default. */
  timeout?: number;
  /** true: copy and paste; false: copy only; absent: the two select settings decide. */
  copyAndPaste?: boolean;
  extraInstructions?: string;
}

export interface PromptExecutionResult {
  success: boolean;
  data?: string;
  error?: string;
  copiedAndPasted?: boolean;
  cancelled?: boolean;
  clipboardSuccess: boolean;
}

interface CurrentRun {
  promptId: string;
  controller: AbortController;
}

let currentRun: CurrentRun | null = null;

function cancelledResult(): PromptExecutionResult {
  return { success: false, cancelled: true, copiedAndPasted: false, clipboardSuccess: false };
}

function failedResult(error: string): PromptExecutionResult {
  return { success: false, error, copiedAndPasted: false, clipboardSuccess: false };
}

/** Dialogs are not waited for; one that cannot be shown goes to the console. */
function showErrorDialog(title: string, message: string): void {
  ErrorDialogService.showError(title, message).catch((error) => {
    console.error(`${TAG} ${title}: ${message} (${failureText(error)})`);
  });
}

/** The content with the trimmed extra instructions appended as a block, when they hold text. */
export function withInstructions(content: string, extraInstructions?: string): string {
  const instructions = extraInstructions?.trim();
  if (!instructions) return content;
  return `${content}\n\n<instructions>\n${instructions}\n</instructions>`;
}

function usesCopyAndPaste(option: boolean | undefined): boolean {
  if (option !== undefined) return option;
  const settings = settingsStore.getState();
  return settings.getHideOnSelect() && settings.getAutoPasteOnSelect();
}

function notifyCompletion(description: string): void {
  const focused = typeof document !== 'undefined' && document.body?.classList.contains('window-focused');
  const wanted = isMobile() || (!focused && !settingsStore.getState().getHideOnSelect());
  if (!wanted) return;
  NotificationService.sendPromptCompletionNotification(description).catch((error) => {
    logger.warn(`${TAG} Notification failed: ${failureText(error)}`);
  });
}

/** Runs the prompt on the clipboard content and puts the answer on the clipboard. Never raises. */
export async function executePrompt(
  promptId: string,
  options: PromptOperationOptions = {},
): Promise<PromptExecutionResult> {
  const timeout = options.timeout ?? CLOUD_EXECUTION_TIMEOUT;

  // One request of a prompt at a time: a second start while it runs is ignored.
  if (currentRun?.promptId === promptId) {
    logger.info(`${TAG} Prompt ${promptId} is already running; ignoring the second start`);
    return cancelledResult();
  }
  if (currentRun) cancelExecution(currentRun.promptId);

  const store = promptsStore.getState();
  const prompt = store.getPromptById(promptId);
  if (!prompt) {
    logger.error(`${TAG} Prompt not found: ${promptId}`);
    return { success: false, error: `Prompt not found: ${promptId}`, clipboardSuccess: false };
  }

  const text = withInstructions(prompt.content, options.extraInstructions);
  const validation = validatePrompt(text);
  if (!validation.isValid) {
    logger.error(`${TAG} Prompt ${promptId} is not valid: ${validation.error}`);
    return { success: false, error: validation.error, clipboardSuccess: false };
  }

  const controller = new AbortController();
  const run: CurrentRun = { promptId, controller };
  currentRun = run;
  const aborted = () => controller.signal.aborted;

  try {
    store.clearAllErrors();
    store.setExecuting(promptId, true, controller);
    logger.info(`${TAG} Executing prompt ${promptId} (length ${text.length}, timeout ${timeout} ms)`);

    const answer = await promptApiService.execute(text, { signal: controller.signal, timeout });
    // Cancelled is what this run's own handle says, never what a message reads.
    if (aborted()) {
      logger.info(`${TAG} Prompt ${promptId} was cancelled`);
      return cancelledResult();
    }

    if (!answer.success) {
      const message = toErrorMessage(answer.error, 'Unknown API error');
      logger.warn(`${TAG} Prompt ${promptId} failed: ${message}`);
      promptsStore.getState().setError(promptId, message);
      showErrorDialog(t('errors.promptExecutionFailed'), message);
      return failedResult(message);
    }

    const data = answer.data ?? '';
    if (data === '') {
      logger.error(`${TAG} Prompt ${promptId}: ${NO_RESPONSE_DATA}`);
      promptsStore.getState().setError(promptId, NO_RESPONSE_DATA);
      return failedResult(NO_RESPONSE_DATA);
    }

    const pastes = usesCopyAndPaste(options.copyAndPaste);
    let copiedAndPasted = false;
    let clipboardSuccess = true;
    try {
      if (pastes) {
        await copyTextAndPaste(data);
        copiedAndPasted = true;
      } else {
        await writeTextDirect(data);
      }
      sessionClipboardStore.getState().setLastPromptResultId(`prompt-${promptId}`, data, 'text');
    } catch (error) {
      clipboardSuccess = false;
      const message = toErrorMessage(error);
      logger.error(`${TAG} Putting the answer of ${promptId} on the clipboard failed: ${message}`);
      showErrorDialog(t('errors.clipboardError'), t('errors.copyResultFailed', { error: message }));
    }

    logger.info(
      `${TAG} Prompt ${promptId} completed (answer length ${data.length}, pasted: ${copiedAndPasted}, on clipboard: ${clipboardSuccess})`,
    );
    if (clipboardSuccess) notifyCompletion(prompt.description);
    return { success: true, data, copiedAndPasted, clipboardSuccess };
  } catch (error) {
    if (aborted()) return cancelledResult();
    const message = toErrorMessage(error);
    logger.error(`${TAG} Prompt ${promptId} failed: ${message}`);
    showErrorDialog(t('errors.promptExecutionFailed'), message);
    return failedResult(message);
  } finally {
    // Only what still belongs to this run: a newer run keeps its record and its mark.
    if (currentRun === run) currentRun = null;
    if (promptsStore.getState().getPromptById(promptId)?.abortController === controller) {
      promptsStore.getState().clearExecutingState(promptId);
    }
  }
}

/** Cancels the prompt's run, if one is going; the run then ends as cancelled, without a dialog. */
export function cancelExecution(promptId: string): void {
  if (currentRun?.promptId === promptId) {
    currentRun.controller.abort();
    currentRun = null;
  }
  // Aborts the handle the prompt holds, too.
  promptsStore.getState().clearExecutingState(promptId);
  logger.debug(`${TAG} Cancelled execution of ${promptId}`);
}

/** Whether a run is going, and of which prompt. */
export function currentExecution(): string | null {
  return currentRun?.promptId ?? null;
}
