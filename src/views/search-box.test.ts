import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../lib/testing/fakeHost';

vi.mock('./search-render', () => ({ flushPendingSearchRender: vi.fn(() => Promise.resolve()) }));

const SHELL = `
  <input id="search-input" type="search">
  <div id="clipboard-content">
    <div id="entry-1" class="clipboard-entry" tabindex="0">first</div>
    <div id="entry-2" class="clipboard-entry" tabindex="0">second</div>
  </div>
  <div id="emoji-picker-container"><button class="emoji-item">😀</button></div>
  <div id="container" tabindex="-1"></div>
  <button id="plain-button">b</button><a id="link" href="#x">a</a><select id="select"></select>
  <textarea id="notes"></textarea><div id="editable" contenteditable="true"></div>
  <dialog id="label-modal"><input id="label-input"></dialog>`;

let fake: FakeHost;
let clicked: string[];
let laterKeys: string[];

async function load() {
  vi.resetModules();
  const search = await import('./search-box');
  const { uiStateStore } = await import('./store');
  const { flushPendingSearchRender } = await import('./search-render');
  search.initializeSearch();
  // Bound after the search box's listeners, as the Enter-key registry is.
  document.addEventListener('keydown', recordLaterKey);
  return { ...search, ui: uiStateStore, flush: vi.mocked(flushPendingSearchRender) };
}

const box = () => document.getElementById('search-input') as HTMLInputElement;
const messages = () => fake.logs.map((line) => line.message);
const settle = () => new Promise((done) => setTimeout(done, 0));

function press(target: Element, key: string, modifiers: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...modifiers });
  target.dispatchEvent(event);
  return event;
}

function type(text: string): void {
  box().value = text;
  box().dispatchEvent(new Event('input', { bubbles: true }));
}

beforeEach(() => {
  fake = installFakeHost();
  document.body.innerHTML = SHELL;
  clicked = [];
  laterKeys = [];
  document.addEventListener('click', recordClick);
});

afterEach(async () => {
  document.removeEventListener('click', recordClick);
  document.removeEventListener('keydown', recordLaterKey);
  (await import('./search-box')).cleanupSearch();
  uninstallFakeHost();
  vi.clearAllMocks();
});

function recordLaterKey(event: KeyboardEvent): void {
  laterKeys.push(event.key);
}

function recordClick(event: Event): void {
  clicked.push((event.target as Element).id || (event.target as Element).className);
}

describe('the search box', () => {
  it('stores every change at once and logs only its length', async () => {
    const { ui } = await load();
    type('my password is hunter2');
    expect(ui.getState().searchQuery).toBe('my password is hunter2');
    expect(messages()).toContain('[SEARCH] Input event fired, value of 22 characters');
    expect(messages().some((line) => line.includes('hunter2'))).toBe(false);
  });

  it('starts from the stored query and warns without a box', async () => {
    document.getElementById('search-input')!.remove();
    await load();
    expect(messages()).toContain('[SEARCH] Search input element not found during initialization');
  });

  it('empties itself and the query on Escape without cancelling the key', async () => {
    const { ui } = await load();
    type('abc');
    const event = press(box(), 'Escape');
    expect(box().value).toBe('');
    expect(ui.getState().searchQuery).toBe('');
    expect(event.defaultPrevented).toBe(false);
  });

  it('selects the first result of the current view on Enter, once, after drawing a pending search', async () => {
    const { flush } = await load();
    // The pending render filters the list: only the second entry is left.
    flush.mockImplementationOnce(async () => {
      document.getElementById('entry-1')!.remove();
    });
    type('sec');
    const event = press(box(), 'Enter');
    expect(event.defaultPrevented).toBe(true);
    await settle();
    expect(flush).toHaveBeenCalledTimes(1);
    expect(clicked).toEqual(['entry-2']);
    expect(document.activeElement?.id).toBe('entry-2');
  });

  it('does nothing but a debug line when the view shows no entries', async () => {
    const { ui } = await load();
    ui.getState().setCurrentView('prompts');
    box().focus();
    press(box(), 'Enter');
    await settle();
    expect(clicked).toEqual([]);
    expect(document.activeElement).toBe(box());
    expect(messages()).toContain('[SEARCH] No entries found for view: prompts');
  });
});

