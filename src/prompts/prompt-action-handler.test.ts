// The prompts view's actions against the fake host: the real runner, repository, stores, popup and
// Enter registry, with a provider the test answers by hand.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installDialogMethods } from '../lib/testing/dialog-methods';

vi.mock('./providers/provider-factory', () => import('../lib/testing/provider-stand-in').then((m) => m.providerFactoryModule));
vi.mock('../lib/platform', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../lib/platform')>()),
  isMobile: () => false,
}));

import { sessionClipboardStore } from '../clipboard/store';
import { actionsDialog } from '../entries/dialog';
import { keyboardHandler } from '../lib/keyboard-handler';
import { NotificationService } from '../lib/notification-service';
import { waitForStoreHydrated } from '../lib/store-utils';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../lib/testing/fakeHost';
import { heldAnswer, standInProvider as provider } from '../lib/testing/provider-stand-in';
import { settingsStore } from '../settings/settings-store';
import { sweepSortables } from '../ui/list-renderer';
import { uiStateStore } from '../views/store';
import type { CompletionRequest } from './providers/ai-provider';
import { promptActionHandler } from './prompt-action-handler';
import { cancelExecution } from './prompt-executor';
import { renderPromptsView } from './prompts-renderer';
import { DEFAULT_PROMPTS, promptsStore, type PromptEntry } from './prompts-store';

const CLIPBOARD = 'the copied clipboard text';
const ANSWER = 'the model answer';
const INSTRUCTIONS = 'keep it under ten words';

// The prompt dialog exactly as the page ships it.
const promptModalMarkup = (() => {
  const html = readFileSync(join(process.cwd(), 'index.html'), 'utf8');
  const start = html.indexOf('<dialog id="prompt-modal"');
  return html.slice(start, html.indexOf('</dialog>', start) + '</dialog>'.length);
})();

let fake: FakeHost;

beforeAll(() => {
  installDialogMethods();
  Element.prototype.scrollTo = vi.fn() as never;
  document.body.innerHTML = `<main id="app"><div id="prompts-content"></div>
    <button id="fab-add-prompt" type="button" data-action="add-prompt">+</button></main>${promptModalMarkup}`;
  promptActionHandler.initialize();
  keyboardHandler.initialize();
});

function prompt(id: string, content: string, position: number, fields: Partial<PromptEntry> = {}): PromptEntry {
  return { id, timestamp: 100 + position, description: `About ${id}`, content, isExecuting: false, ...fields };
}

function draw(): void {
  renderPromptsView(
    document.getElementById('prompts-content')!,
    promptsStore.getState().getPrompts(),
    '',
    sessionClipboardStore.getState().getLastPromptResultId(),
  );
}

const settle = () => new Promise((done) => setTimeout(done, 0));
const item = (id: string) => document.getElementById(`prompt-${id}`)!;
const state = (id: string) => promptsStore.getState().getPromptById(id);
const sent = () => provider.complete.mock.calls.map((call) => (call[0] as CompletionRequest).prompt);
const popupLabels = () => Array.from(document.querySelectorAll('.entry-dialog .entry-action-button'), (b) => b.textContent);
const popupButton = (action: string) => document.querySelector<HTMLElement>(`.entry-dialog [data-action="${action}"]`)!;
const dialogs = () =>
  fake.callsTo('plugin:dialog|message').map((call) => {
    const { title, message } = call.args as { title: string; message: string };
    return { title, message };
  });
const modal = () => document.getElementById('prompt-modal') as HTMLDialogElement;
const field = (id: string) => document.getElementById(id) as HTMLInputElement | HTMLTextAreaElement;

async function click(target: Element): Promise<void> {
  target.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
  await settle();
}

function key(target: Element, name: string): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
}

async function openPopup(id: string): Promise<void> {
  await click(item(id).querySelector('.menu-toggle-button svg')!);
}

