import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { decodeImageDataUrl } from '../lib/host-bridge';
import { installFakeHost, uninstallFakeHost, type FakeHost, type FakeImage } from '../lib/testing/fakeHost';
import { stubSelectSettings } from '../lib/testing/settings';
import {
  clearHistory,
  clipboardLineIdle,
  copyAndPaste,
  copyTextAndPaste,
  pollClipboardContent,
  writeEntryToClipboardAndHide,
  writeEntryToClipboardOnly,
  writeTextDirect,
} from './clipboard-operations';
import { MAX_SENT_PIECE_UTF16_UNITS } from '../lib/text-pieces';
import { isCurrentPollResult, sessionClipboardStore } from './store';
import type { ClipboardContentType, ClipboardEntry, ClipboardEntryMetadata } from './types';

const DEBUG = 2;
const WARN = 4;
const ERROR = 5;

const CLIPBOARD_COMMANDS =
  /^(plugin:(clipboard-manager|image|resources)\||(process_clipboard_image|read_clipboard_text|read_text_piece|append_text_piece|write_clipboard_text|hide_and_paste|hide_app)$)/;

let fake: FakeHost;

function pixels(width: number, height: number, seed = 1): Uint8Array {
  const bytes = new Uint8Array(width * height * 4);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + seed * 7) & 0xff;
  return bytes;
}

function image(width: number, height: number, seed = 1): FakeImage {
  return { width, height, rgba: pixels(width, height, seed) };
}

/** The clipboard-related commands the page sent, in order. */
function clipboardCalls(): string[] {
  return fake.commandNames().filter((name) => CLIPBOARD_COMMANDS.test(name));
}

/** The lines logged at a level; the store file's own lines are not what these tests look at. */
function linesAt(level: number): string[] {
  return fake.logs
    .filter((line) => line.level === level && !line.message.startsWith('[STORAGE]'))
    .map((line) => line.message);
}

function resetStore(): void {
  sessionClipboardStore.setState({
    entries: [],
    currentContent: '',
    currentContentType: 'text',
    currentContentDigest: undefined,
    lastPromptResultId: undefined,
    lastPromptResultContent: undefined,
    lastPromptResultContentType: undefined,
  });
}

let nextTimestamp = 10_000;
function entry(
  content: string,
  contentType: ClipboardContentType = 'text',
  fields: Partial<ClipboardEntry> & { metadata?: ClipboardEntryMetadata } = {},
): ClipboardEntry {
  return {
    id: `id-${nextTimestamp}`,
    timestamp: nextTimestamp++,
    content,
    contentType,
    pinned: false,
    obscured: false,
    metadata: {},
    ...fields,
  };
}

function putEntries(...entries: ClipboardEntry[]): void {
  sessionClipboardStore.setState({ entries: [...entries].sort((a, b) => b.timestamp - a.timestamp) });
}

function pngDataUrl(bytes: number[]): string {
  return `data:image/png;base64,${btoa(String.fromCharCode(...bytes))}`;
}

beforeEach(() => {
  fake = installFakeHost();
  resetStore();
  stubSelectSettings(true, true);
});

afterEach(async () => {
  await clipboardLineIdle();
  uninstallFakeHost();
  vi.restoreAllMocks();
});

