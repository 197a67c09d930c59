// The page's one way of doing long work without freezing it: work for at most a slice of time, then
// give the page a turn (its timers, events, bridge answers and drawing), then go on.

/** The longest stretch long work keeps the page busy before it gives the page a turn. */
export const SLICE_MS = 30;

export interface TimeSlicerOptions {
  /** The slice's length in milliseconds, `SLICE_MS` unless given. */
  sliceMs?: number;
  /** The clock, `performance.now` unless a test gives its own. */
  clock?: () => number;
}

export interface TimeSlicer {
  /** Whether the running slice has used its time. */
  due(): boolean;
  /** Gives the page a turn, then starts a new slice. */
  yield(): Promise<void>;
  /** Gives the page a turn when the slice has used its time; answers whether it did. */
  pause(): Promise<boolean>;
  /** Starts a new slice now, as after a wait that was itself a turn. */
  restart(): void;
}

/** Answers after the page had one turn: the timers and events that were waiting run first. */
export function nextTurn(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

export function createTimeSlicer(options: TimeSlicerOptions = {}): TimeSlicer {
  const sliceMs = options.sliceMs ?? SLICE_MS;
  const clock = options.clock ?? (() => performance.now());
  let started = clock();
  const slicer: TimeSlicer = {
    due: () => clock() - started > sliceMs,
    async yield() {
      await nextTurn();
      started = clock();
    },
    async pause() {
      if (!slicer.due()) return false;
      await slicer.yield();
      return true;
    },
    restart() {
      started = clock();
    },
  };
  return slicer;
}

export interface SlicedOptions extends TimeSlicerOptions {
  /** Asked after each turn: false ends the work there (its owner stopped or started afresh). */
  proceed?: () => boolean;
}

/**
 * Calls `step` for each item in order, giving the page a turn whenever a slice is used up. Answers
 * false when `proceed` ended the work early, true when every item was taken.
 */
export async function forEachSliced<T>(items: Iterable<T>, step: (item: T) => void, options: SlicedOptions = {}): Promise<boolean> {
  const slicer = createTimeSlicer(options);
  for (const item of items) {
    step(item);
    if ((await slicer.pause()) && options.proceed && !options.proceed()) return false;
  }
  return true;
}

export interface PiecesOptions extends SlicedOptions {
  /** Items in the first piece, before any piece has been timed. */
  firstPiece: number;
  /** The fewest items in a later piece, however long the last one took. */
  minPiece?: number;
}

/**
 * Hands `apply` the items in pieces, a turn between pieces. Each piece after the first is sized from
 * the last one's time so that it takes about a slice: work whose cost per item changes as it goes
 * (a list that grows with each piece) stays near the slice. Answers as `forEachSliced`.
 */
export async function forEachPiece<T>(
  items: readonly T[],
  apply: (piece: readonly T[]) => void,
  options: PiecesOptions,
): Promise<boolean> {
  const sliceMs = options.sliceMs ?? SLICE_MS;
  const clock = options.clock ?? (() => performance.now());
  const minPiece = Math.max(1, options.minPiece ?? 1);
  let size = Math.max(1, options.firstPiece);
  for (let at = 0; at < items.length; ) {
    const started = clock();
    apply(items.slice(at, at + size));
    at += size;
    // A piece too quick to time is taken as a millisecond, so the next grows by a bounded factor.
    const took = Math.max(clock() - started, 1);
    size = Math.max(minPiece, Math.round((size * sliceMs) / took));
    if (at >= items.length) break;
    await nextTurn();
    if (options.proceed && !options.proceed()) return false;
  }
  return true;
}
