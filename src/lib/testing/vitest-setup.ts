// Set up before every page test file. The machine the tests run on is shared and often busy: a first
// import (zod, the page's modules after a reset) or a store's hydration can take seconds there, so a
// wait gets a bound that fits a loaded machine unless the test gives its own, and the test around it
// the time for that wait (the test's time limit is in vite.config.ts).
import { vi } from 'vitest';

/** How long `vi.waitFor` waits when the test names no timeout. */
export const WAIT_FOR_TIMEOUT_MS = 15_000;

const marked = Symbol.for('quillbox.waitForBound');
type Bounded = typeof vi.waitFor & { [marked]?: true };

// The module of vitest is shared by the files a worker runs: wrap it once.
if (!(vi.waitFor as Bounded)[marked]) {
  const waitFor = vi.waitFor.bind(vi);
  const bounded = ((callback, options) =>
    waitFor(callback, typeof options === 'number' ? options : { timeout: WAIT_FOR_TIMEOUT_MS, ...options })) as Bounded;
  bounded[marked] = true;
  vi.waitFor = bounded;
}