describe('pollClipboardContent', () => {
  interface PollCase {
    name: string;
    text?: string | null;
    image?: FakeImage | null;
    current?: { content: string; type: ClipboardContentType; metadata?: ClipboardEntryMetadata };
    expected: 'text' | 'image' | null;
    calls: string[];
    warn?: string;
    error?: string;
  }

  const READ_TEXT = 'read_clipboard_text';
  const READ_IMAGE = 'plugin:clipboard-manager|read_image';
  const IMAGE_PATH = [READ_IMAGE, 'plugin:image|size', 'process_clipboard_image', 'plugin:resources|close'];
  const SKIPPED_IMAGE = [READ_IMAGE, 'plugin:image|size', 'plugin:resources|close', READ_TEXT];

  const cases: PollCase[] = [
    { name: 'a text as read, white space kept', text: ' a \n', expected: 'text', calls: [READ_IMAGE, READ_TEXT] },
    {
      name: 'a text of white space and line breaks only',
      text: ' \t\n\r\u00a0\u2028\u2029\ufeff\u3000',
      expected: null,
      calls: [READ_IMAGE, READ_TEXT],
    },
    {
      name: 'the current text',
      text: 'same',
      current: { content: 'same', type: 'text' },
      expected: null,
      calls: [READ_IMAGE, READ_TEXT],
    },
    {
      name: 'a text equal to the current content of type image',
      text: 'same',
      current: { content: 'same', type: 'image' },
      expected: 'text',
      calls: [READ_IMAGE, READ_TEXT],
    },
    {
      name: 'a text differing from the current one by a trailing space',
      text: 'same ',
      current: { content: 'same', type: 'text' },
      expected: 'text',
      calls: [READ_IMAGE, READ_TEXT],
    },
    {
      name: 'no text and no image',
      text: null,
      expected: null,
      calls: [READ_IMAGE, READ_TEXT],
      error: 'Failed to read text clipboard: The clipboard holds no text',
    },
    { name: 'an image before the text', text: 'also there', image: image(4, 2), expected: 'image', calls: IMAGE_PATH },
    {
      name: 'an image 8001 px wide',
      text: 'fallback',
      image: image(8001, 1),
      expected: 'text',
      calls: SKIPPED_IMAGE,
      warn: '[CLIPBOARD] Skipping invalid image dimensions: 8001x1',
    },
    {
      name: 'an image without pixels',
      text: 'fallback',
      image: { width: 0, height: 0, rgba: new Uint8Array(0) },
      expected: 'text',
      calls: SKIPPED_IMAGE,
      warn: '[CLIPBOARD] Skipping invalid image dimensions: 0x0',
    },
    {
      name: 'pixels that do not match the size',
      text: 'fallback',
      image: { width: 3, height: 3, rgba: new Uint8Array(35) },
      expected: 'text',
      calls: [...IMAGE_PATH, READ_TEXT],
      warn: '[CLIPBOARD] Invalid or mismatched RGBA data.',
    },
    {
      name: 'an image too narrow for a thumbnail (1x301)',
      text: 'fallback',
      image: image(1, 301),
      expected: 'text',
      calls: [...IMAGE_PATH, READ_TEXT],
      error: '[IMAGE_PROCESSING] Failed to process image: Failed to generate thumbnail blob',
    },
  ];

  it.each(cases)('$name', async (c) => {
    fake.clipboard.text = c.text ?? null;
    fake.clipboard.image = c.image ?? null;
    if (c.current) {
      sessionClipboardStore.getState().setCurrentContent(c.current.content, c.current.type, c.current.metadata);
    }
    const result = await pollClipboardContent();

    expect(result?.contentType ?? null).toBe(c.expected);
    if (c.expected === 'text') expect(result).toEqual({ contentType: 'text', content: c.text });
    expect(clipboardCalls()).toEqual(c.calls);
    expect(fake.openResources('image')).toEqual([]);
    expect(linesAt(WARN)).toEqual(c.warn ? [c.warn] : []);
    expect(linesAt(ERROR)).toEqual(c.error ? [c.error] : []);
  });

  describe('a text of more than one piece', () => {
    // Characters of one to four UTF-8 bytes, so that the host's piece ends fall inside them.
    const large = 'a\u00e9\u20ac\u{1F600}\n'.repeat(40);

    it('arrives whole, one call per piece, and its resource is released', async () => {
      fake.maxReadPieceUtf8Bytes = 64;
      fake.clipboard.text = large;
      expect(await pollClipboardContent()).toEqual({ contentType: 'text', content: large });
      const offsets = fake.callsTo('read_text_piece').map((call) => (call.args as { offset: number }).offset);
      expect(offsets[0]).toBe(0);
      expect(offsets.length).toBeGreaterThanOrEqual(Math.ceil(new TextEncoder().encode(large).length / 64));
      expect(clipboardCalls().slice(-2)).toEqual(['read_text_piece', 'plugin:resources|close']);
      expect(fake.openResources()).toEqual([]);
    });

    it('is not taken when a piece fails, and its resource is released', async () => {
      fake.maxReadPieceUtf8Bytes = 64;
      fake.clipboard.text = large;
      fake.handle('read_text_piece', ({ offset }: { offset: number }) => {
        if (offset > 0) throw 'resource id 1 is invalid';
        return new TextEncoder().encode('a');
      });
      expect(await pollClipboardContent()).toBeNull();
      expect(linesAt(ERROR)).toEqual(['Failed to read text clipboard: resource id 1 is invalid']);
      expect(fake.openResources()).toEqual([]);
    });
  });

  it('answers an image with the host conversion in its metadata', async () => {
    fake.clipboard.image = image(100, 50);
    const result = await pollClipboardContent();
    expect(result).not.toBeNull();
    expect(result!.content).toMatch(/^data:image\/png;base64,/);
    // The host names the pixels it encoded: the full-size image must be the same pixels at 100x50.
    const pixels = /^png 300x150 of ([0-9a-f]+)$/.exec(atob(result!.content.slice(22)))?.[1];
    expect(pixels).toBeDefined();
    const original = `data:image/png;base64,${btoa(`png 100x50 ${pixels}`)}`;
    expect(result!.metadata).toEqual({
      imageWidth: 100,
      imageHeight: 50,
      mimeType: 'image/png',
      isThumbnail: true,
      thumbnailSize: result!.content.length,
      originalSize: original.length,
      originalImageData: original,
    });
    expect(fake.callsTo('process_clipboard_image')[0]!.args).toEqual({ rid: 1, maxThumbnailHeight: 150 });
    expect(linesAt(DEBUG)).toContain(
      `[IMAGE_PROCESSING] Processed image: 100x50 → thumbnail ~${(result!.content.length / 1024).toFixed(1)}KB (from 0.0MB)`,
    );
  });

  it('answers nothing for the current image and does not read the text', async () => {
    fake.clipboard.image = image(6, 3);
    fake.clipboard.text = 'not read';
    const first = await pollClipboardContent();
    sessionClipboardStore.getState().setCurrentContent(first!.content, 'image', first!.metadata);
    fake.calls.length = 0;

    expect(await pollClipboardContent()).toBeNull();
    expect(clipboardCalls()).not.toContain(READ_TEXT);
    expect(linesAt(DEBUG)).toContain('[CLIPBOARD] pollClipboardContent: Image content unchanged, returning null');

    // Other pixels under the same thumbnail are another image.
    sessionClipboardStore.getState().setCurrentContent(first!.content, 'image', {
      ...first!.metadata,
      originalImageData: pngDataUrl([1, 2, 3]),
    });
    expect((await pollClipboardContent())?.contentType).toBe('image');
  });

  it('takes the current text as unchanged also after its entry went, and as new after clearing', async () => {
    fake.clipboard.text = 'kept';
    const store = sessionClipboardStore.getState();
    const added = store.addEntryWithSettings('kept', 'text', {}, 100, false)!;
    sessionClipboardStore.getState().deleteEntry(added.timestamp);
    expect(await pollClipboardContent()).toBeNull();

    sessionClipboardStore.getState().clearHistory();
    expect(await pollClipboardContent()).toEqual({ contentType: 'text', content: 'kept' });
  });

  it('compares with the current content as it stood when the read began', async () => {
    fake.clipboard.text = 'old';
    sessionClipboardStore.getState().setCurrentContent('old', 'text');
    const reading = pollClipboardContent();
    sessionClipboardStore.getState().setCurrentContent('other', 'text');
    expect(await reading).toBeNull();
  });

  it('logs a failed size request, releases the image and reads the text', async () => {
    fake.clipboard.image = image(2, 2);
    fake.clipboard.text = 'text instead';
    fake.fail('plugin:image|size', 'resource id 1 is invalid');
    expect(await pollClipboardContent()).toEqual({ contentType: 'text', content: 'text instead' });
    expect(linesAt(ERROR)).toEqual(['[CLIPBOARD] Error reading/processing image: resource id 1 is invalid']);
    expect(fake.callsTo('plugin:resources|close')).toHaveLength(1);
  });

  it('reads nothing outside the host', async () => {
    uninstallFakeHost();
    expect(await pollClipboardContent()).toBeNull();
    expect(fake.calls).toEqual([]);
  });
});

