import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../lib/testing/fakeHost';
import { settingsStore } from '../settings/settings-store';
import { handleClipboardChanged, initializeClipboard, SLICED_CHECK_ABOVE_UTF16_UNITS } from './clipboard-events';
import { clearHistory, clipboardLineIdle, writeEntryToClipboardAndHide } from './clipboard-operations';
import { sessionClipboardStore } from './store';
import type { ClipboardEntry } from './types';

const INFO = 3;
const ERROR = 5;

let fake: FakeHost;

function gate(): { opened: Promise<void>; open: () => void } {
  let open!: () => void;
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { opened, open };
}

function dataUrl(text: string): string {
  return `data:image/png;base64,${btoa(text)}`;
}

/** A conversion that answers only once `until` resolves. */
function slowConversion(until: Promise<void>, name: string): void {
  fake.handle('process_clipboard_image', async (args: { rid: number }) => {
    await until;
    void args;
    const thumbnailDataUrl = dataUrl(`thumb ${name}`);
    const originalDataUrl = dataUrl(`full ${name}`);
    return {
      thumbnailDataUrl,
      originalDataUrl,
      dimensions: { width: 4, height: 2 },
      thumbnailSize: thumbnailDataUrl.length,
      originalSize: originalDataUrl.length,
    };
  });
}

function contents(): string[] {
  return sessionClipboardStore.getState().entries.map((entry) => entry.content);
}

function messagesAt(level: number): string[] {
  return fake.logs
    .filter((line) => line.level === level && !line.message.startsWith('[STORAGE]'))
    .map((line) => line.message);
}

beforeEach(() => {
  fake = installFakeHost();
  sessionClipboardStore.setState({
    entries: [],
    currentContent: '',
    currentContentType: 'text',
    currentContentDigest: undefined,
  });
  const real = settingsStore.getState();
  vi.spyOn(settingsStore, 'getState').mockReturnValue({
    ...real,
    getMaxHistoryLength: () => 100,
    getAutoHideSensitiveData: () => false,
    getHideOnSelect: () => true,
    getAutoPasteOnSelect: () => true,
  });
});

afterEach(async () => {
  await clipboardLineIdle();
  uninstallFakeHost();
  vi.restoreAllMocks();
});

describe('initializeClipboard', () => {
  it('checks permissions, listens to the two events, and adds the initial content', async () => {
    fake.clipboard.text = 'there at start';
    await initializeClipboard();
    expect(fake.callsTo('check_accessibility_permissions')).toHaveLength(1);
    expect(fake.listenerCount('clipboard-changed')).toBe(1);
    expect(fake.listenerCount('permission-error')).toBe(1);
    expect(fake.listenerCount('accessibility-warning')).toBe(0);
    const [added] = sessionClipboardStore.getState().entries;
    expect(added?.content).toBe('there at start');
    expect(messagesAt(INFO)).toContain(`[CLIPBOARD_EVENTS] Added initial clipboard entry: ${added!.id} (text)`);
  });

  it('says so when the clipboard holds nothing at start', async () => {
    await initializeClipboard();
    expect(sessionClipboardStore.getState().entries).toEqual([]);
    expect(fake.logs.map((line) => line.message)).toContain('[CLIPBOARD_EVENTS] No initial clipboard content found');
  });

  it('subscribes to nothing and reads nothing outside the host', async () => {
    const outside = fake;
    uninstallFakeHost();
    await initializeClipboard();
    expect(outside.calls).toEqual([]);
    expect(sessionClipboardStore.getState().entries).toEqual([]);
  });

  it('takes the initial read first, before a report that comes during it', async () => {
    const slow = gate();
    slowConversion(slow.opened, 'at start');
    fake.clipboard.image = { width: 4, height: 2, rgba: new Uint8Array(32) };
    const starting = initializeClipboard();
    await vi.waitFor(() => expect(fake.listenerCount('clipboard-changed')).toBe(1));
    fake.clipboard.image = null;
    fake.clipboard.text = 'copied during start-up';
    fake.emit('clipboard-changed');
    slow.open();
    await starting;
    await clipboardLineIdle();
    expect(contents()).toEqual(['copied during start-up', dataUrl('thumb at start')]);
  });
});

