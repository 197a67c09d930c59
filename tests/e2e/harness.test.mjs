// The harness signals only the processes it started, and only while their numbers still name them:
// a number given to another program after ours ended is left alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { signalOwnProcess, startTimes, track } from './harness.mjs';

const running = (child) => child.exitCode === null && child.signalCode === null;

test('only a started process whose start time still matches is signalled', async (t) => {
  const ours = track(spawn('sleep', ['60'], { stdio: 'ignore' }));
  const stranger = spawn('sleep', ['60'], { stdio: 'ignore' });
  const reused = spawn('sleep', ['60'], { stdio: 'ignore' });
  t.after(() => {
    stranger.kill('SIGKILL');
    reused.kill('SIGKILL');
  });
  // As if an earlier program of ours had had this number and ended: the record names another start.
  startTimes.set(reused.pid, '1');

  assert.deepEqual([stranger, reused, ours].map((child) => signalOwnProcess(child.pid, 'SIGKILL')), [false, false, true]);
  await once(ours, 'exit');
  assert.equal(ours.signalCode, 'SIGKILL');
  assert.ok(running(stranger) && running(reused));
});
