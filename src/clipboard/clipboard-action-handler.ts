// What the user does with the clipboard view's entries: selecting one (click or Enter), the entry's
// actions popup and its items, and the label dialog. Entries are addressed by their timestamp.
import { Actions } from '../constants';
import { findAction } from '../entries/actions';
import { actionsDialog, type DialogAction } from '../entries/dialog';
import { t } from '../i18n';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { failureText } from '../lib/error-utils';
import { saveImageAsFile } from '../lib/host-bridge';
import { describeElement, keyboardHandler } from '../lib/keyboard-handler';
import { logger } from '../logger';
import { settingsStore } from '../settings/settings-store';
import { writeEntryToClipboardAndHide, writeEntryToClipboardOnly } from './clipboard-operations';
import { ENTRY_ID_PREFIX } from './clipboard-item-renderer';
import { sessionClipboardStore } from './store';

export interface ClipboardActionHandler {
  initialize(): void;
}

const CONTEXT = '📋 ClipboardActionHandler';

function store() {
  return sessionClipboardStore.getState();
}

function dataOf(element: Element): Record<string, string> {
  return element instanceof HTMLElement ? ({ ...element.dataset } as Record<string, string>) : {};
}

/**
 * The click's debug line. The target's text is given by its length only: an unmasked secret the
 * detector missed must not land in the log file.
 */
export function describeClick(target: Element): string {
  const parent = target.parentElement;
  return JSON.stringify({
    tag: target.tagName.toLowerCase(),
    id: target.id,
    className: target.getAttribute('class') ?? '',
    data: dataOf(target),
    parentTag: parent ? parent.tagName.toLowerCase() : null,
    parentClassName: parent ? (parent.getAttribute('class') ?? '') : null,
    textLength: (target.textContent ?? '').length,
  });
}

/** The entry's timestamp from the element up: `data-timestamp`, else the entry of `data-entry-id`. */
export function getTimestampFromElement(element: Element): number | null {
  let text: string | null = null;
  const stamped = element.closest('[data-timestamp]');
  const stamp = stamped?.getAttribute('data-timestamp');
  if (stamp) {
    text = stamp;
  } else {
    const id = element.closest('[data-entry-id]')?.getAttribute('data-entry-id');
    const entry = id ? store().getEntryById(id) : undefined;
    if (entry) text = String(entry.timestamp);
  }
  if (text === null) {
    logger.warn('📋 [ACTION] No timestamp found in element or its ancestors');
    return null;
  }
  const timestamp = /^[+-]?\d+/.test(text.trim()) ? Number.parseInt(text, 10) : Number.NaN;
  if (Number.isNaN(timestamp)) {
    logger.warn(`📋 [ACTION] Invalid timestamp: ${text}`);
    return null;
  }
  return timestamp;
}

function item(action: string, key: string): DialogAction {
  return { action, label: t(`actions.${key}`), title: t(`actions.${key}Title`), ariaLabel: t(`actions.${key}Aria`) };
}

/** The popup's items for an entry, in their order. */
export function buildEntryActions(entry: { contentType: string; pinned: boolean; obscured: boolean; label?: string }): DialogAction[] {
  const items: DialogAction[] = [];
  if (!settingsStore.getState().getStayVisibleAfterCopy()) items.push(item(Actions.COPY_TO_CLIPBOARD_ONLY, 'copyOnly'));
  if (entry.contentType === 'image') items.push(item(Actions.SAVE_IMAGE_AS_FILE, 'saveAsFile'));
  items.push(item(Actions.TOGGLE_PIN, entry.pinned ? 'unpin' : 'pin'));
  items.push(entry.label ? item(Actions.REMOVE_LABEL, 'removeLabel') : item(Actions.SET_LABEL, 'setLabel'));
  if (entry.contentType === 'text') items.push(item(Actions.TOGGLE_OBSCURE, entry.obscured ? 'show' : 'obscure'));
  items.push(item(Actions.DELETE_ENTRY, 'delete'));
  return items;
}

export class ClipboardActionHandlerImpl implements ClipboardActionHandler {
  private readonly onClick = (event: MouseEvent): void => {
    void this.handleClick(event);
  };

  private readonly onLabelSubmit = (event: Event): void => this.handleLabelFormSubmit(event);

  initialize(): void {
    this.setupEventDelegation();
    this.registerKeyboardHandler();
    this.setupModalHandlers();
    logger.info('📋 ClipboardActionHandler: Initialized');
  }

  private setupEventDelegation(): void {
    document.addEventListener('click', this.onClick);
  }

