// Tells the user, in a message dialog over the window, what the stores reported: a store file or a
// record that could not be read and where its copy is, a write that failed, a history lost. What start-up found goes
// in one dialog; what comes while a dialog is open waits for the next one.
import { t } from '../i18n';
import { logger } from '../logger';
import { ErrorDialogService, type ErrorDialogServiceApi } from './error-dialog-service';
import { failureText } from './error-utils';
import { invokeShowApp } from './host-bridge';
import { storeNotices, type StoreNotice, type StoreNotices } from './store-notices';

export interface StoreNoticeDialogOptions {
  notices?: StoreNotices;
  dialogs?: Pick<ErrorDialogServiceApi, 'showError' | 'showWarning'>;
  /** Brings the window up first: a dialog must not appear without it. */
  showWindow?: () => Promise<void>;
  /** The translation key that names each record to the user; the record's key otherwise. */
  recordNames?: Readonly<Record<string, string>>;
}

function paragraph(notice: StoreNotice, recordName: (record: string) => string): string {
  switch (notice.kind) {
    case 'unreadable-file':
      return notice.copy === null
        ? t('storage.unreadableFileInPlace', { reason: notice.reason })
        : t('storage.unreadableFile', { reason: notice.reason, copy: notice.copy });
    case 'unreadable-record':
      return t('storage.unreadableRecord', { record: recordName(notice.record), copy: notice.copy });
    case 'local-copy-kept':
      return t('storage.localCopyKept', { record: recordName(notice.record), copy: notice.copy });
    case 'write-failed':
      return t('storage.saveFailed', { record: recordName(notice.record), reason: notice.reason });
    case 'history-lost':
      return t('storage.historyLost');
  }
}

function title(batch: readonly StoreNotice[]): { key: string; error: boolean } {
  if (batch.some((notice) => notice.kind === 'write-failed')) return { key: 'storage.saveFailedTitle', error: true };
  if (batch.every((notice) => notice.kind === 'history-lost')) return { key: 'storage.historyLostTitle', error: false };
  return { key: 'storage.unreadableTitle', error: false };
}

/** Starts showing the notices; answers the function that stops. */
export function startStoreNoticeDialog(options: StoreNoticeDialogOptions = {}): () => void {
  const dialogs = options.dialogs ?? ErrorDialogService;
  const showWindow = options.showWindow ?? invokeShowApp;
  const names = options.recordNames ?? {};
  const recordName = (record: string) => (Object.hasOwn(names, record) ? t(names[record]!) : record);
  const waiting: StoreNotice[] = [];
  let showing = false;
  let stopped = false;

  async function showWaiting(): Promise<void> {
    showing = true;
    try {
      while (waiting.length > 0 && !stopped) {
        const batch = waiting.splice(0);
        const { key, error } = title(batch);
        const message = batch.map((notice) => paragraph(notice, recordName)).join('\n\n');
        try {
          await showWindow();
          if (error) await dialogs.showError(t(key), message);
          else await dialogs.showWarning(t(key), message);
        } catch (error) {
          logger.error(`[STORE_NOTICE] Failed to tell the user: ${failureText(error)}`);
        }
      }
    } finally {
      showing = false;
    }
  }

  const unsubscribe = (options.notices ?? storeNotices).subscribe((notice) => {
    waiting.push(notice);
    // After the reports of the same turn, so that they share a dialog.
    if (!showing) queueMicrotask(() => void (showing ? undefined : showWaiting()));
  });

  return () => {
    stopped = true;
    unsubscribe();
  };
}
