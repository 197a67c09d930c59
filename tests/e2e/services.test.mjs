// The platform services as the page reaches them in the running program: the key-value store, the
// dialogs (answered from a dialog script, so no run waits on a modal dialog), file writes after a save
// dialog, the page log, start at login and notifications.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runningProgram, version, waitFor } from './harness.mjs';

describe('platform services in the running program', () => {
  let savedPath;
  const run = runningProgram({
    windowManager: false,
    prepare: (home) => {
      savedPath = join(home.root, 'saved image.png');
      const script = join(home.root, 'dialogs.json');
      writeFileSync(script, JSON.stringify({ ask: [true, false], save: [savedPath] }));
      return { QUILLBOX_DIALOG_SCRIPT: script };
    },
  });

  it('stores a key, saves, and the file holds it pretty-printed', async () => {
    const loaded = await run.page.invoke('plugin:store|load', { path: 'services-e2e.json' });
    assert.equal(loaded.ok, true, loaded.error);
    const rid = loaded.value;
    assert.deepEqual(await run.page.invoke('plugin:store|set', { rid, key: 'greeting', value: 'hello' }), { ok: true, value: null });
    assert.deepEqual(await run.page.invoke('plugin:store|save', { rid }), { ok: true, value: null });
    const file = join(run.home.dataDir, 'services-e2e.json');
    assert.equal(readFileSync(file, 'utf8'), '{\n  "greeting": "hello"\n}\n');
    assert.deepEqual(await run.page.invoke('plugin:store|get', { rid, key: 'greeting' }), { ok: true, value: ['hello', true] });
    assert.deepEqual(await run.page.invoke('plugin:store|load', { path: 'services-e2e.json' }), { ok: true, value: rid });
  });

  it('keeps a long text sent in pieces as it keeps one sent as JSON', async () => {
    // Quotes, a line break, a backslash and characters of two to four bytes, past a megabyte.
    const text = '{"entries":["say \\"hi\\"\\n\\\\ ", "é€😀"]}\n'.repeat(60000);
    const kept = await run.page.executeAsync(
      `const [text, done] = arguments;
       const host = window.__QUILLBOX_HOST__;
       const bytes = new TextEncoder().encode(text);
       const half = bytes.indexOf(0x0a, bytes.length >> 1) + 1;
       host.invoke('plugin:store|load', { path: 'raw-e2e.json' })
         .then((rid) => host.invoke('append_text_piece', bytes.subarray(0, half))
           .then((piece) => host.invoke('append_text_piece', bytes.subarray(half), { headers: { rid: String(piece) } }))
           .then((piece) => host.invoke('plugin:store|set', { rid, key: 'long record', text: piece }))
           .then(() => host.invoke('plugin:store|save', { rid }))
           .then(() => host.invoke('plugin:store|get', { rid, key: 'long record' })))
         .then(([value, exists]) => done({ same: exists && value === text, length: value.length }),
               (error) => done({ error: String(error) }));`,
      [text],
    );
    assert.deepEqual(kept, { same: true, length: text.length });
    const stored = JSON.parse(readFileSync(join(run.home.dataDir, 'raw-e2e.json'), 'utf8'));
    assert.equal(stored['long record'], text);
  });

  it('refuses a store file it cannot read and leaves it as it is', async () => {
    const file = join(run.home.dataDir, 'broken-e2e.json');
    writeFileSync(file, '{"half":');
    const answer = await run.page.invoke('plugin:store|load', { path: 'broken-e2e.json' });
    assert.equal(answer.ok, false);
    assert.match(answer.error, /^Failed to load store broken-e2e\.json: Store file .*broken-e2e\.json cannot be read/);
    assert.equal(readFileSync(file, 'utf8'), '{"half":');
  });

  it("turns the page's alert into the message dialog", async () => {
    await run.page.execute('alert("x");');
    await waitFor(
      () => run.program.log().includes('[DIALOG] Scripted message dialog: {"kind":"info","message":"x","title":"Quillbox"}'),
      { what: 'the message dialog in the log' },
    );
  });

  it('answers questions from the script, and confirm is not granted', async () => {
    const question = { message: 'Sign out?', title: 'Confirm', kind: 'warning' };
    assert.deepEqual(await run.page.invoke('plugin:dialog|ask', question), { ok: true, value: true });
    assert.deepEqual(await run.page.invoke('plugin:dialog|ask', question), { ok: true, value: false });
    assert.equal(await run.page.execute('return window.confirm("Delete everything?");'), false);
    assert.deepEqual(await run.page.invoke('plugin:dialog|confirm', { message: 'Delete everything?' }), {
      ok: false,
      error: 'Command plugin:dialog|confirm not allowed by ACL',
    });
  });

  it('writes the bytes to the path a save dialog chose, and nowhere else', async () => {
    const written = await run.page.executeAsync(
      `const done = arguments[arguments.length - 1];
       const host = window.__QUILLBOX_HOST__;
       const write = (path) => host.invoke('plugin:fs|write_file', new Uint8Array([137, 80, 78, 71, 0, 255]),
                                           { headers: { path: encodeURIComponent(path) } });
       host.invoke('plugin:dialog|save', { options: { defaultPath: 'clipboard.png',
                                                       filters: [{ name: 'PNG Image', extensions: ['png'] }] } })
         .then((path) => write(path).then(() => write(path + '.other').then(
             () => done({ path, other: 'written' }), (error) => done({ path, other: String(error) }))))
         .catch((error) => done({ error: String(error) }));`,
    );
    assert.equal(written.path, savedPath);
    assert.deepEqual([...readFileSync(savedPath)], [137, 80, 78, 71, 0, 255]);
    assert.equal(written.other, `forbidden path: ${savedPath}.other`);
    assert.equal(existsSync(`${savedPath}.other`), false);
  });

  it("writes the page's log lines under the webview target, as data", async () => {
    const text = 'e2e line {} %s';
    assert.deepEqual(await run.page.invoke('plugin:log|log', { level: 4, message: text }), { ok: true, value: null });
    await waitFor(() => run.program.log().includes(`[WARN][webview] ${text}`), { what: 'the page log line' });
  });

  it('enables and disables start at login as an XDG autostart entry', async () => {
    const entry = join(run.home.XDG_CONFIG_HOME, 'autostart', 'com.quillbox.clipboardapp.desktop');
    assert.deepEqual(await run.page.invoke('plugin:autostart|enable'), { ok: true, value: null });
    assert.match(readFileSync(entry, 'utf8'), /^Exec=\S*quillbox$/m);
    assert.deepEqual(await run.page.invoke('plugin:autostart|is_enabled'), { ok: true, value: true });
    assert.deepEqual(await run.page.invoke('plugin:autostart|disable'), { ok: true, value: null });
    assert.equal(existsSync(entry), false);
  });

  it('sends notifications through the page script; without a notification daemon that is an error', async () => {
    const permission = await run.page.executeAsync(
      `const done = arguments[arguments.length - 1];
       Notification.requestPermission().then(done, (e) => done('failed: ' + e));`,
    );
    assert.equal(permission, 'granted');
    assert.equal(await run.page.execute('return Notification.permission;'), 'granted');
    const sent = await run.page.invoke('plugin:notification|notify', { options: { title: 'Quillbox', body: 'e2e' } });
    if (!sent.ok) assert.match(sent.error, /^Failed to show notification: /);
    // The program is still there and answering.
    assert.deepEqual(await run.page.invoke('plugin:app|version'), { ok: true, value: version });
  });
});
