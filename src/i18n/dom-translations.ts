import { logger } from '../logger';
import { t } from './translate';

export const LANGUAGE_CHANGED_EVENT = 'language-changed';

/** Detail of the window event `language-changed`; the code may be one the tables refused. */
export interface LanguageChangedDetail {
  language: string;
}

function eachMarked(root: ParentNode, attribute: string, apply: (element: Element, text: string) => void): void {
  for (const element of root.querySelectorAll(`[${attribute}]`)) {
    const key = element.getAttribute(attribute);
    if (key) apply(element, t(key));
  }
}

function setAttributeIfChanged(element: Element, name: string, value: string): void {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

export function updateDOMTranslations(root: ParentNode = document): void {
  eachMarked(root, 'data-i18n', (element, text) => {
    // Child elements go even when their text already reads right.
    if (element.textContent !== text || element.childElementCount > 0) element.textContent = text;
  });
  eachMarked(root, 'data-i18n-placeholder', (element, text) => {
    if (element.localName === 'input' || element.localName === 'textarea') {
      setAttributeIfChanged(element, 'placeholder', text);
    }
  });
  eachMarked(root, 'data-i18n-aria', (element, text) => setAttributeIfChanged(element, 'aria-label', text));
  eachMarked(root, 'data-i18n-title', (element, text) => setAttributeIfChanged(element, 'title', text));
  if (root === document) logger.debug('[I18N] DOM translations updated');
}

function handleLanguageChanged(): void {
  updateDOMTranslations(document);
}

export function initDOMTranslations(): void {
  updateDOMTranslations(document);
  window.addEventListener(LANGUAGE_CHANGED_EVENT, handleLanguageChanged);
  logger.debug('[I18N] DOM translation system initialized');
}

/** Undoes `initDOMTranslations`: the document is no longer translated on language changes. */
export function cleanupDOMTranslations(): void {
  window.removeEventListener(LANGUAGE_CHANGED_EVENT, handleLanguageChanged);
}