async function openInstructions(id: string): Promise<HTMLInputElement> {
  await openPopup(id);
  await click(popupButton('prompt-add-instructions'));
  return item(id).querySelector<HTMLInputElement>('.prompt-inline-instructions-input')!;
}

function submit(): void {
  document.getElementById('promptForm')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
}

/** A value as the user types it: the field's value changes and it hears an input event. */
function type(element: HTMLInputElement | HTMLTextAreaElement, value: string): void {
  element.value = value;
  element.dispatchEvent(new Event('input', { bubbles: true }));
}

let unsubscribe: () => void;

beforeEach(async () => {
  await waitForStoreHydrated(promptsStore, 'prompts');
  fake = installFakeHost();
  provider.complete.mockReset();
  vi.spyOn(NotificationService, 'sendPromptCompletionNotification').mockResolvedValue();
  promptsStore.setState({
    defaultsInitialized: true,
    prompts: [
      prompt('fix', 'Fix the grammar of {clipboard}', 0),
      prompt('tone', 'Make {clipboard} friendlier', 1),
      prompt('pun', 'Tell me a pun about cats', 2),
    ],
  });
  sessionClipboardStore.setState({ currentContent: CLIPBOARD, currentContentType: 'text', lastPromptResultId: undefined });
  settingsStore.getState().setHideOnSelect(false);
  settingsStore.getState().setAutoPasteOnSelect(false);
  uiStateStore.getState().setCurrentView('prompts');
  unsubscribe = promptsStore.subscribe(draw);
  draw();
});

afterEach(async () => {
  for (const id of ['fix', 'tone', 'pun']) cancelExecution(id);
  await settle();
  unsubscribe();
  actionsDialog.closeCurrentDialog(false);
  if (modal().open) modal().close();
  sweepSortables();
  // No log line holds a prompt's text, the instructions, the clipboard or an answer.
  for (const line of fake.logs) {
    for (const secret of [CLIPBOARD, ANSWER, INSTRUCTIONS, 'grammar of', 'friendlier', 'pun about']) {
      expect(line.message).not.toContain(secret);
    }
  }
  vi.restoreAllMocks();
  uninstallFakeHost();
});

describe('running a prompt', () => {
  it('a click on the item runs it once and puts the answer on the clipboard, marked on the item', async () => {
    provider.complete.mockResolvedValueOnce({ success: true, data: ANSWER });
    await click(item('fix').querySelector('.prompt-description')!);
    await settle();
    expect(sent()).toEqual([`Fix the grammar of ${CLIPBOARD}`]);
    expect(fake.clipboard.text).toBe(ANSWER);
    expect(item('fix').querySelector('.current-clipboard-indicator')).not.toBeNull();
    expect(state('fix')).toMatchObject({ isExecuting: false });
    expect(state('fix')?.error).toBeUndefined();
  });

  it('Enter on a focused item runs it; a failure is recorded on the prompt', async () => {
    provider.complete.mockResolvedValueOnce({ success: false, error: 'quota exceeded' });
    item('tone').focus();
    key(item('tone'), 'Enter');
    await settle();
    await settle();
    expect(sent()).toEqual([`Make ${CLIPBOARD} friendlier`]);
    expect(state('tone')?.error).toBe('quota exceeded');
    expect(dialogs()).toEqual([{ title: 'Prompt Execution Failed', message: 'quota exceeded' }]);
  });

  it('an answer to a start ignored while the prompt runs leaves the run its mark and its handle', async () => {
    const first = heldAnswer();
    await click(item('pun'));
    expect(state('pun')?.isExecuting).toBe(true);
    const handle = state('pun')?.abortController;
    expect(handle).toBeDefined();

    // The item ignores pointers while it runs; Enter still reaches it.
    item('pun').focus();
    key(item('pun'), 'Enter');
    await settle();
    expect(provider.complete).toHaveBeenCalledTimes(1);
    expect(state('pun')?.isExecuting).toBe(true);
    expect(state('pun')?.abortController).toBe(handle);
    expect(item('pun').classList.contains('prompt-loading')).toBe(true);

    // So deleting it still stops its request.
    promptsStore.getState().deletePrompt('pun');
    expect(first.request()?.signal?.aborted).toBe(true);
  });
});

