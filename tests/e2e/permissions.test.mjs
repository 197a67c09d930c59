import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, makeHome, startDisplay } from './harness.mjs';

describe('the permission check in the running program', () => {
  let display, home, program, page;
  before(async () => {
    display = await startDisplay({ windowManager: false });
    home = makeHome();
    program = await launch({ display, home });
    page = program.session;
  });
  after(async () => {
    await program?.stop();
    await display?.stop();
    home?.remove();
  });

  it('refuses a command that is not granted with the refusal text', async () => {
    assert.deepEqual(await page.invoke('plugin:window|set_title', { title: 'changed' }), {
      ok: false,
      error: 'Command plugin:window|set_title not allowed by ACL',
    });
    assert.deepEqual(await page.invoke('plugin:store'), {
      ok: false,
      error: 'Command plugin:store not allowed by ACL',
    });
  });

  it('lets a granted command reach its service', async () => {
    assert.deepEqual(await page.invoke('plugin:os|platform'), { ok: true, value: 'linux' });
  });
});
