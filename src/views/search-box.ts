// The search box: every change of its text goes into the interface state at once (the views render
// it after a debounce); Escape empties it, Enter selects the current view's first result, and on
// desktop a character typed outside a text field jumps into it.
import { failureText } from '../lib/error-utils';
import { isMobile } from '../lib/platform';
import { logger } from '../logger';
import { flushPendingSearchRender } from './search-render';
import { uiStateStore, type ViewType } from './store';

/** The class of each view's list items: what the first-result action looks for. */
export const ENTRY_SELECTORS: Readonly<Record<ViewType, string>> = {
  clipboard: '.clipboard-entry',
  prompts: '.prompt-entry',
  emoji: '.emoji-item',
};

const LIST_ITEM_SELECTOR = Object.values(ENTRY_SELECTORS).join(', ');
const EDITABLE_SELECTOR = '[contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]';
const CONTROL_TAGS = new Set(['BUTTON', 'INPUT', 'TEXTAREA', 'A', 'SELECT']);

let shouldClearOnNextType = false;
let searchInput: HTMLInputElement | null = null;
let boundDocumentListeners: Array<(event: KeyboardEvent) => void> = [];

export function setShouldClearOnNextType(value: boolean): void {
  shouldClearOnNextType = value;
  logger.debug(`[SEARCH] Set shouldClearOnNextType to ${value}`);
}

export function getShouldClearOnNextType(): boolean {
  return shouldClearOnNextType;
}

function isDialogOpen(): boolean {
  return document.querySelector('dialog[open]') !== null;
}

function isInsideDialog(target: Element): boolean {
  return target.closest('dialog') !== null;
}

/** Empties the box the way typing does, so the store hears of it through the `input` listener. */
function clearBoxByInput(box: HTMLInputElement): void {
  box.value = '';
  box.dispatchEvent(new Event('input', { bubbles: true }));
}

/**
 * Selects the current view's first item: focuses it and clicks it, so the view's own click handling
 * acts. A search render still waiting for its debounce is drawn first, so the item is the first one
 * of the list as the query now filters it.
 */
export async function focusAndTriggerFirstResult(): Promise<void> {
  await flushPendingSearchRender();
  const view = uiStateStore.getState().currentView;
  const first = document.querySelector<HTMLElement>(ENTRY_SELECTORS[view]);
  if (!first) {
    logger.debug(`[SEARCH] No entries found for view: ${view}`);
    return;
  }
  logger.debug(`[SEARCH] Focusing and triggering first entry in ${view} view`);
  first.focus();
  first.click();
}

function triggerFirstResult(): void {
  focusAndTriggerFirstResult().catch((error: unknown) => {
    logger.error(`[SEARCH] Failed to select the first result: ${failureText(error)}`);
  });
}

function onBoxFocus(): void {
  if (!shouldClearOnNextType) return;
  shouldClearOnNextType = false;
  logger.debug('[SEARCH] User focused search input, cancelling auto-clear');
}

function onBoxClick(): void {
  if (!shouldClearOnNextType) return;
  shouldClearOnNextType = false;
  logger.debug('[SEARCH] User clicked search input, cancelling auto-clear');
}

function onBoxInput(event: Event): void {
  const value = (event.currentTarget as HTMLInputElement).value;
  // The text is often a pasted secret: only its length goes to the log.
  logger.debug(`[SEARCH] Input event fired, value of ${value.length} characters`);
  uiStateStore.getState().setSearchQuery(value);
}

function onBoxKeydown(event: KeyboardEvent): void {
  const box = event.currentTarget as HTMLInputElement;
  if (event.key === 'Escape') {
    logger.debug('[SEARCH] Escape key pressed, clearing search');
    box.value = '';
    uiStateStore.getState().setSearchQuery('');
  } else if (event.key === 'Enter') {
    event.preventDefault();
    logger.debug('[SEARCH] Enter key pressed, attempting to focus first result');
    triggerFirstResult();
  }
}

