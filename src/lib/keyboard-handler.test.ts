import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../logger', () => ({
  logger: { trace: vi.fn(), debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() },
}));
vi.mock('./platform', () => ({ isMobile: vi.fn(() => false) }));

import { logger } from '../logger';
import { isMobile } from './platform';

// A fresh registry per test: the module holds the page's one instance.
async function freshHandler() {
  vi.resetModules();
  const module = await import('./keyboard-handler');
  return module.keyboardHandler;
}

function focusable(tag: string, className: string, attributes: Record<string, string> = {}): HTMLElement {
  const element = document.createElement(tag);
  element.className = className;
  element.tabIndex = 0;
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
  document.body.appendChild(element);
  return element;
}

function pressEnter(target: Element = document.activeElement ?? document.body, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

const messages = (level: 'debug' | 'info' | 'warn' | 'error') => vi.mocked(logger[level]).mock.calls.map((call) => call[0]);

let cleanup: (() => void) | null = null;

beforeEach(() => {
  vi.mocked(isMobile).mockReturnValue(false);
  for (const level of ['debug', 'info', 'warn', 'error'] as const) vi.mocked(logger[level]).mockClear();
});

afterEach(() => {
  cleanup?.();
  cleanup = null;
  document.body.replaceChildren();
});

describe('keyboardHandler', () => {
  it('runs the first registration, in order, whose class the focused element itself carries', async () => {
    const handler = await freshHandler();
    cleanup = () => handler.cleanup();
    const clipboard = vi.fn();
    const emoji = vi.fn();
    handler.register('clipboard-entry', clipboard);
    handler.register('prompt-entry', vi.fn());
    handler.register('emoji-item', emoji);
    handler.initialize();
    expect(messages('info')).toContain('[KEYBOARD_HANDLER] Initialized with 3 registered handlers');

    const both = focusable('div', 'clipboard-entry emoji-item');
    both.focus();
    const event = pressEnter(both, { shiftKey: true });
    expect(clipboard).toHaveBeenCalledWith(both);
    expect(emoji).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(true);
    expect(messages('debug')).toContain('[KEYBOARD_HANDLER] Enter key handled for class: clipboard-entry');
  });

  it.each([
    {
      name: 'an ancestor with the class does not count, and a button keeps its own Enter',
      build: () => {
        const entry = focusable('div', 'clipboard-entry');
        const button = focusable('button', 'menu-toggle-button');
        entry.appendChild(button);
        return button;
      },
    },
    { name: 'the search box handles its own Enter', build: () => focusable('input', 'clipboard-entry', { type: 'search' }) },
  ])('runs nothing when $name', async ({ build }) => {
    const handler = await freshHandler();
    cleanup = () => handler.cleanup();
    const action = vi.fn();
    handler.register('clipboard-entry', action);
    handler.initialize();
    const target = build();
    target.focus();
    const event = pressEnter(target);
    expect(action).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(false);
  });

  it('lists what it has when nothing matches, and ignores other keys', async () => {
    const handler = await freshHandler();
    cleanup = () => handler.cleanup();
    const action = vi.fn();
    handler.register('clipboard-entry', action);
    handler.register('emoji-item', action);
    handler.initialize();
    const other = focusable('div', 'plain thing');
    other.focus();
    other.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }));
    pressEnter(other);
    expect(action).not.toHaveBeenCalled();
    expect(messages('debug')).toEqual(
      expect.arrayContaining([
        '[KEYBOARD_HANDLER] No matching config found for element classes: plain thing',
        '[KEYBOARD_HANDLER] Available configs: clipboard-entry, emoji-item',
      ]),
    );
  });

  it('logs a failing action, thrown or rejected, and keeps serving', async () => {
    const handler = await freshHandler();
    cleanup = () => handler.cleanup();
    handler.register('thrower', () => {
      throw new Error('boom');
    });
    handler.register('rejecter', () => Promise.reject('no clipboard'));
    handler.initialize();
    const thrower = focusable('div', 'thrower');
    thrower.focus();
    pressEnter(thrower);
    const rejecter = focusable('div', 'rejecter');
    rejecter.focus();
    pressEnter(rejecter);
    await Promise.resolve();
    await Promise.resolve();
    expect(messages('error')).toEqual([
      '[KEYBOARD_HANDLER] Error executing action for class thrower: boom',
      '[KEYBOARD_HANDLER] Error executing action for class rejecter: no clipboard',
    ]);
  });

  it('serves registrations made after initialize, and stops after cleanup until initialized again', async () => {
    const handler = await freshHandler();
    cleanup = () => handler.cleanup();
    handler.initialize();
    const action = vi.fn();
    handler.register('late', action);
    const element = focusable('div', 'late');
    element.focus();
    pressEnter(element);
    expect(action).toHaveBeenCalledTimes(1);

    handler.initialize();
    expect(messages('warn')).toContain('[KEYBOARD_HANDLER] Already initialized, skipping');
    handler.cleanup();
    pressEnter(element);
    expect(action).toHaveBeenCalledTimes(1);
    handler.initialize();
    pressEnter(element);
    expect(action).toHaveBeenCalledTimes(2);
  });

  it('installs nothing on a mobile platform, and stays initialized after cleanup there', async () => {
    vi.mocked(isMobile).mockReturnValue(true);
    const handler = await freshHandler();
    const action = vi.fn();
    handler.register('clipboard-entry', action);
    handler.initialize();
    expect(messages('info')).toContain('[KEYBOARD_HANDLER] Mobile platform detected, skipping keyboard navigation setup');
    const entry = focusable('div', 'clipboard-entry');
    entry.focus();
    pressEnter(entry);
    expect(action).not.toHaveBeenCalled();
    handler.cleanup();
    handler.initialize();
    expect(messages('warn')).toContain('[KEYBOARD_HANDLER] Already initialized, skipping');
  });
});

describe('findAction', () => {
  it('resolves the nearest data-action from the target up, and none above the top', async () => {
    const { findAction } = await import('../entries/actions');
    document.body.innerHTML =
      '<div id="entry-1" data-action="write-to-clipboard"><button id="menu" data-action="toggle-entry-dialog"><svg><path></path></svg></button><p data-action="">text</p></div><span id="loose">x</span>';
    const icon = document.querySelector('path')!;
    expect(findAction(icon, '📋 Test')).toEqual({ type: 'toggle-entry-dialog', element: document.getElementById('menu') });
    expect(messages('debug')).toContain('📋 Test Found action: toggle-entry-dialog on element: BUTTON#menu');

    // An empty data-action does not count.
    expect(findAction(document.querySelector('p'), 'x')?.type).toBe('write-to-clipboard');
    expect(findAction(document.getElementById('loose'), 'x')).toBeNull();
    expect(findAction(document.getElementById('loose')!.firstChild, 'x')).toBeNull();
  });
});