describe('capturing reported changes', () => {
  it('adds each new content once, in the order the reads began', async () => {
    await initializeClipboard();
    const slow = gate();
    slowConversion(slow.opened, 'first');
    fake.clipboard.image = { width: 4, height: 2, rgba: new Uint8Array(32) };
    fake.emit('clipboard-changed');
    await vi.waitFor(() => expect(fake.callsTo('process_clipboard_image')).toHaveLength(1));

    // A text copied while the image is still being converted.
    fake.clipboard.image = null;
    fake.clipboard.text = 'copied second';
    fake.emit('clipboard-changed');
    slow.open();
    await clipboardLineIdle();

    expect(contents()).toEqual(['copied second', dataUrl('thumb first')]);
    expect(sessionClipboardStore.getState().currentContent).toBe('copied second');
  });

  it('captures each copy the watcher saw, though the clipboard has moved on before the read', async () => {
    await initializeClipboard();
    const slow = gate();
    slowConversion(slow.opened, 'first');
    fake.clipboard.image = { width: 4, height: 2, rgba: new Uint8Array(32) };
    fake.emit('clipboard-changed', { sighting: fake.sight() });
    await vi.waitFor(() => expect(fake.callsTo('process_clipboard_image')).toHaveLength(1));
    // Two texts copied one after the other while the image is converted: the clipboard holds the
    // last alone when their captures read.
    fake.clipboard.image = null;
    for (const text of ['copied second', 'copied third']) {
      fake.clipboard.text = text;
      fake.emit('clipboard-changed', { sighting: fake.sight() });
    }
    slow.open();
    await clipboardLineIdle();
    expect(contents()).toEqual(['copied third', 'copied second', dataUrl('thumb first')]);
    expect(fake.sightings.size).toBe(0);  // each read took its own
  });

  it('answers any number of reports during a capture with one more read', async () => {
    await initializeClipboard();
    const slow = gate();
    slowConversion(slow.opened, 'busy');
    fake.clipboard.image = { width: 4, height: 2, rgba: new Uint8Array(32) };
    fake.calls.length = 0;
    fake.emit('clipboard-changed');
    await vi.waitFor(() => expect(fake.callsTo('process_clipboard_image')).toHaveLength(1));
    for (let i = 0; i < 5; i++) fake.emit('clipboard-changed');
    slow.open();
    await clipboardLineIdle();
    expect(fake.callsTo('plugin:clipboard-manager|read_image')).toHaveLength(2);
    expect(contents()).toEqual([dataUrl('thumb busy')]);
  });

  it("does not take the page's own selection for a new copy when the report crosses it", async () => {
    const pinned: ClipboardEntry = {
      id: 'pinned-1',
      timestamp: 500,
      content: 'pinned text',
      contentType: 'text',
      pinned: true,
      obscured: false,
      metadata: {},
    };
    sessionClipboardStore.setState({ entries: [pinned] });
    await initializeClipboard();
    const pasting = gate();
    fake.handle('hide_and_paste', async () => {
      await pasting.opened;
      return null;
    });

    const selecting = writeEntryToClipboardAndHide(500);
    await vi.waitFor(() => expect(fake.callsTo('hide_and_paste')).toHaveLength(1));
    // The watcher reports the write while the hide-and-paste is under way.
    fake.emit('clipboard-changed');
    pasting.open();
    await selecting;
    await clipboardLineIdle();

    expect(sessionClipboardStore.getState().entries).toEqual([pinned]);
    expect(sessionClipboardStore.getState().currentContent).toBe('pinned text');
  });

  describe('a pick while a copy made before it is still converting', () => {
    const entry = (content: string, timestamp: number, pinned: boolean): ClipboardEntry => ({
      id: `${content}-id`,
      timestamp,
      content,
      contentType: 'text',
      pinned,
      obscured: false,
      metadata: {},
    });
    const image = dataUrl('thumb large');

    /** An image copied, then, while its conversion is under way, the entry of timestamp 700 picked. */
    async function pickWhileConverting(entries: ClipboardEntry[], { failPaste = false, afterPick = async () => {} } = {}) {
      sessionClipboardStore.setState({ entries });
      await initializeClipboard();
      const slow = gate();
      slowConversion(slow.opened, 'large');
      if (failPaste) fake.fail('hide_and_paste', 'Failed to get main window', 1);
      fake.clipboard.image = { width: 4, height: 2, rgba: new Uint8Array(32) };
      const capturing = handleClipboardChanged(fake.sight());
      await vi.waitFor(() => expect(fake.callsTo('process_clipboard_image')).toHaveLength(1));
      // The conversion is still under way: the pick reaches the clipboard all the same.
      const picking = writeEntryToClipboardAndHide(700);
      await (failPaste ? expect(picking).rejects.toThrow('Hide and paste command failed.') : picking);
      expect(fake.clipboard.text).toBe('picked text');
      await afterPick();
      slow.open();
      await capturing;
      await clipboardLineIdle();
    }

    it.each([
      {
        name: 'an unpinned entry: the pick goes back above the copy',
        pinned: false,
        failPaste: false,
        shown: ['picked text', image, 'older text'],
        current: 'picked text',
      },
      {
        name: 'a pinned entry: it stays among the pins, above the copy',
        pinned: true,
        failPaste: false,
        shown: ['picked text', image, 'older text'],
        current: 'picked text',
      },
      {
        name: 'a pick whose paste failed: the copy is the newest, as if no pick had been made',
        pinned: false,
        failPaste: true,
        shown: [image, 'older text', 'picked text'],
        current: image,
      },
    ])('keeps the copy, for $name', async ({ pinned, failPaste, shown, current }) => {
      await pickWhileConverting([entry('older text', 900, false), entry('picked text', 700, pinned)], { failPaste });
      expect(sessionClipboardStore.getState().getSortedEntries().map((shownEntry) => shownEntry.content)).toEqual(shown);
      expect(sessionClipboardStore.getState().currentContent).toBe(current);
      expect(fake.clipboard.text).toBe('picked text');
      expect(fake.callsTo('plugin:clipboard-manager|write_image')).toHaveLength(0);
    });

    it('keeps the pinned pick where the user placed it', async () => {
      await pickWhileConverting([entry('picked text', 700, true)]);
      expect(sessionClipboardStore.getState().getEntryById('picked text-id')).toMatchObject({ timestamp: 700, pinned: true });
    });

    it('adds nothing when the history was cleared meanwhile', async () => {
      await pickWhileConverting([entry('picked text', 700, false)], { afterPick: clearHistory });
      expect(contents()).toEqual([]);
      expect(fake.logs.map((line) => line.message)).toContain(
        '[CLIPBOARD_EVENTS] The clipboard was cleared while it was read: the read is not added',
      );
    });
  });

  it('logs a failed capture and goes on with the next report', async () => {
    await initializeClipboard();
    fake.logs.length = 0;
    const real = settingsStore.getState();
    vi.mocked(settingsStore.getState).mockReturnValueOnce({
      ...real,
      getMaxHistoryLength: () => {
        throw new Error('settings unreadable');
      },
    });
    fake.clipboard.text = 'lost';
    await handleClipboardChanged();
    expect(messagesAt(ERROR)).toEqual(['[CLIPBOARD_EVENTS] Failed to capture clipboard content: settings unreadable']);

    fake.clipboard.text = 'kept';
    await handleClipboardChanged();
    expect(contents()).toEqual(['kept']);
  });
});

