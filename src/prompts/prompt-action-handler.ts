// What the user does with the prompts view: running a prompt (click, Enter, the popup's "Generate
// and copy only", the inline instructions field), the per-prompt actions popup, deleting, and the
// add/edit dialog #prompt-modal. A store change re-renders the view inside the change, so items are
// looked up by their prompt id whenever they are needed, never held.
import { Actions } from '../constants';
import { findAction } from '../entries/actions';
import { actionsDialog, type DialogAction } from '../entries/dialog';
import { t } from '../i18n';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { failureText } from '../lib/error-utils';
import { keyboardHandler } from '../lib/keyboard-handler';
import { isMobile } from '../lib/platform';
import { logger } from '../logger';
import { settingsStore } from '../settings/settings-store';
import { createElement } from '../ui/dom';
import { uiStateStore } from '../views/store';
import { validatePrompt } from './prompt-api-service';
import { executePrompt, type PromptOperationOptions } from './prompt-executor';
import { promptRepository } from './prompt-repository';

export interface PromptActionHandler {
  initialize(): void;
  openAddPrompt(): void;
}

const CONTEXT = 'PromptActionHandler';
const PREFIX = `${CONTEXT}: `;
const ENTRY_CLASS = 'prompt-entry';
const POPUP_CLASS = 'entry-dialog';
const INSTRUCTIONS_WRAPPER_CLASS = 'prompt-inline-instructions-wrapper';
const INSTRUCTIONS_INPUT_CLASS = 'prompt-inline-instructions-input';
const EXECUTION_FAILED = 'Prompt execution failed';
const DESCRIPTION_REQUIRED = 'Description is required.';
const CONTENT_REQUIRED = 'Prompt content is required.';

const HANDLED_ACTIONS: ReadonlySet<string> = new Set([
  Actions.EXECUTE_PROMPT,
  Actions.ADD_PROMPT,
  Actions.EDIT_PROMPT,
  Actions.DELETE_PROMPT,
  Actions.TOGGLE_ENTRY_DIALOG,
  Actions.PROMPT_ADD_INSTRUCTIONS,
]);

interface ModalElements {
  modal: HTMLDialogElement;
  form: HTMLFormElement;
  title: HTMLElement;
  idField: HTMLInputElement;
  description: HTMLInputElement;
  content: HTMLTextAreaElement;
  saveButton: HTMLButtonElement;
}

/** The message a raised value carries, or '' when it carries none. */
function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return '';
}

/** Dialogs are not waited for: the popup and the view go on at once. */
function showErrorDialog(title: string, message: string): void {
  ErrorDialogService.showError(title, message).catch((error: unknown) => {
    logger.error(`${PREFIX}Could not show the dialog "${title}": ${failureText(error)}`);
  });
}

function modalElements(): ModalElements | null {
  const modal = document.getElementById('prompt-modal');
  const form = document.getElementById('promptForm');
  const title = document.getElementById('prompt-modal-title');
  const idField = document.getElementById('prompt-id');
  const description = document.getElementById('prompt-description');
  const content = document.getElementById('prompt-content');
  const saveButton = document.getElementById('prompt-save-btn');
  if (
    !(modal instanceof HTMLDialogElement) ||
    !(form instanceof HTMLFormElement) ||
    !(title instanceof HTMLElement) ||
    !(idField instanceof HTMLInputElement) ||
    !(description instanceof HTMLInputElement) ||
    !(content instanceof HTMLTextAreaElement) ||
    !(saveButton instanceof HTMLButtonElement)
  ) {
    logger.error(`${PREFIX}One or more modal elements not found`);
    return null;
  }
  return { modal, form, title, idField, description, content, saveButton };
}

/** A translated text that the page's translation pass keeps in the current language. */
function setTranslated(element: HTMLElement, key: string): void {
  element.setAttribute('data-i18n', key);
  element.textContent = t(key);
}

function clearCustomMessages(elements: ModalElements): void {
  elements.description.setCustomValidity('');
  elements.content.setCustomValidity('');
}

/** The prompt id of an element: its own `data-prompt-id`, else that of the nearest ancestor with one. */
export function getPromptIdFromElement(element: Element): string | null {
  return element.closest('[data-prompt-id]')?.getAttribute('data-prompt-id') || null;
}

function isPromptElement(element: Element): boolean {
  return element.closest(`.${ENTRY_CLASS}`) !== null || element.closest('[data-prompt-id]') !== null;
}

