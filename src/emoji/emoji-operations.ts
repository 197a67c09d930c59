// Copying a picked emoji: to the clipboard (pasted when the settings say so), then into the history
// with the `isEmoji` flag, which is what brings it into "Frequently Used"; one from that row is
// picked as its entry.
import { copyAndPaste, enqueueClipboardTask, writeEntryToClipboard } from '../clipboard/clipboard-operations';
import { sessionClipboardStore } from '../clipboard/store';
import { t } from '../i18n';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { logger } from '../logger';

const TAG = '[EMOJI_COPY]';

function messageOf(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  return String(error);
}

/** Records the emoji unless it is among the frequent ones; an entry of the same text gets the flag. */
function recordPick(emoji: string): void {
  const history = sessionClipboardStore.getState();
  if (history.getFrequentEmojis().includes(emoji)) return;
  const entry = history.addEntry(emoji, 'text', { isEmoji: true });
  // A re-add keeps the old entry's metadata: a text copied elsewhere would stay out of the row.
  if (entry && entry.metadata?.isEmoji !== true) sessionClipboardStore.getState().markAsEmoji(entry.timestamp);
}

export async function copyEmoji(emoji: string): Promise<void> {
  logger.debug(`${TAG} Copying emoji: ${emoji}`);
  try {
    // On the clipboard line: a capture never reads the write before it is recorded.
    await enqueueClipboardTask(async () => {
      // A frequent one is an entry of the history, picked as any entry is: recorded as the current
      // content, so that a capture read before the pick lands below it.
      const frequent = sessionClipboardStore
        .getState()
        .entries.find((entry) => entry.metadata?.isEmoji === true && entry.content === emoji);
      if (frequent) return writeEntryToClipboard(frequent, true);
      await copyAndPaste(emoji, 'text');
      recordPick(emoji);
    });
    logger.debug(`${TAG} Successfully copied emoji: ${emoji}`);
  } catch (error) {
    const message = messageOf(error);
    logger.error(`${TAG} Failed to copy emoji: ${message}`);
    showCopyError(message);
  }
}

/** Started, not awaited: the pick is over once the failure is logged. */
function showCopyError(message: string): void {
  const report = (dialogError: unknown): void => console.error('[EMOJI_COPY] Failed to show error dialog:', dialogError);
  try {
    ErrorDialogService.showError(t('errors.copyEmojiError'), t('errors.copyEmojiFailed', { error: message })).catch(report);
  } catch (dialogError) {
    report(dialogError);
  }
}
