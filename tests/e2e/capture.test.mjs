// The page's capture in the running program: what another program copies (xclip) becomes a history
// entry, as the page's lines in Quillbox.log show; a permission error from the watcher is fatal.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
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

  it('adds a text that another program copies, white space kept', async () => {
    const before = added('text').length;
    const text = '  copied by xclip \u20ac\n';
    copyToClipboard(run.display, text);
    await waitFor(() => added('text').length > before, {
      timeoutMs: 10000,
      what: 'the text entry',
      explain: () => pageLines(run.program.log()).slice(-30).join('\n'),
    });
    const lines = pageLines(run.program.log());
    const length = text.length;
    assert.ok(
      lines.includes(`[SESSION_CLIPBOARD_STORE] Adding entry with settings - type: text, length: ${length}, maxLen: 100, autoHide: false`),
      lines.slice(-20).join('\n'),
    );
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
