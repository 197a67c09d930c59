import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { keyboardHandler } from '../lib/keyboard-handler';
import { logger } from '../logger';

vi.mock('./emoji-operations', () => ({ copyEmoji: vi.fn(async () => undefined) }));

const { copyEmoji } = await import('./emoji-operations');
const { emojiActionHandler } = await import('./emoji-action-handler');

function button(markup: string): HTMLElement {
  document.body.innerHTML = markup;
  return document.body.firstElementChild as HTMLElement;
}

beforeAll(() => {
  emojiActionHandler.initialize();
  keyboardHandler.initialize();
});

afterAll(() => keyboardHandler.cleanup());

beforeEach(() => {
  vi.mocked(copyEmoji).mockClear();
  vi.restoreAllMocks();
});

describe('emojiActionHandler', () => {
  it('registers emoji-item with the Enter-key registry', () => {
    expect(keyboardHandler.registeredClasses()).toContain('emoji-item');
  });

  it.each([
    { name: 'the character, trimmed', markup: '<button class="emoji-item" data-action="copy-emoji" data-emoji-native="x"> \u{1F600} </button>', copied: ['\u{1F600}'] },
    { name: 'the text, not data-emoji-native', markup: '<button class="emoji-item" data-action="copy-emoji" data-emoji-native="\u{1F601}">\u{1F600}</button>', copied: ['\u{1F600}'] },
    { name: 'nothing for an empty button', markup: '<button class="emoji-item" data-action="copy-emoji"> </button>', copied: [] },
    { name: 'nothing for another action', markup: '<button data-action="toggle-pin">\u{1F600}</button>', copied: [] },
    { name: 'nothing without an action', markup: '<button class="emoji-item">\u{1F600}</button>', copied: [] },
  ])('a click copies $name', async ({ markup, copied }) => {
    button(markup).click();
    await vi.waitFor(() => expect(vi.mocked(copyEmoji).mock.calls.map(([emoji]) => emoji)).toEqual(copied));
  });

  it('warns about an empty button and logs an unknown action', () => {
    const warn = vi.spyOn(logger, 'warn');
    const debug = vi.spyOn(logger, 'debug');
    button('<button class="emoji-item" data-action="copy-emoji"></button>').click();
    button('<button data-action="toggle-pin">x</button>').click();
    expect(warn).toHaveBeenCalledWith('🎭 [ACTION] No emoji text content found on element');
    expect(debug).toHaveBeenCalledWith('🎭 EmojiActionHandler: Unknown action: toggle-pin');
  });

  it('leaves the click to the other listeners', () => {
    const target = button('<button class="emoji-item" data-action="copy-emoji">\u{1F600}</button>');
    const later = vi.fn();
    document.addEventListener('click', later);
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    target.dispatchEvent(click);
    document.removeEventListener('click', later);
    expect(later).toHaveBeenCalledTimes(1);
    expect(click.defaultPrevented).toBe(false);
  });

  it('picks a focused emoji once on Enter, as a click', async () => {
    const target = button('<button class="emoji-item" data-action="copy-emoji" tabindex="0">\u{1F600}</button>');
    target.focus();
    const clicks = vi.fn();
    target.addEventListener('click', clicks);
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    target.dispatchEvent(enter);
    expect(enter.defaultPrevented).toBe(true);
    expect(clicks).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(copyEmoji).toHaveBeenCalledTimes(1));
  });

  it('logs a failure that escapes the copy', async () => {
    vi.mocked(copyEmoji).mockRejectedValueOnce(new Error('boom'));
    const error = vi.spyOn(logger, 'error');
    button('<button class="emoji-item" data-action="copy-emoji">\u{1F600}</button>').click();
    await vi.waitFor(() =>
      expect(error).toHaveBeenCalledWith('🎭 EmojiActionHandler: Error executing action copy-emoji: boom'),
    );
  });
});
