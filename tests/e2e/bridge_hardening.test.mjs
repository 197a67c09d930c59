import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { runningProgram, waitFor } from './harness.mjs';

describe('a refused call in the running page', () => {
  const run = runningProgram({ windowManager: false });

  it('is answered with its error and the calls after it go on', async () => {
    const results = await run.page.executeAsync(`
      const done = arguments[arguments.length - 1];
      const host = window.__QUILLBOX_HOST__;
      const cycle = {};
      cycle.self = cycle;
      const bad = [
        ['null arguments', () => host.invoke('check_accessibility_permissions', null)],
        ['a BigInt', () => host.invoke('check_accessibility_permissions', { n: 10n })],
        ['a cycle', () => host.invoke('check_accessibility_permissions', cycle)],
        ['a lone surrogate in the name', () => host.invoke('check\\uD800', {})],
        ['a header value outside Latin-1', () => host.invoke('automation_echo', new Uint8Array(1), { headers: { path: '\\u0100' } })],
        ['nesting past the limit', () => host.invoke('check_accessibility_permissions', JSON.parse('{"a":' + '['.repeat(600) + ']'.repeat(600) + '}'))],
      ];
      // A call that never answers would stall everything after it: give each a deadline.
      const settle = (promise) => Promise.race([
        promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: typeof error === 'string' ? error : 'not a string: ' + error })),
        new Promise((resolve) => setTimeout(() => resolve({ stalled: true }), 5000)),
      ]);
      (async () => {
        const out = [];
        for (const [what, call] of bad) {
          // Sent together, without waiting: the good call is numbered right after the bad one.
          const [refused, next] = await Promise.all([settle(call()), settle(host.invoke('check_accessibility_permissions'))]);
          out.push({ what, refused, next });
        }
        return out;
      })().then(done, (e) => done(String(e)));`);
    assert.ok(Array.isArray(results), String(results));
    for (const { what, refused, next } of results) {
      assert.equal(refused.ok, false, `${what}: ${JSON.stringify(refused)}`);
      assert.equal(typeof refused.error, 'string', what);
      assert.ok(!refused.error.startsWith('not a string'), `${what}: ${refused.error}`);
      assert.deepEqual(next, { ok: true, value: null }, what);
    }
    const byName = Object.fromEntries(results.map((r) => [r.what, r.refused.error]));
    assert.equal(byName['null arguments'], 'invalid args for command `check_accessibility_permissions`: not a JSON object');
    assert.equal(byName['nesting past the limit'], 'invalid args for command `check_accessibility_permissions`: nested deeper than 512 levels');
    assert.match(byName['a BigInt'], /^invalid args for command `check_accessibility_permissions`: /);
    assert.match(byName['a lone surrogate in the name'], /^Command check.* cannot be sent: /);
  });

  it('refuses a platform name holding NUL as not granted', async () => {
    assert.deepEqual(await run.page.invoke('plugin:store|load\u0000', { path: 'app-store.json' }), {
      ok: false,
      error: 'Command plugin:store|load\u0000 not allowed by ACL',
    });
  });
});

describe('markup naming the bridge', () => {
  const run = runningProgram({ windowManager: false });

  it('runs no command, and neither does a call without the page headers', async () => {
    const result = await run.page.executeAsync(`
      const done = arguments[arguments.length - 1];
      const host = window.__QUILLBOX_HOST__;
      let cleared = 0;
      host.listen('tray-clear-history', () => { cleared++; }).then(async () => {
        const address = (name) => 'ipc://localhost/' + encodeURIComponent(name);
        const link = document.createElement('link');
        link.rel = 'stylesheet';
        link.href = address('tray_clear_history');
        document.head.appendChild(link);
        for (const tag of ['audio', 'video', 'img']) {
          const element = document.createElement(tag);
          element.src = address(tag === 'img' ? 'plugin:autostart|enable' : 'tray_clear_history');
          document.body.appendChild(element);
          if (element.load) element.load();
        }
        // The page may fetch, but a request without the page's own headers is refused by the host.
        const plain = await Promise.all([
          fetch(address('tray_clear_history')).then((r) => r.status, (e) => String(e)),
          fetch(address('tray_clear_history'), { method: 'POST', body: '{}' }).then((r) => r.status, (e) => String(e)),
        ]);
        await new Promise((r) => setTimeout(r, 1500));
        // The page's own call still works: the event arrives once.
        await host.invoke('tray_clear_history');
        await new Promise((r) => setTimeout(r, 300));
        done({ cleared, plain });
      }).catch((e) => done(String(e)));`);
    assert.deepEqual(result, { cleared: 1, plain: [400, 400] });
    const autostart = join(run.home.XDG_CONFIG_HOME, 'autostart', 'com.quillbox.clipboardapp.desktop');
    assert.equal(existsSync(autostart), false);
  });
});

