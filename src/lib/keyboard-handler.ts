// The Enter-key registry: each kind of list entry registers a class with its action, and one
// document listener runs the action of the focused element's class.
//
// Registrations, in start-up order: `clipboard-entry` (clipboard actions), `prompt-entry` (prompt
// library), `emoji-item` (emoji picker). Each registers itself through `keyboardHandler.register`.
import { logger } from '../logger';
import { failureText } from './error-utils';
import { isMobile } from './platform';

export interface KeyboardHandlerConfig {
  /** A class that focusable list entries carry. */
  className: string;
  /** What Enter does on such an element; it may complete later. */
  action: (element: HTMLElement) => unknown;
}

const TAG = '[KEYBOARD_HANDLER]';

/** Tag, class, id and data attributes of an element, for the debug line. */
export function describeElement(element: Element): string {
  const data: Record<string, string> = {};
  if (element instanceof HTMLElement) Object.assign(data, element.dataset);
  return JSON.stringify({
    tag: element.tagName.toLowerCase(),
    className: element.getAttribute('class') ?? '',
    id: element.id,
    data,
  });
}

class KeyboardHandler {
  private readonly configs: KeyboardHandlerConfig[] = [];
  private initialized = false;
  private listener: ((event: KeyboardEvent) => void) | null = null;

  register(className: string, action: KeyboardHandlerConfig['action']): void {
    this.configs.push({ className, action });
    logger.debug(`${TAG} Registered handler for class: ${className}`);
  }

  /** The registered classes in registration order. */
  registeredClasses(): string[] {
    return this.configs.map((config) => config.className);
  }

  initialize(): void {
    if (this.initialized) {
      logger.warn(`${TAG} Already initialized, skipping`);
      return;
    }
    if (isMobile()) {
      logger.info(`${TAG} Mobile platform detected, skipping keyboard navigation setup`);
      this.initialized = true;
      return;
    }
    this.listener = (event) => this.handleKeydown(event);
    document.addEventListener('keydown', this.listener);
    this.initialized = true;
    logger.info(`${TAG} Initialized with ${this.configs.length} registered handlers`);
  }

  cleanup(): void {
    if (!this.listener) return;
    document.removeEventListener('keydown', this.listener);
    this.listener = null;
    this.initialized = false;
    logger.debug(`${TAG} Cleaned up event listeners`);
  }

  private handleKeydown(event: KeyboardEvent): void {
    if (event.key !== 'Enter') return;
    const target = event.target;
    if (target instanceof HTMLInputElement && target.type === 'search') return;

    const active = document.activeElement;
    if (!(active instanceof HTMLElement)) {
      logger.debug(`${TAG} No active element found`);
      return;
    }
    logger.debug(`${TAG} Enter on element: ${describeElement(active)}`);

    // Only the focused element's own classes count, not its ancestors'.
    const config = this.configs.find((candidate) => active.classList.contains(candidate.className));
    if (!config) {
      logger.debug(`${TAG} No matching config found for element classes: ${active.getAttribute('class') ?? ''}`);
      logger.debug(`${TAG} Available configs: ${this.registeredClasses().join(', ')}`);
      return;
    }

    event.preventDefault();
    logger.debug(`${TAG} Enter key handled for class: ${config.className}`);
    const report = (error: unknown): void => {
      logger.error(`${TAG} Error executing action for class ${config.className}: ${failureText(error)}`);
    };
    try {
      Promise.resolve(config.action(active)).catch(report);
    } catch (error) {
      report(error);
    }
  }
}

export type { KeyboardHandler };

/** The page's one registry. */
export const keyboardHandler = new KeyboardHandler();
