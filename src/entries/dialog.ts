// The entry actions popup: one floating menu for the whole page, opened beside a list entry. It
// only shows buttons; the views' own click listeners act on their `data-action` values.
import { logger } from '../logger';
import { isMobile } from '../lib/platform';

export interface DialogAction {
  /** The button's visible text (set as text, never parsed as markup). */
  label: string;
  /** The `data-action` value the button carries. */
  action: string;
  title?: string;
  ariaLabel?: string;
}

const TAG = '[ACTIONS_DIALOG]';
const POPUP_CLASS = 'entry-dialog';
const REVERSE_CLASS = 'entry-dialog--reverse';
const OPEN_HOST_CLASS = 'entry-dialog-open';
const BUTTON_CLASS = 'entry-action-button';
const TOGGLE_ACTION = 'toggle-entry-dialog';
/** The stylesheet's medium spacing and the popup's top offset. */
const RIGHT_INSET_PX = 18;
const TOP_OFFSET_PX = 45;
/** How far the bottom of a popup flipped above its anchor reaches below the anchor's top. */
const REVERSE_OVERLAP_PX = 15;
const COPIED_ATTRIBUTES = ['data-entry-id', 'data-prompt-id', 'data-timestamp'] as const;

interface OpenPopup {
  element: HTMLDialogElement;
  anchor: Element;
  width: number;
  height: number;
  frame: number | null;
  stopListening: () => void;
}

let current: OpenPopup | null = null;
let keydownListener: ((event: KeyboardEvent) => void) | null = null;
let focusReturn: Element | null = null;
let activeHost: Element | null = null;

function setActiveHost(host: Element | null): void {
  if (host === activeHost) return;
  activeHost?.classList.remove(OPEN_HOST_CLASS);
  host?.classList.add(OPEN_HOST_CLASS);
  activeHost = host;
}

function findHost(anchor: Element): Element {
  return anchor.closest('[data-entry-id],[data-prompt-id],[data-timestamp]') ?? anchor;
}

function hostCopies(host: Element): [string, string][] {
  const copies: [string, string][] = [];
  for (const name of COPIED_ATTRIBUTES) {
    const value = host.getAttribute(name);
    if (value) copies.push([name, value]);
  }
  return copies;
}

function isOpen(popup: OpenPopup | null): popup is OpenPopup {
  return popup !== null && popup.element.open;
}

function closeDialogElement(element: HTMLDialogElement): void {
  try {
    if (element.open) element.close();
  } catch {
    element.removeAttribute('open');
  }
}

function buttonsOf(popup: OpenPopup): HTMLElement[] {
  return Array.from(popup.element.getElementsByClassName(BUTTON_CLASS)) as HTMLElement[];
}

function moveFocus(popup: OpenPopup, direction: 1 | -1): void {
  const buttons = buttonsOf(popup);
  if (buttons.length === 0) return;
  const index = buttons.indexOf(document.activeElement as HTMLElement);
  const target = index < 0 ? 0 : (index + direction + buttons.length) % buttons.length;
  buttons.forEach((button, i) => button.setAttribute('tabindex', i === target ? '0' : '-1'));
  buttons[target]!.focus();
}

function place(popup: OpenPopup, measure: boolean): void {
  if (!popup.element.open) return;
  const anchor = popup.anchor.getBoundingClientRect();
  // Measured once at opening, so that scrolling never lays the popup out again.
  if (measure || popup.width === 0 || popup.height === 0) {
    const box = popup.element.getBoundingClientRect();
    popup.width = box.width;
    popup.height = box.height;
  }
  const { width, height } = popup;
  const left = anchor.right - width - RIGHT_INSET_PX;
  const top = anchor.top + TOP_OFFSET_PX;
  const reverse = top + height > window.innerHeight;
  const style = popup.element.style;
  style.position = 'fixed';
  style.margin = '0';
  style.left = `${left}px`;
  style.bottom = 'auto';
  style.height = 'auto';
  style.transform = 'none';
  style.width = `${width}px`;
  if (reverse) {
    popup.element.classList.add(REVERSE_CLASS);
    style.top = `${anchor.top + REVERSE_OVERLAP_PX - height}px`;
  } else {
    popup.element.classList.remove(REVERSE_CLASS);
    style.top = `${top}px`;
  }
}

function onKeydown(event: KeyboardEvent): void {
  const popup = current;
  if (!isOpen(popup)) return;
  if (!(event.target instanceof Element) || !event.target.closest(`.${POPUP_CLASS}`)) return;
  switch (event.key) {
    case 'Escape':
      event.preventDefault();
      closeCurrentDialog();
      break;
    case 'Tab':
      // Tab never takes the focus out of the popup.
      event.preventDefault();
      moveFocus(popup, event.shiftKey ? -1 : 1);
      break;
    case 'ArrowLeft':
    case 'ArrowUp':
      event.preventDefault();
      moveFocus(popup, -1);
      break;
    case 'ArrowRight':
    case 'ArrowDown':
      event.preventDefault();
      moveFocus(popup, 1);
      break;
    default:
      // Enter and Space activate the focused button, whose click the views route.
      break;
  }
}

