// The store writes under way or queued, so that the program ends only once they are on disk: at
// quit the host asks (`quit-requested`), the page tells it how much of the writes pending then is
// still to be written (`quit_pending_writes`), again as each of them settles (the host waits as long
// as they make progress), and 0 once all of them have. Writes begun after the request are not waited
// for, but for one that took the place of a write pending then: it carries that write's change.
import { flushLogs, logger } from '../logger';
import { invoke, isHostAvailable, listen } from './bridge';
import { failureText } from './error-utils';

export const QUIT_REQUESTED_EVENT = 'quit-requested';

interface PendingWrite {
  /** The length of the text it writes, in UTF-16 code units (an estimate for a record not yet made). */
  size: number;
  settled: Promise<unknown>;
}

/** A write that will start later, counted as pending until `done`. */
export interface QueuedWrite {
  /**
   * A newer write of the same record took its place: the count goes on, with the newer one's size,
   * so that a quit that waited for the replaced write waits for the one carrying its change.
   */
  resize(size: number): void;
  done(): void;
}

export interface PendingWrites {
  /** Counts the write as pending until it settles; answers it unchanged. */
  track<T>(write: Promise<T>, size: number): Promise<T>;
  /** A write that will start later (a record queued behind another). */
  queued(size: number): QueuedWrite;
  /** The total size of the writes pending now. */
  size(): number;
  /**
   * Settles once the writes pending now have settled, whatever begins later; `onProgress` hears the
   * size of them still pending each time one of them settles and some remain.
   */
  settledNow(onProgress?: (size: number) => void): Promise<void>;
}

export function createPendingWrites(): PendingWrites {
  const pending = new Set<PendingWrite>();

  function add(size: number, settled: Promise<unknown>): PendingWrite {
    const entry: PendingWrite = { size, settled };
    pending.add(entry);
    void settled.then(
      () => pending.delete(entry),
      () => pending.delete(entry),
    );
    return entry;
  }

  return {
    track(write, size) {
      add(size, write);
      return write;
    },
    queued(size) {
      let done!: () => void;
      const entry = add(size, new Promise<void>((resolve) => (done = resolve)));
      return {
        resize: (newer) => void (entry.size = newer),
        done,
      };
    },
    size() {
      let total = 0;
      for (const entry of pending) total += entry.size;
      return total;
    },
    async settledNow(onProgress) {
      let remaining = [...pending];
      await Promise.all(
        remaining.map(async (entry) => {
          await entry.settled.catch(() => undefined);
          remaining = remaining.filter((other) => other !== entry);
          if (remaining.length > 0) onProgress?.(remaining.reduce((total, other) => total + other.size, 0));
        }),
      );
    },
  };
}

/** The page's one record of its pending writes; every store write goes through it. */
export const pendingWrites: PendingWrites = createPendingWrites();

async function tellHost(size: number): Promise<void> {
  try {
    await invoke('quit_pending_writes', { size });
  } catch (error) {
    logger.error(`[QUIT] Failed to tell the host of the pending writes: ${failureText(error)}`);
  }
}

/** Answers the host's quit request: the writes pending at it are finished first. */
export async function finishWritesForQuit(writes: PendingWrites = pendingWrites): Promise<void> {
  const size = writes.size();
  logger.info(`[QUIT] Quit requested: ${size} characters of store writes pending`);
  flushLogs();
  let told: Promise<void> = size > 0 ? tellHost(size) : Promise.resolve();
  // Each answer smaller than the one before: the host sees the writes make progress.
  await writes.settledNow((remaining) => (told = told.then(() => tellHost(remaining))));
  logger.info('[QUIT] Store writes finished');
  flushLogs();
  await told;
  await tellHost(0);
}

/** Listens for the host's quit request; inside the desktop host only. */
export async function listenForQuit(): Promise<void> {
  if (!isHostAvailable()) return;
  await listen(QUIT_REQUESTED_EVENT, () => void finishWritesForQuit());
}
