// The clipboard watcher and the clipboard service in the running program, against the X server's
// CLIPBOARD selection as other programs (xclip) see it.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { runningProgram, visibleQuillbox, waitFor, x } from './harness.mjs';
import { copyToClipboard, encodePng, entryIdWithText } from './support.mjs';

const DEFAULT_INTERVAL_MS = 2000;

// A PNG file of 8-bit RGBA (colour type 6) or RGB (colour type 2) pixels, rows from the top.
function png(width, height, pixels, channels = 4) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    rows.push(Buffer.from([0]), Buffer.from(pixels.subarray(y * width * channels, (y + 1) * width * channels)));
  }
  return encodePng(width, height, Buffer.concat(rows), channels === 4 ? 6 : 2);
}

// Pixels that tell straight from premultiplied alpha and keep every channel apart.
function testPixels(width, height, channels = 4) {
  const pixels = new Uint8Array(width * height * channels);
  for (let i = 0; i < width * height; i++) {
    pixels[i * channels] = (i * 37) & 0xff;
    pixels[i * channels + 1] = (i * 91 + 13) & 0xff;
    pixels[i * channels + 2] = 255 - ((i * 7) & 0xff);
    if (channels === 4) pixels[i * channels + 3] = i % 5 === 0 ? 0 : (i * 53) & 0xff;
  }
  return pixels;
}

// What another program reads from the clipboard: {status, bytes}.
function xclipRead(display, target) {
  const args = ['-selection', 'clipboard', '-o', ...(target ? ['-t', target] : [])];
  const result = spawnSync('xclip', args, { env: { ...process.env, DISPLAY: display.display }, timeout: 10000 });
  return { status: result.status, bytes: result.stdout };
}

// Reads the clipboard image through the page's commands, as the capture does: read_image, size, rgba,
// then close. Answers {width, height, rgba: [...]} or {error}.
function readImageInPage(page) {
  return page.executeAsync(`
    const done = arguments[arguments.length - 1];
    const host = window.__QUILLBOX_HOST__;
    (async () => {
      const rid = await host.invoke('plugin:clipboard-manager|read_image');
      try {
        const size = await host.invoke('plugin:image|size', { rid });
        const rgba = new Uint8Array(await host.invoke('plugin:image|rgba', { rid }));
        return { ...size, rgba: Array.from(rgba) };
      } finally {
        await host.invoke('plugin:resources|close', { rid });
      }
    })().then(done, (error) => done({ error: String(error) }));`);
}