/** Steps that follow closing the dialog element: listener, element, focus, state. */
function finishClosing(restoreFocus: boolean): void {
  if (keydownListener) {
    document.removeEventListener('keydown', keydownListener, true);
    keydownListener = null;
  }
  try {
    current?.element.remove();
  } catch {
    // Nothing to do: the state is cleared all the same.
  }
  if (restoreFocus && focusReturn && focusReturn.isConnected) {
    try {
      (focusReturn as HTMLElement).focus();
    } catch {
      // The element can no longer take the focus; it stays where it is.
    }
  }
  focusReturn = null;
  current = null;
  setActiveHost(null);
}

/** Closes the popup if one is open; with `restoreFocus` the focus goes back where it was. */
export function closeCurrentDialog(restoreFocus = true): void {
  if (isOpen(current)) {
    logger.debug(`${TAG} Closing current dialog (restoreFocus=${restoreFocus})`);
    closeDialogElement(current.element);
  }
  finishClosing(restoreFocus);
}

/** True only while a popup is open and the target is neither inside it nor inside a menu button. */
export function isClickOutsideDialog(target: EventTarget | null): boolean {
  if (!isOpen(current)) return false;
  const element = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  if (!element) return true;
  if (element.closest(`.${POPUP_CLASS}`)) return false;
  if (element.closest(`[data-action="${TOGGLE_ACTION}"]`)) return false;
  return true;
}

function listenForMoves(popup: OpenPopup): () => void {
  const reposition = (): void => {
    if (current !== popup || !popup.element.open) return;
    if (!document.body.contains(popup.anchor)) {
      closeCurrentDialog();
      return;
    }
    if (popup.frame !== null) return;
    popup.frame = requestAnimationFrame(() => {
      popup.frame = null;
      place(popup, false);
    });
  };
  const onClose = (): void => {
    popup.stopListening();
    if (popup.frame !== null) cancelAnimationFrame(popup.frame);
    popup.frame = null;
    popup.element.remove();
    // A popup that closeCurrentDialog already cleared only ends its own listening.
    if (current === popup) finishClosing(true);
  };
  window.addEventListener('scroll', reposition, true);
  window.addEventListener('resize', reposition);
  popup.element.addEventListener('close', onClose);
  return () => {
    window.removeEventListener('scroll', reposition, true);
    window.removeEventListener('resize', reposition);
    popup.element.removeEventListener('close', onClose);
  };
}

/** Opens the popup beside the anchor; closes it instead when it is open for the same id. */
export function showDialog(id: string, actions: DialogAction[], ariaLabel: string, anchorElement: Element): void {
  const returnTo = document.activeElement ?? document.body;

  if (isOpen(current)) {
    const sameEntry = current.element.getAttribute('data-anchor-id') === id;
    focusReturn = returnTo;
    closeCurrentDialog();
    if (sameEntry) return;
  }

  for (const stale of Array.from(document.getElementsByClassName(POPUP_CLASS))) {
    if (stale instanceof HTMLDialogElement) closeDialogElement(stale);
    stale.remove();
  }

  const host = findHost(anchorElement);
  const copies = hostCopies(host);
  const element = document.createElement('dialog');
  element.className = POPUP_CLASS;
  element.setAttribute('data-anchor-id', id);
  element.setAttribute('aria-label', ariaLabel);
  for (const [name, value] of copies) element.setAttribute(name, value);
  setActiveHost(host);

  const toolbar = document.createElement('nav');
  toolbar.className = 'entry-actions';
  toolbar.setAttribute('role', 'toolbar');
  toolbar.setAttribute('aria-label', ariaLabel);
  for (const [name, value] of copies) toolbar.setAttribute(name, value);
  for (const action of actions) {
    const button = document.createElement('button');
    button.className = BUTTON_CLASS;
    button.setAttribute('data-action', action.action);
    for (const [name, value] of copies) button.setAttribute(name, value);
    if (action.title) button.setAttribute('title', action.title);
    button.setAttribute('tabindex', '-1');
    button.setAttribute('aria-label', action.ariaLabel || action.title || action.label);
    const text = document.createElement('span');
    // A click's target is always the button itself.
    text.style.pointerEvents = 'none';
    text.textContent = action.label;
    button.appendChild(text);
    toolbar.appendChild(button);
  }
  element.appendChild(toolbar);

  const popup: OpenPopup = { element, anchor: anchorElement, width: 0, height: 0, frame: null, stopListening: () => {} };
  popup.stopListening = listenForMoves(popup);
  keydownListener = onKeydown;
  document.addEventListener('keydown', keydownListener, true);

  (document.querySelector('main') ?? document.body).appendChild(element);
  element.show();
  current = popup;
  focusReturn = returnTo;
  place(popup, true);

  const buttons = buttonsOf(popup);
  buttons.forEach((button, i) => button.setAttribute('tabindex', i === 0 ? '0' : '-1'));
  if (!isMobile() && buttons.length > 0) buttons[0]!.focus();
}

/** The page's one actions popup. */
export const actionsDialog = {
  showDialog,
  closeCurrentDialog,
  isClickOutsideDialog,
};
