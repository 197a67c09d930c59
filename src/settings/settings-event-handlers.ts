// Settings changes that reach other parts of the page: a new history length trims the history.
import { applyHistoryLimit, sessionClipboardStore, sortEntriesByTimestamp } from '../clipboard/store';
import { logger } from '../logger';
import { MAX_HISTORY_LENGTH_CHANGED_EVENT, type MaxHistoryLengthChangedDetail } from './settings-store';

/** Cuts the history to `newLength` unpinned entries by the store's own rule; answers how many went. */
export function enforceHistoryLength(newLength: number): number {
  const { entries } = sessionClipboardStore.getState();
  const kept = applyHistoryLimit(entries, newLength);
  const removed = entries.length - kept.length;
  if (removed === 0) return 0;
  sessionClipboardStore.setState({ entries: sortEntriesByTimestamp(kept) });
  logger.debug(`[SETTINGS_EVENT_HANDLER] Enforced new max history length: ${newLength}, removed ${removed} entries`);
  return removed;
}

function onMaxHistoryLengthChanged(event: Event): void {
  const newLength = (event as CustomEvent<MaxHistoryLengthChangedDetail>).detail?.newLength;
  if (typeof newLength !== 'number' || Number.isNaN(newLength)) {
    logger.warn(`[SETTINGS_EVENT_HANDLER] Ignoring a history length that is not a number: ${String(newLength)}`);
    return;
  }
  enforceHistoryLength(newLength);
}

/** Listens for history length changes; answers the clean-up that stops listening. */
export function initializeSettingsEventHandlers(): () => void {
  window.addEventListener(MAX_HISTORY_LENGTH_CHANGED_EVENT, onMaxHistoryLengthChanged);
  return () => window.removeEventListener(MAX_HISTORY_LENGTH_CHANGED_EVENT, onMaxHistoryLengthChanged);
}
