/** One child of `createElement`: text becomes a text node, a node is appended, nothing is skipped. */
export type Child = string | Node | null | undefined | false;

/** Attributes of `createElement`, applied in the record's order. */
export type ElementOptions = Record<string, unknown>;

type Listener = (event: Event) => void;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

function setAttributeValue(element: HTMLElement, name: string, value: unknown): void {
  if (value === true) {
    element.setAttribute(name, '');
  } else if (value !== false && value !== null && value !== undefined) {
    element.setAttribute(name, String(value));
  }
}

function applyStyle(element: HTMLElement, style: Record<string, unknown>): void {
  for (const [property, value] of Object.entries(style)) {
    if (value === null || value === undefined) continue;
    if (property.startsWith('--')) {
      element.style.setProperty(property, String(value));
    } else {
      // CSSOM writes are allowed by the page's policy, unlike a style attribute in markup.
      (element.style as unknown as Record<string, string>)[property] = String(value);
    }
  }
}

/**
 * Builds one element with its class, attributes, data attributes, inline style, listeners and
 * children. Nothing is parsed as markup: texts become text nodes, attribute values stay values.
 */
export function createElement<K extends keyof HTMLElementTagNameMap>(
  tagName: K,
  options?: ElementOptions,
  ...children: Child[]
): HTMLElementTagNameMap[K];
export function createElement(tagName: string, options?: ElementOptions, ...children: Child[]): HTMLElement;
export function createElement(tagName: string, options: ElementOptions = {}, ...children: Child[]): HTMLElement {
  const element = document.createElement(tagName);

  for (const [name, value] of Object.entries(options)) {
    if (name === 'className' && typeof value === 'string') {
      element.className = value;
    } else if (name === 'dataset' && isRecord(value)) {
      for (const [key, dataValue] of Object.entries(value)) {
        if (dataValue === null || dataValue === undefined) continue;
        element.dataset[key] = String(dataValue);
      }
    } else if (name === 'style' && isRecord(value)) {
      applyStyle(element, value);
    } else if (name.startsWith('on') && name.length > 2 && typeof value === 'function') {
      element.addEventListener(name.slice(2).toLowerCase(), value as Listener);
    } else {
      setAttributeValue(element, name, value);
    }
  }

  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    element.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
  }

  return element;
}
