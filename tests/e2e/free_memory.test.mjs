import { test } from 'node:test';
import assert from 'node:assert/strict';
import { plainProgram, waitFor } from './harness.mjs';
import { copyToClipboard } from './support.mjs';

// "... this process A -> B KiB resident, the page's process C -> D KiB": both processes answered.
const RETURNED = /\[MEMORY\] Free memory given back after the page's calls: this process (\d+) -> (\d+) KiB resident, the page's process (\d+) -> (\d+) KiB$/gm;

test('free memory is given back in both processes once the page is quiet, after start-up and after a capture', async (t) => {
  const { display, program } = await plainProgram(t);
  const returns = () => [...program.log().matchAll(RETURNED)];

  // The extension was found beside the program and answers from the page's process.
  await waitFor(() => returns().length >= 1, {
    timeoutMs: 30000,
    what: "the first return of free memory, the page's process answering",
    explain: () => program.log(),
  });
  assert.doesNotMatch(program.log(), /No page-process extension|did not answer/);

  // A capture is a burst of the page's calls: another return follows once it is over.
  copyToClipboard(display, 'a text copied after start-up');
  await waitFor(() => program.log().includes('[CLIPBOARD_EVENTS] Added clipboard entry'), {
    timeoutMs: 20000,
    what: 'the copied text in the history',
    explain: () => program.log(),
  });
  const beforeCapture = program.log().lastIndexOf('[CLIPBOARD_EVENTS] Added clipboard entry');
  await waitFor(() => returns().some((match) => match.index > beforeCapture), {
    timeoutMs: 30000,
    what: 'a return of free memory after the capture',
    explain: () => program.log(),
  });
  for (const [line, ...sizes] of returns()) {
    assert.ok(sizes.every((kib) => Number(kib) > 0), line);
  }
});