function onFocusOnType(event: KeyboardEvent): void {
  const box = searchInput;
  if (!box) return;
  if ([...event.key].length !== 1 || event.ctrlKey || event.metaKey || event.altKey) return;
  const target = event.target;
  if (!(target instanceof Element) || target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) {
    return;
  }
  if (isInsideDialog(target) || isDialogOpen()) return;
  if (shouldClearOnNextType) {
    logger.debug('[SEARCH] Clearing search due to new session on type');
    clearBoxByInput(box);
    shouldClearOnNextType = false;
  }
  logger.debug('[SEARCH] Focus-on-type triggered, focusing input and scrolling to top');
  // The key goes on to the box, which has the focus now, and types its character there.
  box.focus();
}

function isLeftToOthersOnEnter(target: Element, box: HTMLInputElement): boolean {
  if (target === box) return true;
  if (isInsideDialog(target) || isDialogOpen()) return true;
  if (CONTROL_TAGS.has(target.tagName)) return true;
  if (target.closest(EDITABLE_SELECTOR)) return true;
  return target.matches(LIST_ITEM_SELECTOR);
}

function onDocumentEscapeOrEnter(event: KeyboardEvent): void {
  const box = searchInput;
  if (!box) return;
  const target = event.target instanceof Element ? event.target : null;
  if (event.key === 'Escape') {
    if (box.value === '' || target === box) return;
    // An Escape that closed the actions popup is cancelled by it and does only that.
    if (event.defaultPrevented) return;
    if (isDialogOpen()) {
      logger.debug('[SEARCH] Escape key pressed but dialog is open, ignoring');
      return;
    }
    logger.debug('[SEARCH] Escape key pressed globally, clearing search');
    clearBoxByInput(box);
  } else if (event.key === 'Enter') {
    if (!target || isLeftToOthersOnEnter(target, box)) return;
    logger.debug('[SEARCH] Global Enter key pressed (focus lost/container), attempting to focus first result');
    event.preventDefault();
    // One Enter, one selection: the Enter-key registry after us must not act on the focused result.
    event.stopImmediatePropagation();
    triggerFirstResult();
  }
}

export function initializeSearch(): void {
  const box = document.getElementById('search-input');
  if (!(box instanceof HTMLInputElement)) {
    logger.warn('[SEARCH] Search input element not found during initialization');
    return;
  }
  logger.debug('[SEARCH] Initializing search functionality');
  searchInput = box;
  box.value = uiStateStore.getState().getSearchQuery();

  box.addEventListener('focus', onBoxFocus);
  box.addEventListener('click', onBoxClick);
  box.addEventListener('input', onBoxInput);
  box.addEventListener('keydown', onBoxKeydown);

  if (!isMobile()) {
    document.addEventListener('keydown', onFocusOnType);
    boundDocumentListeners.push(onFocusOnType);
    logger.debug('[SEARCH] Focus-on-type enabled (desktop platform)');
  } else {
    logger.debug('[SEARCH] Focus-on-type skipped (mobile platform)');
  }
  document.addEventListener('keydown', onDocumentEscapeOrEnter);
  boundDocumentListeners.push(onDocumentEscapeOrEnter);
  logger.debug('[SEARCH] Search initialization complete');
}

/** Unbinds what `initializeSearch` bound; the page itself never needs it. */
export function cleanupSearch(): void {
  for (const listener of boundDocumentListeners) document.removeEventListener('keydown', listener);
  boundDocumentListeners = [];
  if (searchInput) {
    searchInput.removeEventListener('focus', onBoxFocus);
    searchInput.removeEventListener('click', onBoxClick);
    searchInput.removeEventListener('input', onBoxInput);
    searchInput.removeEventListener('keydown', onBoxKeydown);
  }
  searchInput = null;
  shouldClearOnNextType = false;
}