  private registerKeyboardHandler(): void {
    keyboardHandler.register('clipboard-entry', (element) => this.handleEnter(element));
  }

  private setupModalHandlers(): void {
    const modal = document.getElementById('label-modal');
    const form = document.getElementById('labelForm');
    if (!(modal instanceof HTMLDialogElement) || !(form instanceof HTMLFormElement)) return;
    form.addEventListener('submit', this.onLabelSubmit);
    document.getElementById('label-modal-close-btn')?.addEventListener('click', () => modal.close());
    modal.addEventListener('click', (event) => {
      // The content covers the dialog, so a click on the dialog itself is on its backdrop.
      if (event.target === modal && modal.open) {
        form.reset();
        modal.close();
      }
    });
  }

  async handleClick(event: MouseEvent): Promise<void> {
    const target = event.target;
    if (!(target instanceof Element)) return;
    logger.debug(`📋 [CLICK] Click event: ${describeClick(target)}`);

    if (actionsDialog.isClickOutsideDialog(target)) {
      logger.debug('📋 [CLICK] Click outside dialog, closing');
      actionsDialog.closeCurrentDialog();
      return;
    }

    const found = findAction(target, CONTEXT);
    if (!found) return;
    // Prompt items share the menu's action name; their own handler serves them.
    if (found.element.closest('.prompt-entry')) return;
    try {
      await this.executeAction(found.type, found.element);
    } catch (error) {
      logger.error(`${CONTEXT}: Error executing action ${found.type}: ${failureText(error)}`);
    }
  }

  async executeAction(action: string, element: Element): Promise<void> {
    switch (action) {
      case Actions.WRITE_TO_CLIPBOARD:
        return this.handleWriteToClipboard(element);
      case Actions.TOGGLE_ENTRY_DIALOG:
        return this.handleToggleEntryDialog(element);
      case Actions.COPY_TO_CLIPBOARD_ONLY:
        return this.handleCopyToClipboardOnly(element);
      case Actions.TOGGLE_PIN:
        return this.changeEntry(element, 'Toggling pin for entry', (timestamp) => store().togglePin(timestamp));
      case Actions.TOGGLE_OBSCURE:
        return this.changeEntry(element, 'Toggling obscure for entry', (timestamp) => store().toggleObscure(timestamp));
      case Actions.SET_LABEL:
        return this.handleSetLabel(element);
      case Actions.REMOVE_LABEL:
        return this.changeEntry(element, 'Removing label for entry', (timestamp) => store().setLabel(timestamp, ''));
      case Actions.DELETE_ENTRY:
        return this.changeEntry(element, 'Deleting entry', (timestamp) => store().deleteEntry(timestamp));
      case Actions.SAVE_IMAGE_AS_FILE:
        return this.handleSaveImageAsFile(element);
      default:
        logger.debug(`${CONTEXT}: Unknown action: ${action}`);
    }
  }

  private async handleWriteToClipboard(element: Element): Promise<void> {
    const timestamp = getTimestampFromElement(element);
    if (timestamp === null) return;
    logger.debug(`📋 [ACTION] Writing entry to clipboard: ${timestamp}`);
    await writeEntryToClipboardAndHide(timestamp);
  }

  private handleToggleEntryDialog(element: Element): void {
    const timestamp = getTimestampFromElement(element);
    if (timestamp === null) {
      logger.warn('📋 [ACTION] No timestamp found for entry dialog toggle');
      return;
    }
    const entry = store().getEntryByTimestamp(timestamp);
    if (!entry) {
      logger.warn(`📋 [ACTION] Entry not found for timestamp: ${timestamp}`);
      return;
    }
    logger.debug(`📋 [ACTION] Toggling entry dialog for: ${timestamp}`);
    const entryElement = document.getElementById(`${ENTRY_ID_PREFIX}${entry.id}`);
    if (!entryElement) {
      logger.warn(`📋 [ACTION] Entry element not found: ${ENTRY_ID_PREFIX}${entry.id}`);
      return;
    }
    actionsDialog.showDialog(entry.id, buildEntryActions(entry), 'Entry actions', entryElement);
  }

  private async handleCopyToClipboardOnly(element: Element): Promise<void> {
    const timestamp = getTimestampFromElement(element);
    if (timestamp === null) return;
    logger.debug(`📋 [ACTION] Copying entry to clipboard only: ${timestamp}`);
    await writeEntryToClipboardOnly(timestamp);
    actionsDialog.closeCurrentDialog();
  }

