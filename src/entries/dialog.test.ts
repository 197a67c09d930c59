import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installDialogMethods } from '../lib/testing/dialog-methods';

vi.mock('../logger', () => ({
  logger: { trace: vi.fn(), debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() },
}));
vi.mock('../lib/platform', () => ({ isMobile: vi.fn(() => false) }));

import { isMobile } from '../lib/platform';
import { logger } from '../logger';
import { actionsDialog, type DialogAction } from './dialog';

beforeAll(() => {
  installDialogMethods();
});

const ACTIONS: DialogAction[] = [
  { label: 'Copy only', action: 'copy-to-clipboard-only', title: 'Copy to clipboard (do not paste)', ariaLabel: 'Copy to clipboard only' },
  { label: '<b>Pin</b>', action: 'toggle-pin', title: 'Pin entry' },
  { label: 'Delete', action: 'delete-entry' },
];

function box(element: Element, rect: Partial<DOMRect>): void {
  const full = { top: 0, left: 0, right: 0, bottom: 0, width: 0, height: 0, x: 0, y: 0, ...rect };
  vi.spyOn(element, 'getBoundingClientRect').mockReturnValue({ ...full, toJSON: () => full } as DOMRect);
}

/** An entry of the list with its menu button; the popup measures 120 x 60 when it opens. */
function entry(id: string, timestamp: string | null, top = 100): { element: HTMLElement; button: HTMLButtonElement } {
  const element = document.createElement('div');
  element.id = `entry-${id}`;
  element.className = 'entry-base clipboard-entry';
  element.tabIndex = 0;
  element.setAttribute('data-entry-id', id);
  if (timestamp !== null) element.setAttribute('data-timestamp', timestamp);
  const button = document.createElement('button');
  button.setAttribute('data-action', 'toggle-entry-dialog');
  element.appendChild(button);
  document.querySelector('main')!.appendChild(element);
  box(element, { top, right: 700, bottom: top + 60 });
  return { element, button };
}

function open(id: string, anchor: HTMLElement, actions = ACTIONS): HTMLDialogElement {
  const original = HTMLDialogElement.prototype.getBoundingClientRect;
  vi.spyOn(HTMLDialogElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLDialogElement) {
    return this.classList.contains('entry-dialog') ? ({ width: 120, height: 60, top: 0, left: 0, right: 120, bottom: 60 } as DOMRect) : original.call(this);
  });
  actionsDialog.showDialog(id, actions, 'Entry actions', anchor);
  return document.querySelector('dialog.entry-dialog') as HTMLDialogElement;
}

const buttons = () => Array.from(document.querySelectorAll<HTMLButtonElement>('.entry-action-button'));
const key = (name: string, shiftKey = false) =>
  document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: name, shiftKey, bubbles: true, cancelable: true }));

beforeEach(() => {
  vi.mocked(isMobile).mockReturnValue(false);
  document.body.innerHTML = '<main><header id="titlebar"></header></main><button id="outside">outside</button>';
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: 600 });
});

