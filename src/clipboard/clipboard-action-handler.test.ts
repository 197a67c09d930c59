import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installDialogMethods } from '../lib/testing/dialog-methods';

vi.mock('../logger', () => ({
  logger: { trace: vi.fn(), debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() },
}));
vi.mock('../lib/platform', () => ({ isMobile: () => false }));
vi.mock('./clipboard-operations', () => ({
  writeEntryToClipboardAndHide: vi.fn(async () => {}),
  writeEntryToClipboardOnly: vi.fn(async () => {}),
}));
vi.mock('../lib/host-bridge', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../lib/host-bridge')>()),
  saveImageAsFile: vi.fn(async () => true),
}));
vi.mock('../lib/error-dialog-service', () => ({ ErrorDialogService: { showError: vi.fn(async () => {}) } }));

import { actionsDialog } from '../entries/dialog';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { saveImageAsFile } from '../lib/host-bridge';
import { keyboardHandler } from '../lib/keyboard-handler';
import { logger } from '../logger';
import { settingsStore } from '../settings/settings-store';
import { sweepSortables } from '../ui/list-renderer';
import { clipboardActionHandler, describeClick } from './clipboard-action-handler';
import { writeEntryToClipboardAndHide, writeEntryToClipboardOnly } from './clipboard-operations';
import { renderClipboardView } from './clipboard-renderer';
import { sessionClipboardStore } from './store';
import type { ClipboardEntry } from './types';

const IMAGE = 'data:image/png;base64,iVBORw0KGgo=';
const FULL_IMAGE = 'data:image/png;base64,RlVMTA==';

// The label dialog exactly as the page ships it.
const labelModalMarkup = (() => {
  const html = readFileSync(join(process.cwd(), 'index.html'), 'utf8');
  const start = html.indexOf('<dialog id="label-modal"');
  return html.slice(start, html.indexOf('</dialog>', start) + '</dialog>'.length);
})();

beforeAll(() => {
  installDialogMethods();
  document.body.innerHTML = `<main><div id="clipboard-content"></div></main>${labelModalMarkup}`;
  clipboardActionHandler.initialize();
  keyboardHandler.initialize();
});

let now = 5000;
function entry(fields: Partial<ClipboardEntry>): ClipboardEntry {
  now += 1;
  return { id: `id${now}`, timestamp: now, content: `text ${now}`, contentType: 'text', pinned: false, obscured: false, metadata: {}, ...fields };
}

function seed(entries: ClipboardEntry[]): void {
  sessionClipboardStore.setState({ entries, currentContent: '', currentContentType: 'text' });
  draw();
}

function draw(): void {
  const state = sessionClipboardStore.getState();
  renderClipboardView(document.getElementById('clipboard-content')!, state.getSortedEntries(), {
    currentContent: state.currentContent,
    currentContentType: state.currentContentType,
  });
}

const el = (entry: ClipboardEntry) => document.getElementById(`entry-${entry.id}`)!;
const stored = (entry: ClipboardEntry) => sessionClipboardStore.getState().getEntryById(entry.id);
const popupLabels = () => Array.from(document.querySelectorAll('.entry-dialog .entry-action-button'), (b) => b.textContent);
const popupButton = (action: string) => document.querySelector<HTMLElement>(`.entry-dialog [data-action="${action}"]`)!;
const messages = (level: 'debug' | 'info' | 'warn' | 'error') => vi.mocked(logger[level]).mock.calls.map((call) => String(call[0]));
const settle = () => new Promise((done) => setTimeout(done, 0));

async function click(target: Element): Promise<void> {
  target.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
  await settle();
}

async function openPopup(entryValue: ClipboardEntry): Promise<void> {
  await click(el(entryValue).querySelector('.menu-toggle-button svg path') ?? el(entryValue).querySelector('.menu-toggle-button')!);
}

let unsubscribe: () => void;

beforeEach(() => {
  settingsStore.getState().setHideOnSelect(true);
  unsubscribe = sessionClipboardStore.subscribe(draw);
  for (const level of ['debug', 'info', 'warn', 'error'] as const) vi.mocked(logger[level]).mockClear();
  vi.mocked(writeEntryToClipboardAndHide).mockReset().mockResolvedValue(undefined);
  vi.mocked(writeEntryToClipboardOnly).mockReset().mockResolvedValue(undefined);
  vi.mocked(saveImageAsFile).mockReset().mockResolvedValue(true);
  vi.mocked(ErrorDialogService.showError).mockClear();
});

