import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clipboardLineIdle } from '../clipboard/clipboard-operations';
import { sessionClipboardStore } from '../clipboard/store';
import type { ClipboardEntry } from '../clipboard/types';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../lib/testing/fakeHost';
import { stubSelectSettings } from '../lib/testing/settings';
import { copyEmoji } from './emoji-operations';

const GRIN = '\u{1F600}';
const ERROR = 5;
let fake: FakeHost;

function entry(content: string, timestamp: number, fields: Partial<ClipboardEntry> = {}): ClipboardEntry {
  return { id: `id-${timestamp}`, timestamp, content, contentType: 'text', pinned: false, obscured: false, metadata: {}, ...fields };
}

function entriesWith(content: string): ClipboardEntry[] {
  return sessionClipboardStore.getState().entries.filter((item) => item.content === content);
}

/** What the pick did on the clipboard and to the window, in order. */
function hostSteps(): string[] {
  return fake
    .commandNames()
    .filter((name) => /write_text|hide_and_paste|hide_app|dialog\|message/.test(name));
}

beforeEach(() => {
  fake = installFakeHost();
  sessionClipboardStore.setState({ entries: [], currentContent: '', currentContentType: 'text' });
});

afterEach(async () => {
  await clipboardLineIdle();
  uninstallFakeHost();
  vi.restoreAllMocks();
});

describe('copyEmoji', () => {
  it.each([
    { hide: true, paste: true, steps: ['plugin:clipboard-manager|write_text', 'hide_and_paste'] },
    { hide: false, paste: true, steps: ['plugin:clipboard-manager|write_text'] },
    { hide: false, paste: false, steps: ['plugin:clipboard-manager|write_text'] },
  ])('writes the emoji, hides and pastes only when both settings are on (hide $hide, paste $paste)', async ({ hide, paste, steps }) => {
    stubSelectSettings(hide, paste);
    await copyEmoji(GRIN);
    expect(fake.clipboard.text).toBe(GRIN);
    expect(hostSteps()).toEqual(steps);
    const recorded = entriesWith(GRIN);
    expect(recorded).toHaveLength(1);
    expect(recorded[0]!.metadata).toEqual({ isEmoji: true });
    expect(sessionClipboardStore.getState().getFrequentEmojis()).toEqual([GRIN]);
    expect(sessionClipboardStore.getState().currentContent).toBe(GRIN);
  });

  it('records nothing for an emoji already among the frequent ones', async () => {
    stubSelectSettings(true, true);
    const flagged = entry(GRIN, 5, { metadata: { isEmoji: true } });
    sessionClipboardStore.setState({ entries: [entry('newer', 9), flagged] });
    await copyEmoji(GRIN);
    expect(fake.clipboard.text).toBe(GRIN);
    expect(entriesWith(GRIN)).toEqual([flagged]);
  });

  // The capture of an image read before the pick lands after it, below the clipboard's current
  // content: the pick, not the entry that was current before it.
  it('keeps a frequent emoji picked while an image converts above the image, as an entry pick', async () => {
    stubSelectSettings(true, true);
    const flagged = entry(GRIN, 5, { metadata: { isEmoji: true } });
    sessionClipboardStore.setState({ entries: [entry('copied before', 9), flagged], currentContent: 'copied before', currentContentType: 'text' });
    await copyEmoji(GRIN);
    const image = 'data:image/png;base64,iVBORw0KGgo=';
    sessionClipboardStore.getState().addEntryBelowCurrent(image, 'image', {}, 100, false);
    expect(sessionClipboardStore.getState().getSortedEntries().map((item) => item.content)).toEqual([GRIN, image, 'copied before']);
    expect(sessionClipboardStore.getState().currentContent).toBe(GRIN);
    expect(fake.clipboard.text).toBe(GRIN);
  });

  it('flags an entry of the same text that came from elsewhere, keeping its pin and label', async () => {
    stubSelectSettings(true, true);
    sessionClipboardStore.setState({ entries: [entry(GRIN, 5, { pinned: true, label: 'mine' })] });
    await copyEmoji(GRIN);
    const [recorded] = entriesWith(GRIN);
    expect(entriesWith(GRIN)).toHaveLength(1);
    expect(recorded).toMatchObject({ id: 'id-5', pinned: true, label: 'mine', metadata: { isEmoji: true } });
    expect(sessionClipboardStore.getState().getFrequentEmojis()).toEqual([GRIN]);
  });

  it('flags an entry the capture added between the write and the record', async () => {
    stubSelectSettings(false, false);
    fake.handle('plugin:clipboard-manager|write_text', ({ text }: { text: string }) => {
      fake.clipboard.text = text;
      // The watcher's report is captured while the write is answered.
      sessionClipboardStore.getState().addEntry(text, 'text', {});
      return null;
    });
    await copyEmoji(GRIN);
    expect(entriesWith(GRIN)).toHaveLength(1);
    expect(sessionClipboardStore.getState().getFrequentEmojis()).toEqual([GRIN]);
  });

  it.each([
    {
      name: 'a refused write',
      command: 'plugin:clipboard-manager|write_text',
      text: 'The system clipboard did not take the new content',
      message: 'Failed to write text to clipboard: The system clipboard did not take the new content',
      clipboard: null,
    },
    {
      name: 'a refused hide and paste',
      command: 'hide_and_paste',
      text: 'Failed to get main window',
      message: 'Hide and paste command failed.',
      clipboard: GRIN,
    },
  ])('shows $name in the error dialog and records nothing', async ({ command, text, message, clipboard }) => {
    stubSelectSettings(true, true);
    fake.fail(command, text);
    await copyEmoji(GRIN);
    await vi.waitFor(() => expect(fake.dialog.messages).toHaveLength(1));
    expect(fake.dialog.messages[0]).toEqual({ title: 'Error Copying Emoji', message: `Failed to copy emoji: ${message}`, kind: 'error' });
    expect(fake.logs.some((line) => line.level === ERROR && line.message === `[EMOJI_COPY] Failed to copy emoji: ${message}`)).toBe(true);
    expect(fake.clipboard.text).toBe(clipboard);
    expect(sessionClipboardStore.getState().entries).toEqual([]);
  });

  it('writes a failing error dialog to the console and still completes', async () => {
    stubSelectSettings(true, true);
    fake.fail('plugin:clipboard-manager|write_text', 'busy');
    vi.spyOn(ErrorDialogService, 'showError').mockRejectedValue(new Error('no dialog'));
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await expect(copyEmoji(GRIN)).resolves.toBeUndefined();
    await vi.waitFor(() => expect(consoleError).toHaveBeenCalledWith('[EMOJI_COPY] Failed to show error dialog:', expect.any(Error)));
  });
});
