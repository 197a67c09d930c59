// What the user must be told about the stores: a store file or a record that could not be read (and
// where its copy is), a write that failed, and a history lost with the page process that held it. The storage reports them as they happen, from the
// first load on; the page's dialog shows them once it is up. Each is told once: an unreadable file or
// record once a run, a failed write once until a write succeeds again.
import { failureText } from './error-utils';

export type StoreNotice =
  /** `copy`: where the file was set aside, or null when it stays in its place unread. */
  | { kind: 'unreadable-file'; file: string; copy: string | null; reason: string }
  /** A record of the store file that could not be read, kept under `copy` in the same file. */
  | { kind: 'unreadable-record'; record: string; copy: string }
  /** A record an earlier build left in the web view's local storage, now kept under `copy` in the file. */
  | { kind: 'local-copy-kept'; record: string; copy: string }
  | { kind: 'write-failed'; record: string; reason: string }
  /** The page process ended under the page, which was loaded again: the unpinned history was lost. */
  | { kind: 'history-lost' };

export type StoreNoticeListener = (notice: StoreNotice) => void;

export interface StoreNotices {
  unreadableFile(file: string, copy: string | null, error: unknown): void;
  recordKeptAside(record: string, copy: string): void;
  localCopyKept(record: string, copy: string): void;
  writeFailed(record: string, error: unknown): void;
  writeSucceeded(): void;
  historyLost(): void;
  /** The listener hears what was reported before it came, then each new notice. */
  subscribe(listener: StoreNoticeListener): () => void;
}

export function createStoreNotices(): StoreNotices {
  const told = new Set<string>();
  let writeFailing = false;
  const waiting: StoreNotice[] = [];
  const listeners = new Set<StoreNoticeListener>();

  function tell(notice: StoreNotice): void {
    if (listeners.size === 0) {
      waiting.push(notice);
      return;
    }
    for (const listener of [...listeners]) listener(notice);
  }

  function once(key: string, notice: StoreNotice): void {
    if (told.has(key)) return;
    told.add(key);
    tell(notice);
  }

  return {
    unreadableFile(file, copy, error) {
      once(`file:${file}`, { kind: 'unreadable-file', file, copy, reason: failureText(error) });
    },
    recordKeptAside(record, copy) {
      once(`record:${record}`, { kind: 'unreadable-record', record, copy });
    },
    localCopyKept(record, copy) {
      once(`local:${record}`, { kind: 'local-copy-kept', record, copy });
    },
    writeFailed(record, error) {
      if (writeFailing) return;
      writeFailing = true;
      tell({ kind: 'write-failed', record, reason: failureText(error) });
    },
    writeSucceeded() {
      writeFailing = false;
    },
    historyLost() {
      once('history-lost', { kind: 'history-lost' });
    },
    subscribe(listener) {
      listeners.add(listener);
      for (const notice of waiting.splice(0)) listener(notice);
      return () => listeners.delete(listener);
    },
  };
}

/** The page's one channel, fed by `hostStorage`. */
export const storeNotices: StoreNotices = createStoreNotices();