describe('the actions popup', () => {
  it.each([
    { hideOnSelect: false, labels: ['Instructions', 'Edit', 'Delete'] },
    { hideOnSelect: true, labels: ['Generate and copy only', 'Instructions', 'Edit', 'Delete'] },
  ])('hide-on-select $hideOnSelect offers $labels', async ({ hideOnSelect, labels }) => {
    settingsStore.getState().setHideOnSelect(hideOnSelect);
    await openPopup('fix');
    expect(popupLabels()).toEqual(labels);
    const popup = document.querySelector('.entry-dialog')!;
    expect(popup.getAttribute('aria-label')).toBe('Prompt actions');
    expect(popupButton('delete-prompt').getAttribute('aria-label')).toBe('Delete this entry');
    expect(popupButton('edit-prompt').getAttribute('data-prompt-id')).toBe('fix');
    // A second click on the same menu button closes it.
    await openPopup('fix');
    expect(document.querySelector('.entry-dialog')).toBeNull();
  });

  it('"Generate and copy only" copies without pasting though paste-on-select is on, then closes', async () => {
    settingsStore.getState().setHideOnSelect(true);
    settingsStore.getState().setAutoPasteOnSelect(true);
    provider.complete.mockResolvedValueOnce({ success: true, data: ANSWER });
    await openPopup('fix');
    await click(popupButton('execute-prompt'));
    await settle();
    expect(provider.complete).toHaveBeenCalledTimes(1);
    expect(fake.clipboard.text).toBe(ANSWER);
    expect(fake.callsTo('hide_and_paste')).toEqual([]);
    expect(document.querySelector('.entry-dialog')).toBeNull();
  });

  it('Delete removes the prompt without asking and closes the popup', async () => {
    await openPopup('tone');
    await click(popupButton('delete-prompt'));
    expect(state('tone')).toBeUndefined();
    expect(document.getElementById('prompt-tone')).toBeNull();
    expect(document.querySelector('.entry-dialog')).toBeNull();
    expect(dialogs()).toEqual([]);
  });

  it('deleting a prompt that is gone shows "Prompt not found" and closes the popup', async () => {
    await openPopup('tone');
    // Gone meanwhile (another device's deletion), while its item is still drawn.
    unsubscribe();
    promptsStore.getState().deletePrompt('tone');
    await click(popupButton('delete-prompt'));
    expect(dialogs()).toEqual([{ title: 'Action Failed', message: 'Prompt not found' }]);
    expect(document.querySelector('.entry-dialog')).toBeNull();
    unsubscribe = promptsStore.subscribe(draw);
  });
});