describe('the clipboard in the running program', () => {
  const run = runningProgram({ windowManager: false });
  before(async () => {
    await run.page.setTimeouts({ script: 30000 });
    await run.page.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__clipboardEvents = [];
      window.__QUILLBOX_HOST__.listen('clipboard-changed', (e) => window.__clipboardEvents.push({ at: Date.now(), payload: e.payload }))
        .then(() => done(true));`);
  });

  const events = () => run.page.execute('return window.__clipboardEvents;');

  it('tells the page of a text that another program copies within one interval', async () => {
    const seen = (await events()).length;
    const copiedAt = Date.now();
    copyToClipboard(run.display, 'copied by another program');
    const fired = await waitFor(async () => (await events()).slice(seen)[0], {
      timeoutMs: DEFAULT_INTERVAL_MS * 3,
      intervalMs: 50,
      what: 'clipboard-changed',
    });
    assert.equal(typeof fired.payload.sighting, 'number');
    // One interval, plus the reads and the trip to the run.page.
    assert.ok(fired.at - copiedAt <= DEFAULT_INTERVAL_MS + 500, `event after ${fired.at - copiedAt} ms`);
    assert.deepEqual(await run.page.invoke('plugin:clipboard-manager|read_text'), {
      ok: true,
      value: 'copied by another program',
    });
    // A new text of the same length is a change too, and is read anew.
    const before = (await events()).length;
    copyToClipboard(run.display, 'copied by another progrAm');
    await waitFor(async () => (await events()).length > before, { timeoutMs: DEFAULT_INTERVAL_MS * 3, what: 'a second event' });
    assert.deepEqual(await run.page.invoke('plugin:clipboard-manager|read_text'), {
      ok: true,
      value: 'copied by another progrAm',
    });
    // The page's capture has taken what the watcher read at the first report: once its entry is drawn.
    await waitFor(async () => (await entryIdWithText(run.page, 'copied by another program')) !== null, {
      timeoutMs: 30000, what: "the page's entry of the first copy",
    });
    assert.deepEqual(await run.page.invoke('read_clipboard_text', { sighting: fired.payload.sighting }), {
      ok: false, error: "The watcher's read of that change is no longer kept",
    });
  });

  it('reads back through read_image and plugin:image|rgba the pixels of a PNG written with write_image', async () => {
    const [width, height] = [37, 23];
    const pixels = testPixels(width, height);
    const file = png(width, height, pixels);
    const written = await run.page.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__QUILLBOX_HOST__.invoke('plugin:clipboard-manager|write_image', new Uint8Array(arguments[0]))
         .then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, error: String(e) }));`,
      [Array.from(file)],
    );
    assert.deepEqual(written, { ok: true, value: null });
    const image = await readImageInPage(run.page);
    assert.equal(image.error, undefined);
    assert.equal(image.width, width);
    assert.equal(image.height, height);
    assert.deepEqual(image.rgba, Array.from(pixels));
    // Other programs are offered the image in every format, the PNG as it was written.
    const targets = xclipRead(run.display, 'TARGETS').bytes.toString('utf8').split('\n');
    for (const target of ['image/png', 'image/bmp']) assert.ok(targets.includes(target), targets.join(' '));
    assert.ok(xclipRead(run.display, 'image/png').bytes.equals(file));
    assert.equal((await run.page.invoke('plugin:clipboard-manager|read_text')).error, 'The clipboard holds no text');
  });

  it('reads an image that another program offers, adding full alpha to one without it', async () => {
    const [width, height] = [19, 11];
    const rgb = testPixels(width, height, 3);
    copyToClipboard(run.display, png(width, height, rgb, 3), ['-t', 'image/png']);
    await waitFor(() => xclipRead(run.display, 'TARGETS').bytes.toString().includes('image/png'), { what: 'xclip' });
    const image = await waitFor(async () => {
      const read = await readImageInPage(run.page);
      return read.width === width ? read : null;
    }, { what: 'the new image' });
    const expected = [];
    for (let i = 0; i < width * height; i++) expected.push(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], 255);
    assert.equal(image.height, height);
    assert.deepEqual(image.rgba, expected);
  });

  it('writes a text that other programs read, and clear leaves the clipboard without an owner', async () => {
    assert.deepEqual(await run.page.invoke('plugin:clipboard-manager|write_text', { text: 'from Quillbox \u20ac' }), {
      ok: true,
      value: null,
    });
    assert.equal(xclipRead(run.display).bytes.toString('utf8'), 'from Quillbox \u20ac');
    assert.deepEqual(await run.page.invoke('plugin:clipboard-manager|read_text'), { ok: true, value: 'from Quillbox \u20ac' });
    assert.equal((await run.page.invoke('plugin:clipboard-manager|read_image')).error, 'The clipboard holds no image');

    assert.deepEqual(await run.page.invoke('plugin:clipboard-manager|clear'), { ok: true, value: null });
    assert.notEqual(xclipRead(run.display).status, 0);
    assert.equal((await run.page.invoke('plugin:clipboard-manager|read_text')).error, 'The clipboard holds no text');

    // Also when another program owned it.
    copyToClipboard(run.display, 'owned elsewhere');
    await waitFor(() => xclipRead(run.display).bytes.toString() === 'owned elsewhere', { what: 'xclip' });
    assert.deepEqual(await run.page.invoke('plugin:clipboard-manager|clear'), { ok: true, value: null });
    await waitFor(() => xclipRead(run.display).status !== 0, { what: 'an empty clipboard' });
  });
});

describe('a copy made inside the program itself', () => {
  const run = runningProgram();

  it('replaces what the service knew it had written', async () => {
    assert.deepEqual(await run.page.invoke('plugin:clipboard-manager|write_text', { text: 'ours' }), { ok: true, value: null });
    assert.deepEqual(await run.page.invoke('plugin:clipboard-manager|read_text'), { ok: true, value: 'ours' });
    // The web view copies from a text field of the page (Ctrl+C), in this very process.
    await run.page.execute(`const field = document.createElement('textarea');
      field.value = 'copied in the web view';
      document.body.appendChild(field);
      field.focus();
      field.select();`);
    const window = visibleQuillbox(run.display);
    x(run.display, 'xdotool', ['windowactivate', '--sync', window, 'key', 'ctrl+c']);
    await waitFor(() => xclipRead(run.display).bytes.toString('utf8') === 'copied in the web view', { what: 'the copy' });
    assert.deepEqual(await run.page.invoke('plugin:clipboard-manager|read_text'), { ok: true, value: 'copied in the web view' });
    // And again over the web view's own copy, through the same window of this process.
    await run.page.execute(`const field = document.createElement('textarea');
      field.value = 'copied again';
      document.body.appendChild(field);
      field.focus();
      field.select();`);
    x(run.display, 'xdotool', ['windowactivate', '--sync', window, 'key', 'ctrl+c']);
    await waitFor(() => xclipRead(run.display).bytes.toString('utf8') === 'copied again', { what: 'the second copy' });
    await waitFor(async () => (await run.page.invoke('plugin:clipboard-manager|read_text')).value === 'copied again',
      { what: 'the second copy read' });
  });
});