describe('focus-on-type', () => {
  it.each([
    { what: 'a letter on an entry', target: 'entry-1', key: 'a', jumps: true },
    { what: 'a digit on the page body', target: 'body', key: '7', jumps: true },
    { what: 'the space bar on a container', target: 'container', key: ' ', jumps: true },
    { what: 'a capital with Shift', target: 'entry-1', key: 'A', modifiers: { shiftKey: true }, jumps: true },
    { what: 'Ctrl+C', target: 'entry-1', key: 'c', modifiers: { ctrlKey: true }, jumps: false },
    { what: 'Alt with a letter', target: 'entry-1', key: 'x', modifiers: { altKey: true }, jumps: false },
    { what: 'Meta with a letter', target: 'entry-1', key: 'x', modifiers: { metaKey: true }, jumps: false },
    { what: 'Tab', target: 'entry-1', key: 'Tab', jumps: false },
    { what: 'an arrow key', target: 'entry-1', key: 'ArrowDown', jumps: false },
    { what: 'a function key', target: 'entry-1', key: 'F5', jumps: false },
    { what: 'a letter in a text area', target: 'notes', key: 'a', jumps: false },
    { what: 'a letter in a dialog field', target: 'label-input', key: 'a', jumps: false },
  ])('$what: jumps into the box = $jumps', async ({ target, key, modifiers, jumps }) => {
    await load();
    const element = target === 'body' ? document.body : document.getElementById(target)!;
    press(element, key, modifiers);
    expect(document.activeElement === box()).toBe(jumps);
  });

  it('leaves the box alone while a dialog is open', async () => {
    await load();
    (document.getElementById('label-modal') as HTMLDialogElement).setAttribute('open', '');
    press(document.getElementById('entry-1')!, 'a');
    expect(document.activeElement).not.toBe(box());
  });

  it('starts a new search after the window lost the focus, unless the user goes back into the box', async () => {
    const { ui, setShouldClearOnNextType, getShouldClearOnNextType } = await load();
    type('old query');
    setShouldClearOnNextType(true);
    expect(messages()).toContain('[SEARCH] Set shouldClearOnNextType to true');
    press(document.getElementById('entry-1')!, 'n');
    expect(box().value).toBe('');
    expect(ui.getState().searchQuery).toBe('');
    expect(getShouldClearOnNextType()).toBe(false);

    type('kept');
    for (const event of ['focus', 'click']) {
      setShouldClearOnNextType(true);
      box().dispatchEvent(new Event(event));
      expect(getShouldClearOnNextType()).toBe(false);
    }
    box().blur();
    press(document.getElementById('entry-1')!, 'n');
    expect(box().value).toBe('kept');
  });
});

describe('the document Escape and Enter', () => {
  it('empties the box on Escape elsewhere, unless a dialog is open or the popup cancelled the key', async () => {
    const { ui } = await load();
    const entry = document.getElementById('entry-1')!;

    type('abc');
    const cancelled = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    entry.addEventListener('keydown', (event) => event.preventDefault(), { once: true });
    entry.dispatchEvent(cancelled);
    expect(box().value).toBe('abc');

    document.getElementById('label-modal')!.setAttribute('open', '');
    press(entry, 'Escape');
    expect(box().value).toBe('abc');
    document.getElementById('label-modal')!.removeAttribute('open');

    const event = press(entry, 'Escape');
    expect(box().value).toBe('');
    expect(ui.getState().searchQuery).toBe('');
    expect(event.defaultPrevented).toBe(false);
  });

  it('selects the first result once on Enter from the page body, and ends the key there', async () => {
    await load();
    const event = press(document.body, 'Enter');
    expect(event.defaultPrevented).toBe(true);
    expect(laterKeys).toEqual([]);
    await settle();
    expect(clicked).toEqual(['entry-1']);
  });

  it.each([
    'entry-1',
    'plain-button',
    'link',
    'select',
    'notes',
    'editable',
    'label-input',
  ])('leaves Enter on %s to others', async (id) => {
    await load();
    const event = press(document.getElementById(id)!, 'Enter');
    await settle();
    expect(event.defaultPrevented).toBe(false);
    expect(laterKeys).toEqual(['Enter']);
    expect(clicked).toEqual([]);
  });

  it('leaves Enter on the page body alone while a dialog is open', async () => {
    await load();
    document.getElementById('label-modal')!.setAttribute('open', '');
    press(document.body, 'Enter');
    await settle();
    expect(clicked).toEqual([]);
  });
});
