// The clipboard image road in the running program: images another program offers (xclip) that claim
// more pixels than allowed are refused from their header, the program staying small and answering; a
// page read during the watcher's fetch of a large image shares that fetch; the host's conversion of
// an image resource.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { countLines, runningProgram, track, version, waitFor, x } from './harness.mjs';
import { encodePng, processesOfHome } from './support.mjs';

// An 8-bit RGBA PNG of the given rows (each without its filter byte), or of a few zeros only when the
// header claims a size it does not hold.
function png(width, height, rows) {
  const raw = rows ? Buffer.concat(rows.flatMap((row) => [Buffer.from([0]), row])) : Buffer.alloc(64);
  return encodePng(width, height, raw);
}

// A photo-like picture: gradients and noise, so its PNG is several megabytes.
function largePng(width, height) {
  let seed = 99;
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(width * 4);
    for (let x = 0; x < width; x++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      row[x * 4] = (x * 255) / width + (seed >>> 29);
      row[x * 4 + 1] = (y * 255) / height;
      row[x * 4 + 2] = seed >>> 24;
      row[x * 4 + 3] = 255;
    }
    rows.push(row);
  }
  return png(width, height, rows);
}

// Offers the bytes as an image on the clipboard until another owner takes it. `owning` resolves once
// xclip holds the selection (it says so itself: asking it for its formats would wait while it serves
// a large image to someone else).
function offer(display, bytes, type = 'image/png') {
  const child = track(
    spawn('xclip', ['-verbose', '-selection', 'clipboard', '-t', type, '-i'], {
      env: { ...process.env, DISPLAY: display.display },
      stdio: ['pipe', 'pipe', 'pipe'],
    }),
  );
  let said = '';
  child.owning = new Promise((resolve) => {
    const hear = (data) => {
      said += data;
      if (said.includes('Waiting for selection requests')) resolve();
    };
    child.stdout.on('data', hear);
    child.stderr.on('data', hear);
  });
  child.stdin.end(bytes);
  return child;
}

function offersImage(display, type = 'image/png') {
  try {
    return x(display, 'xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o']).includes(type);
  } catch {
    return false;
  }
}

// Peak and current resident memory of the program's own process (not the web view's), in MB.
function programMemory(home) {
  for (const { pid, comm } of processesOfHome(home)) {
    if (comm !== 'quillbox') continue;
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const kb = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))[1]);
      return { peak: kb('VmHWM') / 1024, now: kb('VmRSS') / 1024 };
    } catch {
      // gone meanwhile
    }
  }
  throw new Error('the program is not running');
}