describe('writing an entry', () => {
  const fullImage = pngDataUrl([137, 80, 78, 71, 1, 2, 3]);
  const thumbnail = pngDataUrl([137, 80, 78, 71, 9]);

  interface KindCase {
    name: string;
    entry: () => ClipboardEntry;
    text?: string;
    png?: string;
    debug?: string;
  }

  const kinds: KindCase[] = [
    { name: 'a text', entry: () => entry('hello\n'), text: 'hello\n' },
    { name: 'a masked text, as its real text', entry: () => entry('hunter2', 'text', { obscured: true }), text: 'hunter2' },
    {
      name: 'an image, as its full-size PNG',
      entry: () => entry(thumbnail, 'image', { metadata: { originalImageData: fullImage, isThumbnail: true } }),
      png: fullImage,
      debug: '[CLIPBOARD] Writing original full-res image to clipboard',
    },
    {
      name: 'an image without a full-size PNG, as its thumbnail',
      entry: () => entry(thumbnail, 'image', { metadata: { originalImageData: '' } }),
      png: thumbnail,
      debug: '[CLIPBOARD] Writing thumbnail image to clipboard',
    },
  ];

  describe.each([
    ['writeEntryToClipboardAndHide', writeEntryToClipboardAndHide],
    ['writeEntryToClipboardOnly', writeEntryToClipboardOnly],
  ] as const)('%s', (_name, write) => {
    it.each(kinds)('writes $name and records its content as current', async (c) => {
      stubSelectSettings(false, false);
      const written = c.entry();
      putEntries(written, entry('other'));
      await write(written.timestamp);

      if (c.text !== undefined) expect(fake.clipboard.text).toBe(c.text);
      if (c.png !== undefined) expect(fake.clipboard.writtenPng).toEqual(decodeImageDataUrl(c.png));
      if (c.debug) expect(linesAt(DEBUG)).toContain(c.debug);
      const state = sessionClipboardStore.getState();
      expect(state.currentContent).toBe(written.content);
      expect(state.currentContentType).toBe(written.contentType);
      // The capture of the written content finds the page's own write, an image by its identity.
      expect(isCurrentPollResult(state, written)).toBe(true);
      if (written.contentType === 'text') expect(await pollClipboardContent()).toBeNull();
    });

    // The host reads back the PNG it was given and makes its own thumbnail of it, which differs from
    // one made on another device or by an earlier build.
    it.each([
      { name: 'a thumbnail made elsewhere', metadata: { originalImageData: fullImage, isThumbnail: true }, png: fullImage },
      { name: 'no full-size image', metadata: { originalImageData: '' }, png: thumbnail },
    ])('takes the image it wrote, with $name, read back by the host, as its own write', async (c) => {
      stubSelectSettings(false, false);
      const written = entry(thumbnail, 'image', { metadata: c.metadata });
      putEntries(written, entry('other'));
      await write(written.timestamp);
      fake.clipboard.image = { ...image(4, 2), png: decodeImageDataUrl(c.png) };

      const readBack = await pollClipboardContent();
      expect(readBack).toBeNull();
      expect(linesAt(DEBUG)).toContain('[CLIPBOARD] pollClipboardContent: Image content unchanged, returning null');
    });

    it.each([
      ['not an image data URL', 'https://example.com/a.png', 'Invalid image data URL format'],
      ['without base64 data', 'data:image/png;base64,', 'Base64 data missing from image URL'],
    ])('logs and passes on the failure of an image %s, recording nothing', async (_case, content, inner) => {
      const bad = entry(content, 'image');
      putEntries(bad);
      sessionClipboardStore.getState().setCurrentContent('before', 'text');
      const message = `Failed to write image to clipboard: ${inner}`;
      await expect(write(bad.timestamp)).rejects.toThrow(message);
      expect(linesAt(ERROR)).toEqual([`[CLIPBOARD] Error writing entry to clipboard: ${message}`]);
      expect(fake.callsTo('plugin:clipboard-manager|write_image')).toEqual([]);
      expect(sessionClipboardStore.getState().currentContent).toBe('before');
    });

    it('fails a base64 text with characters outside the alphabet', async () => {
      const bad = entry('data:image/png;base64,@@@@', 'image');
      putEntries(bad);
      await expect(write(bad.timestamp)).rejects.toThrow(/^Failed to write image to clipboard: ./);
      expect(fake.callsTo('plugin:clipboard-manager|write_image')).toEqual([]);
    });

    it('passes on a refused text write', async () => {
      const text = entry('refused');
      putEntries(text);
      fake.fail('plugin:clipboard-manager|write_text', 'The system clipboard did not take the new content');
      await expect(write(text.timestamp)).rejects.toThrow(
        'Failed to write text to clipboard: The system clipboard did not take the new content',
      );
      expect(sessionClipboardStore.getState().currentContent).toBe('');
    });
  });

  it.each([
    { hide: true, paste: true, commands: ['hide_and_paste'], pasted: 1, visible: false },
    { hide: true, paste: false, commands: ['hide_app'], pasted: 0, visible: false },
    { hide: false, paste: true, commands: [], pasted: 0, visible: true },
    { hide: false, paste: false, commands: [], pasted: 0, visible: true },
  ])('a selection with hide $hide and paste $paste sends $commands', async (c) => {
    stubSelectSettings(c.hide, c.paste);
    const selected = entry('selected');
    putEntries(selected);
    await writeEntryToClipboardAndHide(selected.timestamp);
    expect(clipboardCalls()).toEqual(['plugin:clipboard-manager|write_text', ...c.commands]);
    expect(fake.pasteCount).toBe(c.pasted);
    expect(fake.window.visible).toBe(c.visible);
    expect(sessionClipboardStore.getState().currentContent).toBe('selected');
  });

  it('Copy only never hides or pastes', async () => {
    const copied = entry('copied');
    putEntries(copied);
    await writeEntryToClipboardOnly(copied.timestamp);
    expect(clipboardCalls()).toEqual(['plugin:clipboard-manager|write_text']);
    expect(fake.window.visible).toBe(true);
  });

  it('a refused hide-and-paste leaves the content on the clipboard and records nothing', async () => {
    const selected = entry('selected');
    putEntries(selected);
    fake.fail('hide_and_paste', 'Failed to get main window');
    await expect(writeEntryToClipboardAndHide(selected.timestamp)).rejects.toThrow('Hide and paste command failed.');
    expect(fake.clipboard.text).toBe('selected');
    expect(sessionClipboardStore.getState().currentContent).toBe('');
    expect(linesAt(ERROR)).toEqual([
      '[HIDE_AND_PASTE] Failed to invoke hide and paste: Failed to get main window',
      '[CLIPBOARD] Error writing entry to clipboard: Hide and paste command failed.',
    ]);
  });

  it('a refused hide leaves the content on the clipboard and records nothing', async () => {
    stubSelectSettings(true, false);
    const selected = entry('selected');
    putEntries(selected);
    fake.fail('hide_app', 'Failed to get main window');
    await expect(writeEntryToClipboardAndHide(selected.timestamp)).rejects.toThrow('Hide command failed.');
    expect(fake.clipboard.text).toBe('selected');
    expect(sessionClipboardStore.getState().currentContent).toBe('');
  });

  it('a timestamp no entry has: the selection does nothing silently, Copy only warns', async () => {
    putEntries(entry('present'));
    await writeEntryToClipboardAndHide(1);
    expect(clipboardCalls()).toEqual([]);
    expect(fake.logs.filter((line) => line.message.startsWith('[CLIPBOARD]'))).toEqual([]);

    await writeEntryToClipboardOnly(2);
    expect(clipboardCalls()).toEqual([]);
    expect(linesAt(WARN)).toEqual(['[CLIPBOARD] No entry found for timestamp: 2']);
  });

  it('clears the last prompt result when an entry is selected', async () => {
    const selected = entry('selected');
    putEntries(selected);
    sessionClipboardStore.getState().setLastPromptResultId('prompt-1', 'answer');
    await writeEntryToClipboardAndHide(selected.timestamp);
    expect(sessionClipboardStore.getState().lastPromptResultId).toBeUndefined();
  });
});

