import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { runningProgram } from './harness.mjs';

describe('the command bridge in the running program', () => {
  const run = runningProgram();

  it('answers a host command with null', async () => {
    assert.deepEqual(await run.page.invoke('check_accessibility_permissions'), { ok: true, value: null });
  });

  it('rejects a name outside the table with the bridge text', async () => {
    assert.deepEqual(await run.page.invoke('Check_Accessibility_Permissions'), {
      ok: false,
      error: 'Command Check_Accessibility_Permissions not found',
    });
  });


  it('runs no inline script that the policy does not list', async () => {
    const ran = await run.page.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__inlineRan = false;
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(script);
      setTimeout(() => done(window.__inlineRan), 200);`);
    assert.equal(ran, false);
  });

  it('refuses to take the main frame to another origin', async () => {
    const before = await run.page.url();
    await run.page.execute('window.location.href = "http://127.0.0.1:9/elsewhere";');
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await run.page.url(), before);
    assert.equal(await run.page.execute('return !!window.__QUILLBOX_HOST__;'), true);
  });
});

describe('bytes and events through the bridge', () => {
  const run = runningProgram({ windowManager: false });

  it('carries a few MiB of raw bytes both ways unchanged', async () => {
    const result = await run.page.executeAsync(`
      const done = arguments[arguments.length - 1];
      const bytes = new Uint8Array(3 * 1024 * 1024 + 7);
      for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 2654435761) >>> 24;
      window.__QUILLBOX_HOST__.invoke('automation_echo', bytes).then((answer) => {
        const back = new Uint8Array(answer);
        let same = back.length === bytes.length;
        for (let i = 0; same && i < bytes.length; i++) same = back[i] === bytes[i];
        done({ length: back.length, same });
      }, (e) => done(String(e)));`);
    assert.deepEqual(result, { length: 3 * 1024 * 1024 + 7, same: true });
  });

  it('hands a hostile event payload to the listener as data', async () => {
    const hostile = `</script><script>window.__pwned = 1</script>\u2028"); window.__pwned = 1; ("\\`;
    const result = await run.page.executeAsync(`
      const done = arguments[arguments.length - 1];
      const host = window.__QUILLBOX_HOST__;
      host.listen('hostile-test', (event) => done({ payload: event.payload, pwned: window.__pwned === 1 }))
        .then(() => host.invoke('automation_emit', { event: 'hostile-test', payload: arguments[0] }))
        .catch((e) => done(String(e)));`, [hostile]);
    assert.deepEqual(result, { payload: hostile, pwned: false });
  });

  it('lets calls start in the order the page made them', async () => {
    // The host numbers listeners as it handles the calls: ids in call order prove the order.
    const ids = await run.page.executeAsync(`
      const done = arguments[arguments.length - 1];
      const host = window.__QUILLBOX_HOST__;
      const calls = [];
      for (let i = 0; i < 100; i++) calls.push(host.invoke('plugin:event|listen', { event: 'order-test', handler: i }));
      Promise.all(calls).then(done, (e) => done(String(e)));`);
    assert.ok(Array.isArray(ids), String(ids));
    assert.deepEqual(ids, [...ids].sort((a, b) => a - b));
  });
});
