// The store writes under way or queued, so that the program ends only once they are on disk: at
// quit the host asks (`quit-requested`), the page tells it how much is still to be written
// (`quit_pending_writes`, which sets the host's bound for the wait) and says so again with 0 once
// every write has settled.
import { flushLogs, logger } from '../logger';
import { invoke, isHostAvailable, listen } from './bridge';
import { failureText } from './error-utils';

export const QUIT_REQUESTED_EVENT = 'quit-requested';

interface PendingWrite {
  /** The length of the text it writes, in UTF-16 code units (an estimate for a record not yet made). */
  size: number;
  settled: Promise<unknown>;
}

export interface PendingWrites {
  /** Counts the write as pending until it settles; answers it unchanged. */
  track<T>(write: Promise<T>, size: number): Promise<T>;
  /** A write that will start later (a record queued behind another): pending until `done` is called. */
  queued(size: number): () => void;
  /** The total size of the writes pending now. */
  size(): number;
  /** Settles once no write is pending; `onRound` hears the size of each new round it waits for. */
  settled(onRound?: (size: number) => void): Promise<void>;
}

export function createPendingWrites(): PendingWrites {
  const pending = new Set<PendingWrite>();

  function add(size: number, settled: Promise<unknown>): void {
    const entry: PendingWrite = { size, settled };
    pending.add(entry);
    void settled.then(
      () => pending.delete(entry),
      () => pending.delete(entry),
    );
  }

  return {
    track(write, size) {
      add(size, write);
      return write;
    },
    queued(size) {
      let done!: () => void;
      add(size, new Promise<void>((resolve) => (done = resolve)));
      return done;
    },
    size() {
      let total = 0;
      for (const entry of pending) total += entry.size;
      return total;
    },
    async settled(onRound) {
      // A write that ends may start the next one (a queued record): wait until none is left.
      while (pending.size > 0) {
        const round = [...pending];
        onRound?.(round.reduce((total, entry) => total + entry.size, 0));
        await Promise.allSettled(round.map((entry) => entry.settled));
        // The deletions above run in the settling promises' own reactions: let them happen.
        await Promise.resolve();
      }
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

/** Answers the host's quit request: the writes pending are finished first. */
export async function finishWritesForQuit(writes: PendingWrites = pendingWrites): Promise<void> {
  const size = writes.size();
  logger.info(`[QUIT] Quit requested: ${size} characters of store writes pending`);
  flushLogs();
  let told: Promise<void> = size > 0 ? tellHost(size) : Promise.resolve();
  let first = true;
  await writes.settled((roundSize) => {
    // The first round is the one just told; each later one is new work the host's bound must cover.
    if (!first) told = told.then(() => tellHost(roundSize));
    first = false;
  });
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
