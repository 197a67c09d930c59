// The page's capture in the running program: what another program copies (xclip) becomes a history
// entry, as the page's lines in Quillbox.log show; a permission error from the watcher is fatal.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { runningProgram, track, waitFor } from './harness.mjs';

const INTERVAL_MS = 200;

function png(width, height, pixels) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 6;
  const rows = [];
  for (let y = 0; y < height; y++) {
    rows.push(Buffer.from([0]), Buffer.from(pixels.subarray(y * width * 4, (y + 1) * width * 4)));
  }
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function xclipServe(display, args, input) {
  const child = track(
    spawn('xclip', ['-selection', 'clipboard', ...args, '-i'], {
      env: { ...process.env, DISPLAY: display.display },
      stdio: ['pipe', 'ignore', 'ignore'],
    }),
  );
  child.stdin.end(input);
}

// The page's lines of the log (target webview), without their time and level.
function pageLines(log) {
  return log
    .split('\n')
    .filter((line) => /\]\[webview[:\]]/.test(line))
    .map((line) => line.slice(line.indexOf('] ', line.indexOf('[webview')) + 2));
}

// Processes of the program (not the driver) started with this run's HOME.
function programProcesses(home) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (!readFileSync(`/proc/${name}/environ`, 'latin1').includes(`HOME=${home.root}\0`)) continue;
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
      if (comm === 'quillbox' && state !== 'Z') found.push(Number(name));
    } catch {
      // gone meanwhile, or not ours
    }
  }
  return found;
}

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
    xclipServe(run.display, [], text);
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
    xclipServe(run.display, ['-t', 'image/png'], png(width, height, pixels));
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
    const emitted = await run.page.invoke('automation_emit', { event: 'permission-error', payload: null });
    assert.deepEqual(emitted, { ok: true, value: null });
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
