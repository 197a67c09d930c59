// Picking an emoji: a click on an emoji button, or Enter on a focused one (as a click).
import { findAction } from '../entries/actions';
import { Actions } from '../constants';
import { keyboardHandler } from '../lib/keyboard-handler';
import { logger } from '../logger';
import { copyEmoji } from './emoji-operations';

export interface EmojiActionHandler {
  initialize(): void;
}

function messageOf(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  return String(error);
}

function describeForLog(element: HTMLElement): string {
  const id = element.id ? `#${element.id}` : '';
  return `${element.tagName}${id} class="${element.className}" dataset=${JSON.stringify({ ...element.dataset })}`;
}

export class EmojiActionHandlerImpl implements EmojiActionHandler {
  private readonly onClick = (event: MouseEvent): void => {
    void this.handleClick(event);
  };

  initialize(): void {
    this.setupEventDelegation();
    this.registerKeyboardHandler();
    logger.info('🎭 EmojiActionHandler: Initialized');
  }

  private setupEventDelegation(): void {
    // Neither the default action nor the other listeners are held back.
    document.addEventListener('click', this.onClick);
  }

  private registerKeyboardHandler(): void {
    keyboardHandler.register('emoji-item', (element) => {
      logger.debug(`🎭 [KEYBOARD] Emoji entry activated: ${describeForLog(element)}`);
      // The registry has cancelled the key, so the button's own activation adds no second click.
      element.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    });
  }

  private async handleClick(event: MouseEvent): Promise<void> {
    const target = event.target;
    if (target instanceof HTMLElement) {
      const parent = target.parentElement;
      const parentText = parent ? `${parent.tagName}${parent.className ? `.${parent.className}` : ''}` : '';
      logger.debug(`🎭 [CLICK] Click event: ${describeForLog(target)} parent=${parentText}`);
    }
    const action = findAction(target, '🎭 EmojiActionHandler');
    if (!action) return;
    await this.executeAction(action.type, action.element);
  }

  private async executeAction(type: string, element: Element): Promise<void> {
    try {
      if (type === Actions.COPY_EMOJI) await this.handleCopyEmoji(element);
      else logger.debug(`🎭 EmojiActionHandler: Unknown action: ${type}`);
    } catch (error) {
      logger.error(`🎭 EmojiActionHandler: Error executing action ${type}: ${messageOf(error)}`);
    }
  }

  private async handleCopyEmoji(element: Element): Promise<void> {
    const emoji = (element.textContent ?? '').trim();
    if (!emoji) {
      logger.warn('🎭 [ACTION] No emoji text content found on element');
      return;
    }
    logger.debug(`🎭 [ACTION] Copying emoji: ${emoji}`);
    await copyEmoji(emoji);
  }
}

export const emojiActionHandler: EmojiActionHandler = new EmojiActionHandlerImpl();