describe('inline instructions', () => {
  it('opens a field in the item, focused, with its placeholder and label', async () => {
    const input = await openInstructions('fix');
    expect(input.parentElement!.className).toBe('prompt-inline-instructions-wrapper');
    expect(input.parentElement!.parentElement!.className).toBe('entry-text');
    expect(input.placeholder).toBe('Extra instructions…');
    expect(input.getAttribute('aria-label')).toBe('Extra instructions for this prompt');
    expect(document.activeElement).toBe(input);
    expect(document.querySelector('.entry-dialog')).toBeNull();
  });

  it('Enter in the field runs the prompt once with the instructions block', async () => {
    provider.complete.mockResolvedValueOnce({ success: true, data: ANSWER });
    const input = await openInstructions('fix');
    input.value = `  ${INSTRUCTIONS}  `;
    const event = key(input, 'Enter');
    await settle();
    expect(event.defaultPrevented).toBe(true);
    expect(sent()).toEqual([`Fix the grammar of ${CLIPBOARD}\n\n<instructions>\n${INSTRUCTIONS}\n</instructions>`]);
  });

  it('a click on the item runs once with the typed instructions; clicks in the field run nothing', async () => {
    provider.complete.mockResolvedValueOnce({ success: true, data: ANSWER });
    const input = await openInstructions('tone');
    input.value = INSTRUCTIONS;
    for (const type of ['mousedown', 'mouseup', 'click', 'dblclick']) {
      input.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true }));
    }
    await settle();
    expect(provider.complete).not.toHaveBeenCalled();

    await click(item('tone').querySelector('.prompt-description')!);
    await settle();
    expect(sent()).toEqual([`Make ${CLIPBOARD} friendlier\n\n<instructions>\n${INSTRUCTIONS}\n</instructions>`]);
  });

  it('Enter in a blank field runs without instructions', async () => {
    provider.complete.mockResolvedValueOnce({ success: true, data: ANSWER });
    const input = await openInstructions('fix');
    input.value = '   ';
    key(input, 'Enter');
    await settle();
    expect(sent()).toEqual([`Fix the grammar of ${CLIPBOARD}`]);
  });

  it('choosing Instructions again focuses the open field and adds no second one', async () => {
    const input = await openInstructions('fix');
    input.value = 'half typed';
    input.blur();
    const again = await openInstructions('fix');
    expect(again).toBe(input);
    expect(item('fix').querySelectorAll('.prompt-inline-instructions-input')).toHaveLength(1);
    expect(document.activeElement).toBe(input);
    expect(input.value).toBe('half typed');
  });

  it('Escape empties the field and takes the focus from it', async () => {
    const input = await openInstructions('fix');
    input.value = 'never mind';
    key(input, 'Escape');
    expect(input.value).toBe('');
    expect(document.activeElement).not.toBe(input);
    expect(provider.complete).not.toHaveBeenCalled();
  });
});