describe('the clipboard image road', () => {
  const run = runningProgram({ windowManager: false });
  before(async () => {
    await waitFor(() => run.program.log().includes('[CLIPBOARD_POLLER] Polling started'), {
      timeoutMs: 20000,
      what: 'the watcher',
    });
    assert.equal((await run.page.invoke('set_polling_interval', { intervalMs: 100 })).ok, true);
  });

  it('refuses images whose header claims too many pixels, and stays small and answering', async () => {
    const before = programMemory(run.home);
    for (const [width, height] of [
      [30000, 30000],
      [65535, 65535],
    ]) {
      const owner = offer(run.display, png(width, height));
      await waitFor(() => offersImage(run.display), { what: 'xclip to own the clipboard' });
      const refusal = `[CLIPBOARD_POLLER] Clipboard image refused: The clipboard image could not be decoded: the image is too large: ${width}x${height} pixels need more than 256000000 bytes`;
      await waitFor(() => run.program.log().includes(refusal), { timeoutMs: 10000, what: `the refusal of ${width}x${height}` });
      const read = await run.page.invoke('plugin:clipboard-manager|read_image');
      assert.equal(read.ok, false);
      assert.match(read.error, new RegExp(`too large: ${width}x${height}`));
      // Several cycles later it is still logged once.
      await new Promise((resolve) => setTimeout(resolve, 600));
      assert.equal(countLines(run.program.log(), refusal), 1);
      owner.kill();
    }
    const after = programMemory(run.home);
    assert.ok(after.peak - before.peak < 100, `peak memory grew from ${before.peak} MB to ${after.peak} MB`);
    assert.deepEqual(await run.page.invoke('plugin:app|version'), { ok: true, value: version });

    // A truncated file is no image either, and text copied next is read as before.
    const whole = png(2, 1, [Buffer.from([1, 2, 3, 255, 4, 5, 6, 255])]);
    const owner = offer(run.display, whole.subarray(0, whole.length - 12));
    await waitFor(() => run.program.log().includes('Clipboard image refused: The clipboard image could not be decoded: the PNG data is truncated'), {
      what: 'the refusal of the truncated file',
    });
    const truncated = await run.page.invoke('plugin:clipboard-manager|read_image');
    assert.equal(truncated.ok, false);
    assert.match(truncated.error, /^The clipboard image could not be decoded: the PNG data is truncated/);
    owner.kill();
    x(run.display, 'xclip', ['-selection', 'clipboard', '-i'], { input: 'after the bombs' });
    await waitFor(async () => (await run.page.invoke('plugin:clipboard-manager|read_text')).value === 'after the bombs', {
      what: 'the text',
    });
  });

  it('refuses such a header in another image format before the pixels are taken', async () => {
    // A BMP header claiming 30000x30000 at 32 bits a pixel, and a few bytes of pixels.
    const bmp = Buffer.alloc(54 + 4096);
    bmp.write('BM', 0, 'latin1');
    bmp.writeUInt32LE(bmp.length, 2);
    bmp.writeUInt32LE(54, 10);
    bmp.writeUInt32LE(40, 14);
    bmp.writeInt32LE(30000, 18);
    bmp.writeInt32LE(30000, 22);
    bmp.writeUInt16LE(1, 26);
    bmp.writeUInt16LE(32, 28);
    const before = programMemory(run.home);
    const refusal = '[CLIPBOARD_POLLER] Clipboard image refused: The clipboard image could not be decoded: the image is too large: 30000x30000 pixels need more than 256000000 bytes';
    const logged = countLines(run.program.log(), refusal);
    const owner = offer(run.display, bmp, 'image/bmp');
    await waitFor(() => offersImage(run.display, 'image/bmp'), { what: 'xclip to own the clipboard' });
    await waitFor(() => countLines(run.program.log(), refusal) === logged + 1, { timeoutMs: 10000, what: 'the refusal' });
    const read = await run.page.invoke('plugin:clipboard-manager|read_image');
    assert.equal(read.ok, false);
    assert.match(read.error, /too large: 30000x30000/);
    const after = programMemory(run.home);
    assert.ok(after.peak - before.peak < 100, `peak memory grew from ${before.peak} MB to ${after.peak} MB`);
    owner.kill();
  });

  it('answers a read during the fetch of a large image with that image', async () => {
    // The watcher's reports, collected as they come (the log file is cut short as it grows).
    const reports = new Set();
    const collect = () => {
      for (const line of run.program.log().split('\n')) {
        const report = line.match(/Poll #\d+ - (Clipboard changed|Clipboard is now empty)/);
        if (report) reports.add(report[0]);
      }
    };
    collect();
    const earlier = new Set(reports);
    const collector = setInterval(collect, 20);
    const owner = offer(run.display, largePng(3840, 2160));
    await owner.owning;
    // Reads spread over the time the watcher (every 100 ms) and the page's capture fetch the image.
    const reads = await run.page.executeAsync(
      `const done = arguments[arguments.length - 1];
       const host = window.__QUILLBOX_HOST__;
       const read = (delay) => new Promise((resolve) => setTimeout(resolve, delay))
         .then(() => host.invoke('plugin:clipboard-manager|read_image'))
         .then(async (rid) => {
           const size = await host.invoke('plugin:image|size', { rid });
           await host.invoke('plugin:resources|close', { rid });
           return size;
         }, (error) => String(error));
       Promise.all([0, 30, 80, 150, 300, 600].map(read)).then(done);`,
    );
    assert.deepEqual(reads, Array(6).fill({ width: 3840, height: 2160 }));
    // The watcher saw the image once, and never an empty clipboard meanwhile. On a busy machine its
    // report can come after the reads: wait for it, then a little longer for a wrong second one.
    const newReports = () => [...reports].filter((report) => !earlier.has(report));
    await waitFor(() => newReports().length > 0, { timeoutMs: 15000, what: "the watcher's report of the image" });
    await new Promise((resolve) => setTimeout(resolve, 500));
    clearInterval(collector);
    collect();
    const seen = newReports();
    assert.equal(seen.length, 1, seen.join('\n'));
    assert.match(seen[0], /Clipboard changed/);
    owner.kill();
  });

  it('converts an image resource in the host without closing it', async () => {
    const rows = [];
    for (let y = 0; y < 50; y++) {
      const row = Buffer.alloc(100 * 4);
      for (let i = 0; i < row.length; i++) row[i] = (i * 7 + y * 13) & 0xff;  // translucent, varied
      rows.push(row);
    }
    const file = png(100, 50, rows);
    const answer = await run.page.executeAsync(
      `const done = arguments[arguments.length - 1];
       const host = window.__QUILLBOX_HOST__;
       const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
       // Width and height from a PNG data URL's header.
       const size = (url) => {
         const head = atob(url.slice(22, 22 + 32));
         const u32 = (at) => [0, 1, 2, 3].reduce((v, i) => v * 256 + head.charCodeAt(at + i), 0);
         return [u32(16), u32(20)];
       };
       (async () => {
         await host.invoke('plugin:clipboard-manager|write_image', bytes);
         const rid = await host.invoke('plugin:clipboard-manager|read_image');
         const p = await host.invoke('process_clipboard_image', { rid, maxThumbnailHeight: 150 });
         const open = await host.invoke('plugin:image|size', { rid });
         await host.invoke('plugin:resources|close', { rid });
         const missing = await host.invoke('process_clipboard_image', { rid }).catch(String);
         return {
           dimensions: p.dimensions, open, missing: missing === 'resource id ' + rid + ' is invalid',
           thumbnail: size(p.thumbnailDataUrl),
           sizes: [p.thumbnailSize === p.thumbnailDataUrl.length, p.originalSize === p.originalDataUrl.length],
           sameFile: p.originalDataUrl === 'data:image/png;base64,' + arguments[0],
         };
       })().then(done, (error) => done(String(error)));`,
      [file.toString('base64')],
    );
    assert.deepEqual(answer, {
      dimensions: { width: 100, height: 50 },
      open: { width: 100, height: 50 },
      missing: true,
      thumbnail: [300, 150],
      sizes: [true, true],
      sameFile: true,
    });
  });
});
