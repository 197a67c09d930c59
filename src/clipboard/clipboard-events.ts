// The capture's start-up and its two host-event listeners: `clipboard-changed` reads the clipboard
// into the history, `permission-error` is fatal.
import { t } from '../i18n';
import { logger } from '../logger';
import { isHostAvailable, listen } from '../lib/bridge';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { failureText } from '../lib/error-utils';
import { invokeCheckAccessibilityPermissions } from '../lib/host-bridge';
import { containsSensitiveDataInSlices } from '../lib/obscure-utils';
import { settingsStore } from '../settings/settings-store';
import {
  clipboardWritesBegun,
  clipboardWritesSince,
  enqueueCaptureTask,
  pollClipboardContent,
} from './clipboard-operations';
import { isCurrentPollResult, sessionClipboardStore, type AddEntryOptions } from './store';
import type { ClipboardEntry, PollResult } from './types';

export const CLIPBOARD_CHANGED_EVENT = 'clipboard-changed';
export const PERMISSION_ERROR_EVENT = 'permission-error';

/**
 * A read text longer than this many UTF-16 code units is checked for sensitive data a window at a
 * time before it is added, so that the window keeps answering; a shorter one the history checks at
 * once. A bound of the check's time, not of any transfer: it only shares its value with the pieces'.
 */
export const SLICED_CHECK_ABOVE_UTF16_UNITS = 1 << 20;

/**
 * For a long text while masking is on, whether it holds sensitive data, found a window at a time so
 * that the window keeps answering; the history checks a short one itself.
 */
async function checkedSensitivity(result: PollResult): Promise<AddEntryOptions> {
  if (result.contentType !== 'text' || result.content.length <= SLICED_CHECK_ABOVE_UTF16_UNITS) return {};
  if (!settingsStore.getState().getAutoHideSensitiveData()) return {};
  return { sensitive: await containsSensitiveDataInSlices(result.content) };
}

/**
 * Hands a read to the history with the settings as they are now; with `belowCurrent`, below the
 * current content, which stays current.
 */
function addToHistory(result: PollResult, options: AddEntryOptions, belowCurrent = false): ClipboardEntry | null {
  const settings = settingsStore.getState();
  const history = sessionClipboardStore.getState();
  const add = belowCurrent ? history.addEntryBelowCurrent : history.addEntryWithSettings;
  return add(
    result.content,
    result.contentType,
    result.metadata ?? {},
    settings.getMaxHistoryLength(),
    settings.getAutoHideSensitiveData(),
    options,
  );
}

/**
 * A read that a write of the page's crossed: the copy stays in the history, below the written
 * content that the clipboard now holds; after a clearing it is not brought back.
 */
async function addAfterWrites(writes: number, result: PollResult, options: AddEntryOptions): Promise<ClipboardEntry | null> {
  const { cleared, wrote } = await clipboardWritesSince(writes);
  if (cleared) {
    logger.debug('[CLIPBOARD_EVENTS] The clipboard was cleared while it was read: the read is not added');
    return null;
  }
  // A write that failed left the clipboard to the copy, as if it had not begun.
  if (!wrote) return addToHistory(result, options);
  if (isCurrentPollResult(sessionClipboardStore.getState(), result)) return null;  // the read was of the write itself
  logger.debug('[CLIPBOARD_EVENTS] The clipboard was written while it was read: the read goes below the written entry');
  return addToHistory(result, options, true);
}

/**
 * What the clipboard holds, added to the history unless it is the current content. Answers the
 * entry added, null when there was none.
 */
async function capture(sighting?: number): Promise<{ entry: ClipboardEntry | null; result: PollResult } | null> {
  const writes = clipboardWritesBegun();
  const result = await pollClipboardContent(sighting);
  if (!result) return null;
  const options = await checkedSensitivity(result);
  if (clipboardWritesBegun() !== writes) return { entry: await addAfterWrites(writes, result, options), result };
  return { entry: addToHistory(result, options), result };
}

