import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { runningProgram } from './harness.mjs';

describe('the permission check in the running program', () => {
  const run = runningProgram({ windowManager: false });

  it('refuses a command that is not granted with the refusal text', async () => {
    assert.deepEqual(await run.page.invoke('plugin:window|set_title', { title: 'changed' }), {
      ok: false,
      error: 'Command plugin:window|set_title not allowed by ACL',
    });
    assert.deepEqual(await run.page.invoke('plugin:store'), {
      ok: false,
      error: 'Command plugin:store not allowed by ACL',
    });
  });

  it('lets a granted command reach its service', async () => {
    assert.deepEqual(await run.page.invoke('plugin:os|platform'), { ok: true, value: 'linux' });
  });
});