describe('large answers', () => {
  const run = runningProgram({ windowManager: false });

  it('come through the script-message road whole, in call order, with errors as texts', async () => {
    const result = await run.page.executeAsync(`
      const done = arguments[arguments.length - 1];
      const host = window.__QUILLBOX_HOST__;
      const big = Array.from({ length: 300000 }, (_, i) => String.fromCharCode(32 + (i % 90))).join('') + 'é✓😀';
      (async () => {
        const rid = await host.invoke('plugin:store|load', { path: 'large.json' });
        await host.invoke('plugin:store|set', { rid, key: 'big', value: big });
        await host.invoke('plugin:store|set', { rid, key: 'small', value: 's' });
        // Sent together: a large answer, a small one and raw bytes; then a write the reads must not see.
        const reads = Promise.all([
          host.invoke('plugin:store|get', { rid, key: 'big' }),
          host.invoke('plugin:store|get', { rid, key: 'small' }),
          host.invoke('automation_echo', new Uint8Array([0, 255, 7])),
        ]);
        const overwrite = host.invoke('plugin:store|set', { rid, key: 'big', value: 'later' });
        const [[value, exists], [small], bytes] = await reads;
        await overwrite;
        const [after] = await host.invoke('plugin:store|get', { rid, key: 'big' });
        let error;
        try {
          await host.invoke('plugin:store|get', { rid: 999999, key: 'big' });
        } catch (e) {
          error = e;
        }
        return { same: value === big, exists, small, bytes: Array.from(new Uint8Array(bytes)), after, error };
      })().then(done, (e) => done(String(e)));`);
    assert.deepEqual(result, {
      same: true,
      exists: true,
      small: 's',
      bytes: [0, 255, 7],
      after: 'later',
      error: 'resource id 999999 is invalid',
    });
  });
});

describe('a call under another page id', () => {
  const run = runningProgram({ windowManager: false });
  const REFUSED = "Refused: not a call of the application's page";

  // Page code fetches the bridge as the page's script would, under an id of its own, then the page's
  // own calls must still answer; nor can page code learn the page's id.
  const probe = `
    const done = arguments[arguments.length - 1];
    const host = window.__QUILLBOX_HOST__;
    const settle = (promise) => Promise.race([
      promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error?.message ?? error) })),
      new Promise((resolve) => setTimeout(() => resolve({ stalled: true }), 5000)),
    ]);
    (async () => {
      const foreign = await Promise.all([0, 1].map((seq) => fetch('ipc://localhost/check_accessibility_permissions', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Quillbox-Page': 'another-instance', 'X-Quillbox-Seq': String(seq) },
        body: '{}',
      }).then(async (response) => ({ status: response.status, body: await response.text() }), (error) => String(error))));
      const after = await Promise.all([1, 2, 3].map(() => settle(host.invoke('check_accessibility_permissions'))));
      const asked = await settle(window.webkit.messageHandlers.quillboxPage.postMessage(''));
      return { foreign, after, asked };
    })().then(done, (e) => done(String(e)));`;

  it("is refused, and the page's own calls go on, before and after a reload", async () => {
    const expected = {
      foreign: [0, 1].map(() => ({ status: 400, body: JSON.stringify(REFUSED) })),
      after: [1, 2, 3].map(() => ({ ok: true, value: null })),
      asked: { ok: false, error: 'no page id' },
    };
    assert.deepEqual(await run.page.executeAsync(probe), expected);

    // A reload is a new document: a new id, issued to its own script alone.
    await run.page.execute('window.beforeReload = true; location.reload();');
    await waitFor(async () => !(await run.page.execute('return window.beforeReload === true;')) &&
      (await run.page.invoke('check_accessibility_permissions')).ok === true, {
      what: 'the reloaded page to reach the host',
      timeoutMs: 20000,
      explain: run.program.log,
    });
    assert.deepEqual(await run.page.executeAsync(probe), expected);
  });
});