/** The list item of a prompt, found afresh: a render may have replaced the one seen before. */
function findPromptItem(promptId: string): HTMLElement | null {
  for (const item of document.querySelectorAll<HTMLElement>(`.${ENTRY_CLASS}[data-prompt-id]`)) {
    if (item.getAttribute('data-prompt-id') === promptId) return item;
  }
  return null;
}

function instructionsFieldOf(item: Element | null): HTMLInputElement | null {
  return item?.querySelector<HTMLInputElement>(`.${INSTRUCTIONS_INPUT_CLASS}`) ?? null;
}

/** The popup's actions for a prompt, in their order. */
export function buildPromptActions(): DialogAction[] {
  const actions: DialogAction[] = [];
  if (!settingsStore.getState().getStayVisibleAfterCopy()) {
    const title = t('actions.generateCopyOnlyTitle');
    actions.push({ action: Actions.EXECUTE_PROMPT, label: t('actions.generateCopyOnly'), title, ariaLabel: title });
  }
  const instructionsTitle = t('actions.instructionsTitle');
  actions.push({
    action: Actions.PROMPT_ADD_INSTRUCTIONS,
    label: t('actions.instructions'),
    title: instructionsTitle,
    ariaLabel: instructionsTitle,
  });
  const editTitle = t('actions.editTitle');
  actions.push({ action: Actions.EDIT_PROMPT, label: t('actions.edit'), title: editTitle, ariaLabel: editTitle });
  actions.push({
    action: Actions.DELETE_PROMPT,
    label: t('actions.delete'),
    title: t('actions.deleteTitle'),
    ariaLabel: t('actions.deleteAria'),
  });
  return actions;
}

interface RunRequest {
  /** The text the inline field's Enter hands over. */
  extraInstructions?: string;
  /** The popup's "Generate and copy only": copy, never paste. */
  copyOnly?: boolean;
}

export class PromptActionHandlerImpl implements PromptActionHandler {
  private initialized = false;
  /** The prompt the dialog edits; null while adding or closed. */
  private editingPromptId: string | null = null;

  private readonly onClick = (event: MouseEvent): void => {
    void this.handleClick(event);
  };

  private readonly onSubmit = (event: Event): void => this.handleSubmit(event);

  initialize(): void {
    if (this.initialized) {
      logger.warn(`${PREFIX}Already initialized, skipping`);
      return;
    }
    document.addEventListener('click', this.onClick);
    this.setupModalHandlers();
    keyboardHandler.register(ENTRY_CLASS, (element) => this.handleEnter(element));
    this.initialized = true;
    logger.info(`${PREFIX}Initialized`);
  }

  /** The prompt being edited, for tests. */
  get editingPrompt(): string | null {
    return this.editingPromptId;
  }

  private setupModalHandlers(): void {
    const elements = modalElements();
    if (!elements) return;
    const { modal, form, idField } = elements;
    form.addEventListener('submit', this.onSubmit);
    document.getElementById('prompt-modal-close-btn')?.addEventListener('click', () => {
      // The fields and the mode stay as they are until the next opening.
      if (modal.open) modal.close();
    });
    modal.addEventListener('click', (event) => {
      // The content covers the dialog, so a click on the dialog itself is on its backdrop.
      if (event.target !== modal || !modal.open) return;
      form.reset();
      // A hidden field keeps a value set by script through a reset.
      idField.value = '';
      this.editingPromptId = null;
      modal.close();
    });
  }

  async handleClick(event: MouseEvent): Promise<void> {
    const target = event.target;
    if (!(target instanceof Element)) return;

    if (actionsDialog.isClickOutsideDialog(target)) {
      logger.debug(`${PREFIX}Click outside dialog, closing`);
      actionsDialog.closeCurrentDialog();
      return;
    }

    const found = findAction(target, CONTEXT);
    if (!found || !HANDLED_ACTIONS.has(found.type)) return;
    try {
      await this.executeAction(found.type, found.element);
    } catch (error) {
      const message = messageOf(error);
      logger.error(`${PREFIX}Error executing action ${found.type}: ${message || failureText(error)}`);
      showErrorDialog(t('errors.actionFailed'), message || t('errors.genericError'));
    }
  }

  async executeAction(action: string, element: Element): Promise<void> {
    if (action === Actions.ADD_PROMPT) {
      this.openAddPrompt();
      return;
    }
    if (!isPromptElement(element)) return;
    const promptId = getPromptIdFromElement(element);
    if (!promptId) {
      logger.warn(`${PREFIX}No prompt ID found for action`);
      return;
    }
    switch (action) {
      case Actions.TOGGLE_ENTRY_DIALOG:
        this.toggleActionsPopup(promptId);
        return;
      case Actions.EXECUTE_PROMPT:
        await this.runPrompt(promptId, { copyOnly: element.closest(`.${POPUP_CLASS}`) !== null });
        return;
      case Actions.PROMPT_ADD_INSTRUCTIONS:
        this.openInlineInstructions(promptId);
        return;
      case Actions.EDIT_PROMPT:
        this.openEditPrompt(promptId);
        return;
      case Actions.DELETE_PROMPT:
        this.deletePrompt(promptId);
        return;
    }
  }

