// The page's capture in the running program: what another program copies (xclip) becomes a history
// entry, as the page's lines in Quillbox.log show; a permission error from the watcher is fatal.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runningProgram, waitFor } from './harness.mjs';
import { copyToClipboard, encodePng, processesOfHome } from './support.mjs';

const INTERVAL_MS = 200;

function png(width, height, pixels) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    rows.push(Buffer.from([0]), Buffer.from(pixels.subarray(y * width * 4, (y + 1) * width * 4)));
  }
  return encodePng(width, height, Buffer.concat(rows));
}

// The page's lines of the log (target webview), without their time and level.
function pageLines(log) {
  return log
    .split('\n')
    .filter((line) => /\]\[webview[:\]]/.test(line))
    .map((line) => line.slice(line.indexOf('] ', line.indexOf('[webview')) + 2));
}

// Processes of the program (not the driver) started with this run's HOME.
const programProcesses = (home) =>
  processesOfHome(home).filter(({ comm, state }) => comm === 'quillbox' && state !== 'Z').map(({ pid }) => pid);

describe('the capture in the running program', () => {
  const run = runningProgram({ windowManager: false });
  before(async () => {
    await waitFor(() => run.program.log().includes('[APP_INIT] Application initialization complete'), {
      timeoutMs: 20000,
      what: 'the page start-up',
      explain: () => run.program.log(),
    });
    assert.deepEqual(await run.page.invoke('set_polling_interval', { intervalMs: INTERVAL_MS }), { ok: true, value: null });
  });

  const added = (type) =>
    pageLines(run.program.log()).filter((line) => new RegExp(`^\\[CLIPBOARD_EVENTS\\] Added clipboard entry: [0-9a-f-]{36} \\(${type}\\)$`).test(line));

  // Copies the text as another program and waits for its entry, which must have the text's length.
  async function copyAsEntry(text, timeoutMs) {
    const before = added('text').length;
    copyToClipboard(run.display, text);
    await waitFor(() => added('text').length > before, {
      timeoutMs,
      what: 'the text entry',
      explain: () => pageLines(run.program.log()).slice(-30).join('\n'),
    });
    const lines = pageLines(run.program.log());
    assert.ok(
      lines.includes(`[SESSION_CLIPBOARD_STORE] Adding entry with settings - type: text, length: ${text.length}, maxLen: 100, autoHide: false`),
      lines.slice(-20).join('\n'),
    );
  }

  it('adds a text that another program copies, white space kept', async () => {
    await copyAsEntry('  copied by xclip \u20ac\n', 10000);
  });

  // Characters of one to four UTF-8 bytes: the host's pieces of bytes end inside some of them unless it
  // cuts them right. Written back reversed, the first piece of 2^20 UTF-16 units ends on a surrogate
  // pair (thanks to the two letters), which must not be split.
  const large = `${'a\u00e9\u20ac\u{1F600}\n'.repeat(300000)}zz`;

  it('adds a text of several pieces whole, and writes one back in pieces exactly', async () => {
    await copyAsEntry(large, 60000);

    // The same road in the page, checked character for character, then back the other way.
    await run.page.setTimeouts({ script: 60000 });
    const roundTrip = await run.page.executeAsync(`
      const [expected, done] = [arguments[0], arguments[arguments.length - 1]];
      const host = window.__QUILLBOX_HOST__;
      (async () => {
        const opened = await host.invoke('read_clipboard_text');
        const decoder = new TextDecoder();
        let text = '';
        for (let offset = 0; offset < opened.bytes; ) {
          const piece = await host.invoke('read_text_piece', { rid: opened.rid, offset });
          text += decoder.decode(piece);
          offset += piece.byteLength;
        }
        await host.invoke('plugin:resources|close', { rid: opened.rid });
        const reversed = [...expected].reverse().join('');
        const units = 1 << 20;
        let rid;
        for (let start = 0; start < reversed.length; ) {
          let end = Math.min(reversed.length, start + units);
          if (end < reversed.length && /[\\ud800-\\udbff]/.test(reversed[end - 1])) end -= 1;
          const bytes = new TextEncoder().encode(reversed.slice(start, end));
          rid = await host.invoke('append_text_piece', bytes, { headers: rid === undefined ? {} : { rid: String(rid) } });
          start = end;
        }
        await host.invoke('write_clipboard_text', { rid });
        return { bytes: opened.bytes, same: text === expected };
      })().then(done, (error) => done({ error: String(error) }));`, [large]);
    assert.deepEqual(roundTrip, { bytes: Buffer.byteLength(large), same: true });
    const readBack = spawnSync('xclip', ['-selection', 'clipboard', '-o'], {
      env: { ...process.env, DISPLAY: run.display.display }, encoding: 'utf8', maxBuffer: 16 << 20, timeout: 30000,
    });
    assert.ok(readBack.stdout === [...large].reverse().join(''), `${readBack.stdout.length} characters read back`);
  });

  it('adds a PNG that another program copies, converted by the host', async () => {
    const [width, height] = [30, 10];
    const pixels = new Uint8Array(width * height * 4);
    for (let i = 0; i < pixels.length; i++) pixels[i] = (i * 37) & 0xff;
    const before = added('image').length;
    copyToClipboard(run.display, png(width, height, pixels), ['-t', 'image/png']);
    await waitFor(() => added('image').length > before, {
      timeoutMs: 15000,
      what: 'the image entry',
      explain: () => pageLines(run.program.log()).slice(-30).join('\n'),
    });
    const lines = pageLines(run.program.log());
    assert.ok(
      lines.some((line) => /^\[IMAGE_PROCESSING\] Processed image: 30x10 → thumbnail ~\d+\.\dKB \(from \d+\.\dMB\)$/.test(line)),
      lines.slice(-20).join('\n'),
    );
    assert.ok(lines.includes('[CLIPBOARD] pollClipboardContent: New image detected, returning image data'));
  });
});

describe('a permission error from the watcher', () => {
  const run = runningProgram({
    windowManager: false,
    prepare: (home) => {
      const script = join(home.root, 'dialogs.json');
      writeFileSync(script, '{}');
      return { QUILLBOX_DIALOG_SCRIPT: script };
    },
  });

  it('shows "Permission Denied" and then ends the program', async () => {
    await waitFor(() => run.program.log().includes('[APP_INIT] Application initialization complete'), {
      timeoutMs: 20000,
      what: 'the page start-up',
    });
    assert.ok(programProcesses(run.home).length > 0, 'the program runs');
    // The program can end before the driver hands back the answer of the call that ends it; the log
    // below shows what the call did either way.
    const emitted = await run.page
      .invoke('automation_emit', { event: 'permission-error', payload: null })
      .catch((error) => ({ endedFirst: error }));
    if (!('endedFirst' in emitted)) assert.deepEqual(emitted, { ok: true, value: null });
    await waitFor(() => programProcesses(run.home).length === 0, {
      timeoutMs: 10000,
      what: 'the program to end',
      explain: () => run.program.log(),
    });
    const log = run.program.log();
    assert.match(log, /\[CLIPBOARD_EVENTS\] Permission error detected - cannot access clipboard/);
    assert.match(log, /\[DIALOG\] Scripted message dialog: \{"kind":"error","message":"Unable to access clipboard\.\\n\\nThis typically occurs/);
    assert.match(log, /"title":"Permission Denied"\}/);
    assert.match(log, /\[FATAL_ERROR_DIALOG\] Exiting application after fatal error/);
    assert.match(log, /\[APP\] Exit requested - allowing application to exit/);
  });
});