afterEach(() => {
  unsubscribe();
  actionsDialog.closeCurrentDialog(false);
  const modal = document.getElementById('label-modal') as HTMLDialogElement;
  if (modal.open) modal.close();
  sweepSortables();
});

describe('selecting an entry', () => {
  it('writes the clicked entry, from any point of it, by its timestamp', async () => {
    const a = entry({ content: 'alpha' });
    seed([a]);
    await click(el(a).querySelector('p')!);
    expect(writeEntryToClipboardAndHide).toHaveBeenCalledWith(a.timestamp);
    expect(messages('debug')).toContain(`📋 [ACTION] Writing entry to clipboard: ${a.timestamp}`);
  });

  it('logs a failing write on the click path and shows it on the Enter path', async () => {
    const a = entry({ content: 'alpha' });
    seed([a]);
    vi.mocked(writeEntryToClipboardAndHide).mockRejectedValue(new Error('clipboard busy'));
    await click(el(a));
    expect(messages('error')).toContain('📋 ClipboardActionHandler: Error executing action write-to-clipboard: clipboard busy');
    expect(ErrorDialogService.showError).not.toHaveBeenCalled();

    el(a).focus();
    el(a).dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    await settle();
    expect(writeEntryToClipboardAndHide).toHaveBeenLastCalledWith(a.timestamp);
    expect(messages('error')).toContain('📋 [KEYBOARD] Failed to write entry to clipboard: clipboard busy');
    expect(ErrorDialogService.showError).toHaveBeenCalledWith('Error Copying to Clipboard', 'clipboard busy');
  });

  it('finds the Enter entry by its id, so a stale timestamp still selects it', async () => {
    const a = entry({ content: 'alpha' });
    seed([a]);
    const element = el(a);
    element.setAttribute('data-timestamp', '1');
    element.focus();
    element.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    expect(writeEntryToClipboardAndHide).toHaveBeenCalledWith(a.timestamp);

    element.setAttribute('data-entry-id', 'gone');
    element.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    expect(messages('warn')).toContain('📋 [KEYBOARD] Entry not found for id=gone');
    expect(writeEntryToClipboardAndHide).toHaveBeenCalledTimes(1);
  });

  it('logs the click by the length of the text, never the text itself', () => {
    const target = document.createElement('p');
    target.className = 'clamp-3-lines';
    target.dataset.entryId = 'x';
    target.textContent = 'hunter2 is my password';
    document.createElement('div').appendChild(target);
    const line = describeClick(target);
    expect(line).not.toContain('hunter2');
    expect(JSON.parse(line)).toEqual({
      tag: 'p',
      id: '',
      className: 'clamp-3-lines',
      data: { entryId: 'x' },
      parentTag: 'div',
      parentClassName: '',
      textLength: 22,
    });
  });
});