describe('the add/edit dialog', () => {
  it('the add button opens it empty in add mode; the same click\'s second opening leaves it open and empty', async () => {
    field('prompt-description').value = 'left over';
    await click(document.getElementById('fab-add-prompt')!);
    expect(modal().open).toBe(true);
    expect(modal().getAttribute('data-mode')).toBe('add');
    expect(document.getElementById('prompt-modal-title')!.textContent).toBe('Add Prompt');
    expect(document.getElementById('prompt-save-btn')!.textContent).toBe('Add Prompt');
    expect(field('prompt-description').value).toBe('');
    expect(field('prompt-id').value).toBe('');
    expect(document.activeElement).toBe(field('prompt-description'));
    // The page router hears the same click and opens it again: still open, emptied again.
    field('prompt-description').value = 'typed';
    promptActionHandler.openAddPrompt();
    expect(modal().open).toBe(true);
    expect(field('prompt-description').value).toBe('');
  });

  it('a description of three blanks is refused at the field; corrected, the prompt is added', async () => {
    promptActionHandler.openAddPrompt();
    type(field('prompt-description'), '   ');
    type(field('prompt-content'), 'Explain {clipboard} simply');
    submit();
    expect(field('prompt-description').validationMessage).toBe('Description is required.');
    expect(modal().open).toBe(true);
    expect(promptsStore.getState().prompts).toHaveLength(3);

    type(field('prompt-description'), 'Explain');
    submit();
    expect(modal().open).toBe(false);
    const added = promptsStore.getState().prompts[0]!;
    expect(added).toMatchObject({ description: 'Explain', content: 'Explain {clipboard} simply' });
    expect(field('prompt-content').value).toBe('');
    expect(document.getElementById('app')!.scrollTo).toHaveBeenCalledWith({ top: 0, behavior: 'smooth' });
  });

  it.each([
    { what: 'blank content', content: '    ', message: 'Prompt content is required.' },
    { what: 'content too short once trimmed', content: ' ab ', message: 'Prompt too short (minimum 3 characters)' },
  ])('$what is refused at the content field', ({ content, message }) => {
    promptActionHandler.openAddPrompt();
    type(field('prompt-description'), 'Valid description');
    type(field('prompt-content'), content);
    submit();
    expect(field('prompt-content').validationMessage).toBe(message);
    expect(modal().open).toBe(true);
    expect(promptsStore.getState().prompts).toHaveLength(3);
  });

  it('edit mode shows the prompt and saves the change', async () => {
    await openPopup('tone');
    await click(popupButton('edit-prompt'));
    expect(modal().open).toBe(true);
    expect(modal().getAttribute('data-mode')).toBe('edit');
    expect(document.getElementById('prompt-modal-title')!.textContent).toBe('Edit Prompt');
    expect(document.getElementById('prompt-save-btn')!.textContent).toBe('Save Changes');
    expect(field('prompt-id').value).toBe('tone');
    expect(field('prompt-content').value).toBe('Make {clipboard} friendlier');
    expect(document.querySelector('.entry-dialog')).toBeNull();

    type(field('prompt-description'), '  Friendlier  ');
    submit();
    expect(modal().open).toBe(false);
    expect(state('tone')).toMatchObject({ description: 'Friendlier', content: 'Make {clipboard} friendlier' });
    expect(promptsStore.getState().prompts).toHaveLength(3);
  });

  it('the untouched 2,620-character default is saved in full after a change of its description', async () => {
    const engineer = DEFAULT_PROMPTS.find((record) => record.id === 'prompt-engineer-001')!;
    expect(engineer.content.trim()).toHaveLength(2620);
    promptsStore.setState({ prompts: [prompt(engineer.id, engineer.content.trim(), 0)] });
    await openPopup(engineer.id);
    await click(popupButton('edit-prompt'));
    expect(field('prompt-content').value).toHaveLength(2620);
    type(field('prompt-description'), 'Prompt engineer, renamed');
    submit();
    expect(modal().open).toBe(false);
    expect(state(engineer.id)).toMatchObject({ description: 'Prompt engineer, renamed', content: engineer.content.trim() });
  });

  it('an edit submitted while the prompt runs shows "Error Saving Prompt" and keeps the dialog', async () => {
    await openPopup('pun');
    await click(popupButton('edit-prompt'));
    heldAnswer();
    item('pun').focus();
    key(item('pun'), 'Enter');
    await settle();
    expect(state('pun')?.isExecuting).toBe(true);

    type(field('prompt-description'), 'A better pun');
    submit();
    expect(dialogs()).toEqual([{ title: 'Error Saving Prompt', message: 'Cannot update prompt while it is executing' }]);
    expect(modal().open).toBe(true);
    expect(field('prompt-description').value).toBe('A better pun');
    expect(state('pun')?.description).toBe('About pun');
  });

  it('the close button keeps the fields; a backdrop click resets them and forgets the prompt', async () => {
    await openPopup('fix');
    await click(popupButton('edit-prompt'));
    await click(document.getElementById('prompt-modal-close-btn')!);
    expect(modal().open).toBe(false);
    expect(field('prompt-id').value).toBe('fix');
    expect(promptActionHandler.editingPrompt).toBe('fix');

    modal().showModal();
    await click(modal());
    expect(modal().open).toBe(false);
    expect(field('prompt-id').value).toBe('');
    expect(field('prompt-description').value).toBe('');
    expect(promptActionHandler.editingPrompt).toBeNull();
  });

  it('editing a prompt that is gone opens nothing', async () => {
    await openPopup('fix');
    unsubscribe();
    promptsStore.getState().deletePrompt('fix');
    await click(popupButton('edit-prompt'));
    expect(modal().open).toBe(false);
    expect(fake.logs.some((line) => line.level === 5 && line.message.includes('Prompt to edit not found: fix'))).toBe(true);
    unsubscribe = promptsStore.subscribe(draw);
  });
});