  private toggleActionsPopup(promptId: string): void {
    const item = findPromptItem(promptId);
    if (!item) {
      logger.warn(`${PREFIX}Prompt item not found for the actions popup: ${promptId}`);
      return;
    }
    logger.debug(`${PREFIX}Toggling actions popup for prompt ${promptId}`);
    actionsDialog.showDialog(promptId, buildPromptActions(), 'Prompt actions', item);
  }

  /** Runs a prompt and records its outcome on it. Never raises for a failed run. */
  async runPrompt(promptId: string, request: RunRequest = {}): Promise<void> {
    // Read before the run starts: starting it re-renders the view and drops the field.
    const handed = request.extraInstructions?.trim();
    const typed = instructionsFieldOf(findPromptItem(promptId))?.value.trim();
    const instructions = handed || typed || undefined;

    const options: PromptOperationOptions = {};
    if (instructions) options.extraInstructions = instructions;
    if (request.copyOnly) options.copyAndPaste = false;
    logger.debug(
      `${PREFIX}Running prompt ${promptId} (instructions: ${instructions ? instructions.length : 0} characters, copy only: ${request.copyOnly === true})`,
    );

    const result = await executePrompt(promptId, options);

    // A start ignored because the prompt runs already answers at once; recording it would mark the
    // running prompt idle and drop the handle that deleting it needs to stop its request.
    if (promptRepository.getPromptById(promptId)?.isExecuting) {
      logger.debug(`${PREFIX}Prompt ${promptId} is still executing; its outcome is left to that run`);
      return;
    }
    if (result.success) {
      promptRepository.setError(promptId);
      actionsDialog.closeCurrentDialog();
    } else if (result.cancelled) {
      promptRepository.setError(promptId);
    } else {
      promptRepository.setError(promptId, result.error || EXECUTION_FAILED);
    }
  }

  private openInlineInstructions(promptId: string): void {
    const item = findPromptItem(promptId);
    if (!item) {
      logger.warn(`${PREFIX}Prompt item not found for instructions: ${promptId}`);
      return;
    }
    const existing = instructionsFieldOf(item);
    if (existing) {
      actionsDialog.closeCurrentDialog(false);
      existing.focus();
      return;
    }

    const input = createElement('input', {
      type: 'text',
      className: INSTRUCTIONS_INPUT_CLASS,
      placeholder: t('promptForm.extraInstructions'),
      'aria-label': t('promptForm.extraInstructionsAria'),
    });
    // Presses and clicks on the field are the field's own: they neither run the prompt nor start a drag.
    for (const type of ['click', 'mousedown', 'mouseup', 'dblclick', 'pointerdown', 'pointerup']) {
      input.addEventListener(type, (event) => event.stopPropagation());
    }
    input.addEventListener('keydown', (event) => this.handleInstructionsKey(event, promptId, input));

    const wrapper = createElement('div', { className: INSTRUCTIONS_WRAPPER_CLASS }, input);
    (item.querySelector('.entry-text') ?? item).appendChild(wrapper);
    logger.debug(`${PREFIX}Inline instructions opened for prompt ${promptId}`);
    // The focus goes to the field, not back to where the popup was opened from.
    actionsDialog.closeCurrentDialog(false);
    input.focus();
  }

  private handleInstructionsKey(event: KeyboardEvent, promptId: string, input: HTMLInputElement): void {
    if (event.key === 'Enter') {
      event.preventDefault();
      event.stopPropagation();
      this.runPrompt(promptId, { extraInstructions: input.value }).catch((error: unknown) => {
        logger.error(`${PREFIX}Error executing action ${Actions.EXECUTE_PROMPT}: ${failureText(error)}`);
      });
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      input.value = '';
      input.blur();
    }
  }