describe('the actions popup of an entry', () => {
  it.each([
    {
      name: 'a pinned, labelled, masked text with hide-on-select on',
      hide: true,
      fields: { pinned: true, label: 'work', obscured: true },
      expected: ['Copy only', 'Unpin', 'Remove Label', 'Show', 'Delete'],
    },
    {
      name: 'an unpinned image without a label with hide-on-select off',
      hide: false,
      fields: { contentType: 'image' as const, content: IMAGE },
      expected: ['Save as file', 'Pin', 'Add Label', 'Delete'],
    },
    {
      name: 'a plain text with hide-on-select on',
      hide: true,
      fields: {},
      expected: ['Copy only', 'Pin', 'Add Label', 'Hide', 'Delete'],
    },
  ])('lists for $name: $expected', async ({ hide, fields, expected }) => {
    settingsStore.getState().setHideOnSelect(hide);
    const a = entry(fields);
    seed([a]);
    await openPopup(a);
    expect(popupLabels()).toEqual(expected);
    expect(popupButton('delete-entry').getAttribute('aria-label')).toBe('Delete this entry');
    expect(popupButton('delete-entry').getAttribute('title')).toBe('Delete entry');
    expect(document.querySelector('.entry-dialog')!.getAttribute('aria-label')).toBe('Entry actions');
  });

  it('closes on a click elsewhere without copying; a second click then copies', async () => {
    const a = entry({});
    const b = entry({});
    seed([a, b]);
    await openPopup(a);
    await click(el(b));
    expect(document.querySelector('.entry-dialog')).toBeNull();
    expect(writeEntryToClipboardAndHide).not.toHaveBeenCalled();
    await click(el(b));
    expect(writeEntryToClipboardAndHide).toHaveBeenCalledWith(b.timestamp);
  });

  it('toggles on its own menu button and moves to another entry on that one', async () => {
    const a = entry({});
    const b = entry({});
    seed([a, b]);
    await openPopup(a);
    await openPopup(a);
    expect(document.querySelector('.entry-dialog')).toBeNull();
    await openPopup(a);
    await openPopup(b);
    expect(document.querySelectorAll('.entry-dialog')).toHaveLength(1);
    expect(document.querySelector('.entry-dialog')!.getAttribute('data-entry-id')).toBe(b.id);
    expect(el(b).classList.contains('entry-dialog-open')).toBe(true);
  });

  it.each([
    { action: 'toggle-pin', check: (e: ClipboardEntry | undefined) => expect(e?.pinned).toBe(true) },
    { action: 'toggle-obscure', check: (e: ClipboardEntry | undefined) => expect(e?.obscured).toBe(true) },
    { action: 'delete-entry', check: (e: ClipboardEntry | undefined) => expect(e).toBeUndefined() },
  ])('$action changes the store and closes the popup', async ({ action, check }) => {
    const a = entry({});
    seed([a, entry({})]);
    await openPopup(a);
    await click(popupButton(action));
    check(stored(a));
    expect(document.querySelector('.entry-dialog')).toBeNull();
  });

  it('copies only, removes a label with its badge and leaves the clipboard alone on delete', async () => {
    const a = entry({ label: 'work' });
    seed([a]);
    await openPopup(a);
    await click(popupButton('copy-to-clipboard-only'));
    expect(writeEntryToClipboardOnly).toHaveBeenCalledWith(a.timestamp);
    expect(writeEntryToClipboardAndHide).not.toHaveBeenCalled();

    await openPopup(a);
    await click(popupButton('remove-label'));
    expect(stored(a)!.label).toBeUndefined();
    expect(el(a).querySelector('.entry-label-indicator')).toBeNull();
  });

  it('does nothing for an item whose entry was re-added; the popup closes as usual', async () => {
    const a = entry({});
    seed([a]);
    await openPopup(a);
    sessionClipboardStore.setState({ entries: [{ ...a, timestamp: a.timestamp + 100 }] });
    await click(popupButton('toggle-pin'));
    expect(stored(a)!.pinned).toBe(false);
    expect(document.querySelector('.entry-dialog')).toBeNull();
  });

  it('warns for a menu button whose entry the store does not hold (a prompt\'s)', async () => {
    const button = document.createElement('button');
    button.setAttribute('data-action', 'toggle-entry-dialog');
    button.setAttribute('data-timestamp', '42');
    document.querySelector('main')!.appendChild(button);
    await click(button);
    button.remove();
    expect(messages('warn')).toContain('📋 [ACTION] Entry not found for timestamp: 42');
    expect(document.querySelector('.entry-dialog')).toBeNull();
  });

  it('leaves a prompt item\'s menu button to the prompts, even when an entry has its timestamp', async () => {
    const a = entry({});
    seed([a]);
    const prompt = document.createElement('div');
    prompt.className = 'prompt-entry';
    const button = document.createElement('button');
    button.setAttribute('data-action', 'toggle-entry-dialog');
    button.setAttribute('data-timestamp', String(a.timestamp));
    prompt.appendChild(button);
    document.querySelector('main')!.appendChild(prompt);
    await click(button);
    prompt.remove();
    expect(document.querySelector('.entry-dialog')).toBeNull();
    expect(messages('warn')).toEqual([]);
  });

  it('leaves other views\' values alone', async () => {
    const button = document.createElement('button');
    button.setAttribute('data-action', 'copy-emoji');
    document.querySelector('main')!.appendChild(button);
    await click(button);
    button.remove();
    expect(messages('debug')).toContain('📋 ClipboardActionHandler: Unknown action: copy-emoji');
  });
});