describe('copy and paste of a given content', () => {
  it('copyAndPaste writes a text or an image, pastes, and records nothing', async () => {
    await copyAndPaste('😀');
    expect(fake.clipboard.text).toBe('😀');
    const png = pngDataUrl([137, 80, 78, 71]);
    await copyAndPaste(png, 'image');
    expect(fake.clipboard.writtenPng).toEqual(decodeImageDataUrl(png));
    expect(clipboardCalls()).toEqual([
      'plugin:clipboard-manager|write_text',
      'hide_and_paste',
      'plugin:clipboard-manager|write_image',
      'hide_and_paste',
    ]);
    expect(sessionClipboardStore.getState().currentContent).toBe('');
    expect(sessionClipboardStore.getState().entries).toEqual([]);
  });

  it('copyAndPaste passes on an empty content and a refused hide-and-paste', async () => {
    await expect(copyAndPaste('')).rejects.toThrow('Invalid clipboard entry data provided to writeClipboardContent');
    fake.fail('hide_and_paste', 'Failed to hide application: no window');
    await expect(copyAndPaste('x')).rejects.toThrow('Hide and paste command failed.');
    expect(fake.clipboard.text).toBe('x');
  });

  it('copyTextAndPaste writes the text, pastes with its own log lines, and records nothing', async () => {
    await copyTextAndPaste('prompt answer');
    expect(fake.clipboard.text).toBe('prompt answer');
    expect(fake.pasteCount).toBe(1);
    expect(linesAt(DEBUG)).toEqual(
      expect.arrayContaining([
        '[CLIPBOARD] Invoking unified hide_and_paste command (prompt)',
        '[CLIPBOARD] Hide and paste sequence initiated successfully (prompt)',
      ]),
    );
    expect(sessionClipboardStore.getState().currentContent).toBe('');
  });

  describe('a text longer than one piece', () => {
    // A surrogate pair across the first piece's end: it goes whole into the second piece.
    const long = `${'x'.repeat(MAX_SENT_PIECE_UTF16_UNITS - 1)}\u{1F600}${'\u00e9'.repeat(MAX_SENT_PIECE_UTF16_UNITS)}end`;

    it('is written in pieces of whole characters and reaches the clipboard exactly', async () => {
      await writeTextDirect(long);
      expect(clipboardCalls()).toEqual(['append_text_piece', 'append_text_piece', 'append_text_piece', 'write_clipboard_text']);
      const [first, second] = fake.callsTo('append_text_piece');
      expect(first!.headers).toEqual({});
      expect((first!.args as Uint8Array).length).toBe(MAX_SENT_PIECE_UTF16_UNITS - 1);
      expect(second!.headers).toEqual({ rid: '1' });
      expect(fake.clipboard.text === long).toBe(true);
      expect(fake.openResources()).toEqual([]);
    });

    it('passes on a refused piece and releases what was sent', async () => {
      fake.fail('append_text_piece', 'resource id 1 is invalid', 1);
      fake.calls.length = 0;
      let failed = false;
      fake.handle('append_text_piece', (body: Uint8Array, call) => {
        if (call.headers?.rid !== undefined && !failed) {
          failed = true;
          throw 'the host went away';
        }
        return 1;
      });
      await expect(writeTextDirect(long)).rejects.toThrow('Failed to write text to clipboard: resource id 1 is invalid');
      await expect(writeTextDirect(long)).rejects.toThrow('Failed to write text to clipboard: the host went away');
      expect(fake.callsTo('write_clipboard_text')).toEqual([]);
      expect(fake.callsTo('plugin:resources|close').map((call) => call.args)).toEqual([{ rid: 1 }]);
    });
  });

  it('writeTextDirect writes the text and nothing else', async () => {
    await writeTextDirect('only this');
    expect(clipboardCalls()).toEqual(['plugin:clipboard-manager|write_text']);
    expect(fake.clipboard.text).toBe('only this');
  });

  describe('outside the host', () => {
    let writeText: ReturnType<typeof vi.fn>;
    beforeEach(() => {
      uninstallFakeHost();
      writeText = vi.fn(async () => undefined);
      Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    });

    it('copies texts through the web view, refuses images, and writeTextDirect writes nothing', async () => {
      await copyAndPaste('web text');
      await copyTextAndPaste('prompt text');
      await writeTextDirect('not written');
      expect(writeText.mock.calls).toEqual([['web text'], ['prompt text']]);
      await expect(copyAndPaste('data:image/png;base64,AAAA', 'image')).rejects.toThrow(
        'Image copying not supported in web environment',
      );
    });

    it('fails when the web view refuses the text', async () => {
      writeText.mockRejectedValue(new Error('denied'));
      await expect(copyTextAndPaste('x')).rejects.toThrow('Failed to copy to clipboard');
    });

    it('a selection copies the text and records it; clearing empties only the history', async () => {
      const selected = entry('web selected');
      putEntries(selected, entry('pinned', 'text', { pinned: true }));
      await writeEntryToClipboardAndHide(selected.timestamp);
      expect(writeText).toHaveBeenCalledWith('web selected');
      expect(sessionClipboardStore.getState().currentContent).toBe('web selected');
      await clearHistory();
      expect(sessionClipboardStore.getState().entries.map((e) => e.content)).toEqual(['pinned']);
    });
  });
});

describe('clearHistory', () => {
  it('keeps exactly the pinned entries, empties the clipboard and the current content', async () => {
    fake.clipboard.text = 'on the clipboard';
    putEntries(entry('a', 'text', { pinned: true }), entry('b'), entry('c', 'text', { pinned: true }));
    sessionClipboardStore.getState().setCurrentContent('b', 'text');
    await clearHistory();
    const state = sessionClipboardStore.getState();
    expect(state.entries.map((e) => e.content)).toEqual(['c', 'a']);
    expect(state.currentContent).toBe('');
    expect(fake.clipboard.text).toBeNull();
    expect(linesAt(DEBUG)).toEqual(
      expect.arrayContaining(['[CLIPBOARD] clearHistory called', '[CLIPBOARD] System clipboard cleared']),
    );
  });

  it("fails with the host's error once the history is cleared", async () => {
    putEntries(entry('gone'));
    fake.fail('plugin:clipboard-manager|clear', 'The clipboard service is not available');
    await expect(clearHistory()).rejects.toThrow('The clipboard service is not available');
    expect(sessionClipboardStore.getState().entries).toEqual([]);
    expect(linesAt(DEBUG)).not.toContain('[CLIPBOARD] System clipboard cleared');
  });
});