// A capture of the clipboard as it is, queued on the capture line and not begun yet: it will read
// whatever the clipboard holds when it begins, so further such reports until then need no read of
// their own.
let captureWaiting: Promise<void> | null = null;

async function captureChange(sighting?: number): Promise<void> {
  try {
    const captured = await capture(sighting);
    if (captured) logger.debug(`[CLIPBOARD_EVENTS] Added clipboard entry: ${captured.entry?.id} (${captured.result.contentType})`);
  } catch (error) {
    logger.error(`[CLIPBOARD_EVENTS] Failed to capture clipboard content: ${failureText(error)}`);
  }
}

/**
 * Captures a report, one capture at a time. A report that names what the watcher read (`sighting`)
 * is captured from that, each in turn, even where the clipboard has moved on since; reports without
 * one share a read of the clipboard that has not begun yet.
 */
export function handleClipboardChanged(sighting?: number): Promise<void> {
  if (sighting !== undefined) return enqueueCaptureTask(() => captureChange(sighting));
  if (captureWaiting) return captureWaiting;
  const waiting = enqueueCaptureTask(() => {
    captureWaiting = null;
    return captureChange();
  });
  captureWaiting = waiting;
  return waiting;
}

/** The watcher's number for what it read at a change, in the event's payload. */
function sightingOf(payload: unknown): number | undefined {
  const sighting = (payload as { sighting?: unknown } | null)?.sighting;
  return typeof sighting === 'number' ? sighting : undefined;
}

/** The watcher cannot read the clipboard: the user is told, then the program ends. */
export async function handlePermissionError(): Promise<void> {
  logger.error('[CLIPBOARD_EVENTS] Permission error detected - cannot access clipboard');
  try {
    await ErrorDialogService.showFatalError(t('errors.permissionDenied'), t('errors.permissionDeniedMessage'));
  } catch (error) {
    logger.error(`[CLIPBOARD_EVENTS] Failed to report the permission error: ${failureText(error)}`);
  }
}

function subscribe(event: string, handler: (payload: unknown) => unknown): void {
  listen(event, (received) => {
    void handler(received.payload);
  }).catch((error) => {
    logger.error(`[CLIPBOARD_EVENTS] Failed to listen to ${event}: ${failureText(error)}`);
  });
}

/** Subscribes to the two host events for the life of the page; not awaited. */
export function setupClipboardListeners(): void {
  subscribe(CLIPBOARD_CHANGED_EVENT, (payload) => handleClipboardChanged(sightingOf(payload)));
  subscribe(PERMISSION_ERROR_EVENT, handlePermissionError);
}

async function captureInitial(): Promise<void> {
  logger.debug('[CLIPBOARD_EVENTS] Reading initial clipboard content...');
  try {
    const captured = await capture();
    if (!captured) {
      logger.debug('[CLIPBOARD_EVENTS] No initial clipboard content found');
      return;
    }
    logger.info(`[CLIPBOARD_EVENTS] Added initial clipboard entry: ${captured.entry?.id} (${captured.result.contentType})`);
  } catch (error) {
    logger.error(`[CLIPBOARD_EVENTS] Failed to capture clipboard content: ${failureText(error)}`);
  }
}

/** Once per page load: the listeners, then the first read, which is the first capture. */
export async function initializeClipboard(): Promise<void> {
  if (!isHostAvailable()) {
    logger.info('[CLIPBOARD_EVENTS] Not running inside the desktop host, skipping clipboard setup');
    return;
  }
  logger.debug('[CLIPBOARD_EVENTS] Initializing clipboard monitoring...');
  await invokeCheckAccessibilityPermissions();
  // The initial read takes its place on the capture line before any report can.
  const initial = enqueueCaptureTask(captureInitial);
  setupClipboardListeners();
  await initial;
}
