// Which action a click means: the nearest ancestor-or-self of the target with a `data-action`.
import { logger } from '../logger';

export interface ActionResult {
  /** The `data-action` value found. */
  type: string;
  /** The element that carries it. */
  element: Element;
}

function describe(element: Element): string {
  const tag = element.tagName;
  return element.id ? `${tag}#${element.id}` : tag;
}

/** The nearest `data-action` from the target up; none past the top of the document. */
export function findAction(target: EventTarget | null, context: string): ActionResult | null {
  let element: Element | null = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  while (element) {
    const type = element.getAttribute('data-action');
    if (type) {
      logger.debug(`${context} Found action: ${type} on element: ${describe(element)}`);
      return { type, element };
    }
    element = element.parentElement;
  }
  return null;
}