  private deletePrompt(promptId: string): void {
    try {
      if (!promptRepository.getPromptById(promptId)) {
        logger.warn(`${PREFIX}Prompt to delete not found: ${promptId}`);
        showErrorDialog(t('errors.actionFailed'), t('errors.promptNotFoundError'));
        return;
      }
      logger.debug(`${PREFIX}Deleting prompt ${promptId}`);
      try {
        promptRepository.deletePrompt(promptId);
      } catch (error) {
        const message = messageOf(error);
        logger.error(`${PREFIX}Error deleting prompt ${promptId}: ${message || failureText(error)}`);
        showErrorDialog(t('errors.deletePromptError'), message || t('errors.genericError'));
      }
    } finally {
      actionsDialog.closeCurrentDialog();
    }
  }

  openAddPrompt(): void {
    const elements = modalElements();
    if (!elements) return;
    const { modal, form, title, idField, description, saveButton } = elements;
    form.reset();
    clearCustomMessages(elements);
    idField.value = '';
    this.editingPromptId = null;
    modal.setAttribute('data-mode', 'add');
    setTranslated(title, 'promptForm.addTitle');
    setTranslated(saveButton, 'promptForm.addButton');
    saveButton.disabled = false;
    // The same click reaches the page router and this handler: the second opening only empties it.
    if (!modal.open) modal.showModal();
    logger.debug(`${PREFIX}Prompt dialog opened for adding`);
    if (!isMobile()) description.focus();
  }

  private openEditPrompt(promptId: string): void {
    const prompt = promptRepository.getPromptById(promptId);
    if (!prompt) {
      logger.error(`${PREFIX}Prompt to edit not found: ${promptId}`);
      return;
    }
    const elements = modalElements();
    if (!elements) return;
    const { modal, form, title, idField, description, content, saveButton } = elements;
    form.reset();
    clearCustomMessages(elements);
    this.editingPromptId = promptId;
    idField.value = promptId;
    // Set by script, so the length limits do not judge them until the user changes a field.
    description.value = prompt.description;
    content.value = prompt.content;
    modal.setAttribute('data-mode', 'edit');
    setTranslated(title, 'promptForm.editTitle');
    setTranslated(saveButton, 'promptForm.saveButton');
    saveButton.disabled = false;
    if (!modal.open) modal.showModal();
    // The dialog takes the focus.
    actionsDialog.closeCurrentDialog(false);
    logger.debug(`${PREFIX}Prompt dialog opened for editing ${promptId}`);
    if (!isMobile()) description.focus();
  }

  handleSubmit(event: Event): void {
    event.preventDefault();
    const elements = modalElements();
    if (!elements) return;
    const { modal, form, idField, description, content } = elements;
    const mode = modal.getAttribute('data-mode') || 'add';

    clearCustomMessages(elements);
    // The fields' own constraints first; the length limits judge only what the user typed.
    for (const field of [description, content]) {
      if (!field.checkValidity()) {
        field.reportValidity();
        return;
      }
    }

    const descriptionText = description.value.trim();
    const contentText = content.value.trim();
    const refuse = (field: HTMLInputElement | HTMLTextAreaElement, message: string): void => {
      field.setCustomValidity(message);
      field.reportValidity();
    };
    if (descriptionText === '') return refuse(description, DESCRIPTION_REQUIRED);
    if (contentText === '') return refuse(content, CONTENT_REQUIRED);
    const validation = validatePrompt(contentText);
    if (!validation.isValid) return refuse(content, validation.error ?? CONTENT_REQUIRED);

    const editing = mode === 'edit' ? this.editingPromptId : null;
    try {
      if (editing) {
        promptRepository.updatePrompt(editing, descriptionText, contentText);
        logger.info(`${PREFIX}Prompt ${editing} updated`);
      } else {
        const created = promptRepository.createPrompt(descriptionText, contentText);
        logger.info(`${PREFIX}Prompt ${created.id} created`);
      }
    } catch (error) {
      const message = messageOf(error);
      logger.error(`${PREFIX}Error saving prompt: ${message || failureText(error)}`);
      showErrorDialog(t('errors.savePromptError'), message || t('errors.promptContentEmpty'));
      return;
    }

    if (modal.open) modal.close();
    this.editingPromptId = null;
    form.reset();
    idField.value = '';
    if (uiStateStore.getState().currentView === 'prompts') {
      document.getElementById('app')?.scrollTo({ top: 0, behavior: 'smooth' });
    }
  }

  private handleEnter(element: HTMLElement): Promise<void> | undefined {
    const promptId = getPromptIdFromElement(element);
    if (!promptId) {
      logger.warn(`${PREFIX}No prompt ID found for action`);
      return undefined;
    }
    logger.debug(`${PREFIX}Enter on prompt ${promptId}`);
    return this.runPrompt(promptId);
  }
}

/** The page's one handler. */
export const promptActionHandler = new PromptActionHandlerImpl();