afterEach(() => {
  actionsDialog.closeCurrentDialog(false);
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

describe('actionsDialog markup', () => {
  it('builds the popup in main with the copied attributes, labels as text and the first button focused', () => {
    const { element } = entry('a1', '17');
    element.focus();
    const popup = open('a1', element);

    expect(popup.parentElement).toBe(document.querySelector('main'));
    expect(popup.open).toBe(true);
    expect(popup.className).toBe('entry-dialog');
    expect(popup.getAttribute('data-anchor-id')).toBe('a1');
    expect(popup.getAttribute('aria-label')).toBe('Entry actions');
    expect(element.classList.contains('entry-dialog-open')).toBe(true);

    const nav = popup.firstElementChild!;
    expect(nav.tagName).toBe('NAV');
    expect(popup.children).toHaveLength(1);
    for (const node of [popup, nav, ...buttons()]) {
      expect(node.getAttribute('data-entry-id')).toBe('a1');
      expect(node.getAttribute('data-timestamp')).toBe('17');
      expect(node.hasAttribute('data-prompt-id')).toBe(false);
    }
    expect(nav.getAttribute('role')).toBe('toolbar');
    expect(buttons().map((b) => [b.getAttribute('data-action'), b.getAttribute('aria-label'), b.getAttribute('title'), b.getAttribute('tabindex')])).toEqual([
      ['copy-to-clipboard-only', 'Copy to clipboard only', 'Copy to clipboard (do not paste)', '0'],
      ['toggle-pin', 'Pin entry', 'Pin entry', '-1'],
      ['delete-entry', 'Delete', null, '-1'],
    ]);
    // A label is text, never markup.
    const pin = buttons()[1]!;
    expect(pin.querySelector('b')).toBeNull();
    expect(pin.textContent).toBe('<b>Pin</b>');
    expect(pin.querySelector('span')!.style.pointerEvents).toBe('none');
    expect(document.activeElement).toBe(buttons()[0]);
  });

  it('passes no empty data-timestamp, opens an empty popup for no actions and focuses nothing on mobile', () => {
    vi.mocked(isMobile).mockReturnValue(true);
    const { element } = entry('a1', '');
    element.focus();
    const popup = open('a1', element, []);
    expect(popup.hasAttribute('data-timestamp')).toBe(false);
    expect(popup.getAttribute('data-entry-id')).toBe('a1');
    expect(buttons()).toHaveLength(0);
    expect(document.activeElement).toBe(element);
  });
});

describe('actionsDialog opening and closing', () => {
  it('toggles on the same id and gives the focus to what had it at the call', () => {
    const { element } = entry('a1', '17');
    open('a1', element);
    const outside = document.getElementById('outside')!;
    outside.focus();
    open('a1', element);
    expect(document.querySelector('.entry-dialog')).toBeNull();
    expect(element.classList.contains('entry-dialog-open')).toBe(false);
    expect(document.activeElement).toBe(outside);
  });

  it('replaces the popup of another entry in one step; Escape returns the focus to the second call', () => {
    const first = entry('a1', '17');
    const second = entry('b2', '18', 200);
    open('a1', first.element);
    second.button.focus();
    open('b2', second.element);
    expect(document.querySelectorAll('.entry-dialog')).toHaveLength(1);
    expect(first.element.classList.contains('entry-dialog-open')).toBe(false);
    expect(second.element.classList.contains('entry-dialog-open')).toBe(true);

    key('Escape');
    expect(document.querySelector('.entry-dialog')).toBeNull();
    expect(document.activeElement).toBe(second.button);
    expect(vi.mocked(logger.debug)).toHaveBeenCalledWith('[ACTIONS_DIALOG] Closing current dialog (restoreFocus=true)');
  });

  it('closes without moving the focus when asked, and a close by another route clears the state', async () => {
    const { element } = entry('a1', '17');
    element.focus();
    open('a1', element);
    actionsDialog.closeCurrentDialog(false);
    expect(document.activeElement).toBe(buttons()[0] ?? document.body);

    element.focus();
    const popup = open('a1', element);
    buttons()[1]!.focus();
    popup.close();
    await new Promise((done) => setTimeout(done, 0));
    expect(document.querySelector('.entry-dialog')).toBeNull();
    expect(element.classList.contains('entry-dialog-open')).toBe(false);
    expect(document.activeElement).toBe(element);
    expect(actionsDialog.isClickOutsideDialog(document.getElementById('outside'))).toBe(false);
  });

  it('tells outside clicks from clicks in the popup or on a menu button', () => {
    const { element, button } = entry('a1', '17');
    expect(actionsDialog.isClickOutsideDialog(document.getElementById('outside'))).toBe(false);
    open('a1', element);
    expect(actionsDialog.isClickOutsideDialog(document.getElementById('outside'))).toBe(true);
    expect(actionsDialog.isClickOutsideDialog(element)).toBe(true);
    expect(actionsDialog.isClickOutsideDialog(buttons()[0]!.firstElementChild)).toBe(false);
    expect(actionsDialog.isClickOutsideDialog(button)).toBe(false);
  });
});

describe('actionsDialog keys', () => {
  it.each([
    { keys: [['Tab']], expected: 1 },
    { keys: [['Tab'], ['Tab'], ['Tab']], expected: 0 },
    { keys: [['Tab', true]], expected: 2 },
    { keys: [['ArrowDown'], ['ArrowRight']], expected: 2 },
    { keys: [['ArrowUp']], expected: 2 },
    { keys: [['ArrowLeft'], ['ArrowLeft']], expected: 1 },
  ])('$keys moves to button $expected with a roving tab index', ({ keys, expected }) => {
    const { element } = entry('a1', '17');
    open('a1', element);
    for (const [name, shift] of keys) key(name as string, shift === true);
    expect(document.activeElement).toBe(buttons()[expected]);
    expect(buttons().map((b) => b.getAttribute('tabindex'))).toEqual(buttons().map((_, i) => (i === expected ? '0' : '-1')));
  });

  it('leaves keys alone while the focus is outside the popup, and cancels only its own keys', () => {
    vi.mocked(isMobile).mockReturnValue(true);
    const { element } = entry('a1', '17');
    element.focus();
    open('a1', element);
    key('Escape');
    key('ArrowDown');
    expect(document.querySelector('.entry-dialog')).not.toBeNull();
    expect(document.activeElement).toBe(element);

    buttons()[0]!.focus();
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    buttons()[0]!.dispatchEvent(enter);
    expect(enter.defaultPrevented).toBe(false);
  });
});

describe('actionsDialog placement', () => {
  const placed = (popup: HTMLDialogElement) => ({
    top: popup.style.top,
    left: popup.style.left,
    width: popup.style.width,
    reverse: popup.classList.contains('entry-dialog--reverse'),
  });

  it.each([
    // 45 + 60 = 105 > 100 above the bottom edge: above the anchor.
    { anchorTop: 500, expected: { top: '455px', left: '562px', width: '120px', reverse: true } },
    // Exactly at the edge stays below.
    { anchorTop: 495, expected: { top: '540px', left: '562px', width: '120px', reverse: false } },
    { anchorTop: 100, expected: { top: '145px', left: '562px', width: '120px', reverse: false } },
  ])('an anchor at $anchorTop places the popup at $expected.top', ({ anchorTop, expected }) => {
    const { element } = entry('a1', '17', anchorTop);
    const popup = open('a1', element);
    expect(placed(popup)).toEqual(expected);
    expect(popup.style.position).toBe('fixed');
    expect(popup.style.transform).toBe('none');
  });

  it('follows its anchor on scroll with the size measured at opening, once per frame', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
    const { element } = entry('a1', '17', 100);
    const popup = open('a1', element);
    const measure = vi.mocked(HTMLDialogElement.prototype.getBoundingClientRect);
    measure.mockClear();

    box(element, { top: 300, right: 650 });
    window.dispatchEvent(new Event('scroll'));
    window.dispatchEvent(new Event('resize'));
    expect(frames).toHaveLength(1);
    frames.shift()!(0);
    expect(placed(popup)).toEqual({ top: '345px', left: '512px', width: '120px', reverse: false });
    expect(measure).not.toHaveBeenCalled();
  });

  it('closes with focus return when a scroll finds the anchor gone', () => {
    const { element } = entry('a1', '17');
    element.focus();
    open('a1', element);
    element.remove();
    window.dispatchEvent(new Event('scroll'));
    expect(document.querySelector('.entry-dialog')).toBeNull();
  });
});