describe('masking a long text', () => {
  const filler = 'plain words\n\n'.repeat(Math.ceil(SLICED_CHECK_ABOVE_UTF16_UNITS / 13) + 1000);

  it.each([
    { name: 'a secret at its end', text: `${filler}the password`, obscured: true },
    { name: 'nothing sensitive', text: `${filler}the end`, obscured: false },
  ])('masks it as a short one would be, with $name', async ({ text, obscured }) => {
    const real = settingsStore.getState();
    vi.spyOn(settingsStore, 'getState').mockReturnValue({ ...real, getAutoHideSensitiveData: () => true });
    fake.clipboard.text = text;
    await handleClipboardChanged();
    const [entry] = sessionClipboardStore.getState().entries;
    expect(entry!.content === text).toBe(true);
    expect(entry!.obscured).toBe(obscured);
  });
});

describe('a permission error', () => {
  it('shows the fatal dialog and then ends the program', async () => {
    await initializeClipboard();
    fake.logs.length = 0;
    fake.emit('permission-error');
    await vi.waitFor(() => expect(fake.exited).toBe(true));
    expect(messagesAt(ERROR)[0]).toBe('[CLIPBOARD_EVENTS] Permission error detected - cannot access clipboard');
    expect(fake.dialog.messages).toEqual([
      {
        title: 'Permission Denied',
        kind: 'error',
        message: [
          'Unable to access clipboard.',
          '',
          'This typically occurs when the app is running from a removable volume.',
          '',
          'Please:',
          '1. Move the app to your Applications folder',
          '2. Grant necessary permissions in System Preferences',
          '3. Restart the app',
        ].join('\n'),
      },
    ]);
  });
});
