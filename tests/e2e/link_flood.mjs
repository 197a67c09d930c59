// A flood of forged sign-in links: `count` second starts of the program, `parallel` at a time, each
// handing the running program one `quillbox://auth/callback` link with tokens and a state of its own.
// Shared by the end-to-end tests (signin.test.mjs) and the benchmark (tests/bench/link-flood.mjs).
import { randomUUID } from 'node:crypto';
import { startPlain } from './harness.mjs';

/** The sign-in callback link the website sends back, for a session's tokens and a sign-in's state. */
export function callbackLink({ access_token, refresh_token }, state) {
  return `quillbox://auth/callback#${new URLSearchParams({ access_token, refresh_token, token_type: 'bearer', state })}`;
}

export function forgedLink(i) {
  return callbackLink({ access_token: `forged-access-${i}`, refresh_token: `forged-refresh-${i}` }, randomUUID());
}

// What a start that the running program refused says where it was started.
const REFUSED = /^Quillbox is running and refused this start: /m;

/**
 * Starts the flood and answers at once: `done` resolves with the ends that were neither a hand-over
 * (exit code 0) nor a refusal the program explained (exit code 1 and its message), as
 * "code/signal: stderr"; `started()` tells how many starts have been made so far, `refused()` how many
 * were refused.
 */
export function floodLinks({ display, home, env = {}, count, parallel = 16 }) {
  let next = 0;
  let refused = 0;
  const failures = [];
  async function worker() {
    while (next < count) {
      const i = next++;
      const second = startPlain({ display, home, env, args: [forgedLink(i)] });
      const { code, signal } = await second.closed;
      if (code === 1 && REFUSED.test(second.stderr())) refused += 1;
      else if (code !== 0) failures.push(`${code}/${signal}: ${second.stderr().slice(0, 300)}`);
    }
  }
  const done = Promise.all(Array.from({ length: parallel }, worker)).then(() => failures);
  return { done, started: () => next, refused: () => refused };
}