describe('saving an image', () => {
  it.each([
    { name: 'saved: the full-size image, popup closed', metadata: { originalImageData: FULL_IMAGE }, answer: true, data: FULL_IMAGE, open: false },
    { name: 'no full-size image: the thumbnail', metadata: {}, answer: true, data: IMAGE, open: false },
    { name: 'cancelled: the popup stays', metadata: {}, answer: false, data: IMAGE, open: true },
  ])('$name', async ({ metadata, answer, data, open }) => {
    vi.mocked(saveImageAsFile).mockResolvedValue(answer);
    const a = entry({ contentType: 'image', content: IMAGE, metadata });
    seed([a]);
    await openPopup(a);
    await click(popupButton('save-image-as-file'));
    expect(saveImageAsFile).toHaveBeenCalledWith(data);
    expect(document.querySelector('.entry-dialog') !== null).toBe(open);
    expect(ErrorDialogService.showError).not.toHaveBeenCalled();
  });

  it.each([
    { failure: new Error('disk full'), message: 'disk full' },
    { failure: new Error(''), message: 'Failed to save image to file' },
  ])('shows a failure ($message) and keeps the popup open', async ({ failure, message }) => {
    vi.mocked(saveImageAsFile).mockRejectedValue(failure);
    const a = entry({ contentType: 'image', content: IMAGE });
    seed([a]);
    await openPopup(a);
    await click(popupButton('save-image-as-file'));
    expect(ErrorDialogService.showError).toHaveBeenCalledWith('Error Saving Image', message);
    expect(document.querySelector('.entry-dialog')).not.toBeNull();
  });
});

describe('the label dialog', () => {
  const modal = () => document.getElementById('label-modal') as HTMLDialogElement;
  const input = () => document.getElementById('label-input') as HTMLInputElement;

  async function openLabelDialog(a: ClipboardEntry): Promise<void> {
    await openPopup(a);
    await click(popupButton('set-label'));
  }

  function submit(): void {
    document.getElementById('labelForm')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  }

  it('has the markup the handler relies on', () => {
    expect(input().maxLength).toBe(50);
    expect(input().getAttribute('aria-describedby')).toBe('label-input-error');
    expect(document.querySelector('label[for="label-input"] > span[data-i18n="labelForm.label"]')).not.toBeNull();
    expect((document.getElementById('label-timestamp') as HTMLInputElement).type).toBe('hidden');
    expect(document.getElementById('label-modal-close-btn')!.getAttribute('aria-label')).toBe('Close label dialog');
    expect(document.getElementById('label-save-btn')!.getAttribute('type')).toBe('submit');
  });

  it('opens empty for the entry, takes the focus, and stores the trimmed label', async () => {
    const a = entry({});
    seed([a]);
    await openLabelDialog(a);
    expect(modal().open).toBe(true);
    expect(document.querySelector('.entry-dialog')).toBeNull();
    expect(document.activeElement).toBe(input());
    expect((document.getElementById('label-timestamp') as HTMLInputElement).value).toBe(String(a.timestamp));

    input().value = '  project x  ';
    submit();
    expect(stored(a)!.label).toBe('project x');
    expect(modal().open).toBe(false);
    expect(input().value).toBe('');
    expect(el(a).querySelector('.entry-label-indicator')!.textContent).toBe('project x');
  });

  it.each([
    { name: 'the close button', close: () => document.getElementById('label-modal-close-btn')!.click() },
    { name: 'a backdrop click', close: () => modal().dispatchEvent(new MouseEvent('click', { bubbles: true })) },
  ])('closes by $name without storing, and starts empty the next time', async ({ close }) => {
    const a = entry({});
    seed([a]);
    await openLabelDialog(a);
    input().value = 'draft';
    close();
    expect(modal().open).toBe(false);
    expect(stored(a)!.label).toBeUndefined();
    await openLabelDialog(a);
    expect(input().value).toBe('');
  });

  it('an empty label removes it, and a label for an entry gone meanwhile changes nothing', async () => {
    const a = entry({});
    seed([a]);
    await openLabelDialog(a);
    input().value = '   ';
    submit();
    expect(stored(a)!.label).toBeUndefined();

    await openLabelDialog(a);
    sessionClipboardStore.getState().deleteEntry(a.timestamp);
    input().value = 'late';
    submit();
    expect(sessionClipboardStore.getState().entries).toEqual([]);
    expect(modal().open).toBe(false);
  });
});
