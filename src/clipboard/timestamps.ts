// Entry timestamps: unique and strictly increasing within the process, and always above every
// timestamp already in the history, also one stamped by a clock that ran ahead.

/** Gives the next timestamp; `largestInList` is the largest timestamp in the history, 0 when empty. */
export type TimestampGenerator = (largestInList: number) => number;

export function createTimestampGenerator(clock: () => number = () => Date.now()): TimestampGenerator {
  let last = 0;
  return (largestInList) => {
    if (largestInList > last) last = largestInList;
    const now = clock();
    last = now > last ? now : last + 1;
    return last;
  };
}

/** The one generator the page's history uses. */
export const generateUniqueTimestamp: TimestampGenerator = createTimestampGenerator();