  /** A popup item that changes the entry in the store, then closes the popup. */
  private changeEntry(element: Element, what: string, change: (timestamp: number) => void): void {
    const timestamp = getTimestampFromElement(element);
    if (timestamp === null) return;
    logger.debug(`📋 [ACTION] ${what}: ${timestamp}`);
    change(timestamp);
    actionsDialog.closeCurrentDialog();
  }

  private handleSetLabel(element: Element): void {
    const timestamp = getTimestampFromElement(element);
    if (timestamp === null) return;
    logger.debug(`📋 [ACTION] Opening label dialog for entry: ${timestamp}`);
    if (!store().getEntryByTimestamp(timestamp)) return;
    const modal = document.getElementById('label-modal');
    const form = document.getElementById('labelForm');
    const timestampField = document.getElementById('label-timestamp');
    const input = document.getElementById('label-input');
    if (
      !(modal instanceof HTMLDialogElement) ||
      !(form instanceof HTMLFormElement) ||
      !(timestampField instanceof HTMLInputElement) ||
      !(input instanceof HTMLInputElement)
    ) {
      return;
    }
    timestampField.value = String(timestamp);
    // "Add Label" is offered only for an entry without one, so the field always starts empty.
    input.value = '';
    // The dialog takes the focus.
    actionsDialog.closeCurrentDialog(false);
    modal.showModal();
    input.focus();
  }

  private async handleSaveImageAsFile(element: Element): Promise<void> {
    const timestamp = getTimestampFromElement(element);
    if (timestamp === null) {
      logger.warn('📋 [ACTION] No timestamp found for save image action');
      return;
    }
    const entry = store().getEntryByTimestamp(timestamp);
    if (!entry) {
      logger.warn(`📋 [ACTION] Entry not found for timestamp: ${timestamp}`);
      return;
    }
    if (entry.contentType !== 'image') {
      logger.warn(`📋 [ACTION] Entry is not an image: ${timestamp}`);
      return;
    }
    logger.debug(`📋 [ACTION] Saving image as file: ${timestamp}`);
    const original = entry.metadata?.originalImageData;
    const data = original ? original : entry.content;
    try {
      if (await saveImageAsFile(data)) {
        logger.info(`📋 [ACTION] Successfully saved image for entry: ${timestamp}`);
        actionsDialog.closeCurrentDialog();
      }
    } catch (error) {
      const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
      logger.error(`📋 [ACTION] Failed to save image: ${failureText(error)}`);
      await ErrorDialogService.showError(t('errors.savingImageError'), message || t('errors.saveImageFailed'));
    }
  }

  private handleEnter(element: HTMLElement): void {
    logger.debug(`📋 [KEYBOARD] Clipboard entry activated: ${describeElement(element)}`);
    const id = element.closest('[data-entry-id]')?.getAttribute('data-entry-id') ?? '';
    logger.debug(`📋 [KEYBOARD] Resolved id=${id}`);
    if (!id) {
      logger.warn('📋 [KEYBOARD] No id found for entry activation');
      return;
    }
    const entry = store().getEntryById(id);
    if (!entry) {
      logger.warn(`📋 [KEYBOARD] Entry not found for id=${id}`);
      return;
    }
    // Not waited for: the next key press is not held back.
    writeEntryToClipboardAndHide(entry.timestamp).catch((error: unknown) => {
      const message = failureText(error);
      logger.error(`📋 [KEYBOARD] Failed to write entry to clipboard: ${message}`);
      void ErrorDialogService.showError(t('errors.copyingError'), message);
    });
  }

  handleLabelFormSubmit(event: Event): void {
    event.preventDefault();
    const form = event.currentTarget instanceof HTMLFormElement ? event.currentTarget : document.getElementById('labelForm');
    if (!(form instanceof HTMLFormElement)) return;
    const fields = new FormData(form);
    const labelValue = fields.get('label');
    const label = typeof labelValue === 'string' ? labelValue.trim() : '';
    const timestampValue = fields.get('timestamp');
    const timestamp = typeof timestampValue === 'string' ? Number.parseInt(timestampValue, 10) : Number.NaN;
    if (!Number.isNaN(timestamp)) {
      store().setLabel(timestamp, label);
      logger.debug(`📋 [ACTION] Label set for entry ${timestamp}: "${label}"`);
    }
    const modal = document.getElementById('label-modal');
    if (modal instanceof HTMLDialogElement && modal.open) modal.close();
    form.reset();
  }
}

/** The page's one handler. */
export const clipboardActionHandler: ClipboardActionHandler = new ClipboardActionHandlerImpl();
