// The prompt runner with the fake host: the clipboard, paste and dialogs as the host serves them,
// the stores as the page has them, and a provider the test answers by hand.
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { sessionClipboardStore } from '../clipboard/store';
import { NotificationService } from '../lib/notification-service';
import { waitForStoreHydrated } from '../lib/store-utils';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../lib/testing/fakeHost';
import { heldAnswer, standInProvider as provider } from '../lib/testing/provider-stand-in';
import { settingsStore } from '../settings/settings-store';
import type { CompletionResponse } from './providers/ai-provider';
import { CLOUD_EXECUTION_TIMEOUT, cancelExecution, currentExecution, executePrompt } from './prompt-executor';
import { deletePrompt, updatePrompt } from './prompt-repository';
import { promptsStore, type PromptEntry } from './prompts-store';

vi.mock('./providers/provider-factory', () => import('../lib/testing/provider-stand-in').then((m) => m.providerFactoryModule));

const CLIPBOARD = 'confidential clipboard text';
const ANSWER = 'the model answer';

let fake: FakeHost;
let notify: MockInstance<(promptDescription: string) => Promise<void>>;

function answersWith(response: CompletionResponse) {
  provider.complete.mockResolvedValueOnce(response);
}

function prompt(id: string, content: string, fields: Partial<PromptEntry> = {}): PromptEntry {
  return { id, timestamp: 1, description: `Description of ${id}`, content, isExecuting: false, ...fields };
}

function dialogs(): Array<{ title: string; message: string }> {
  return fake
    .callsTo('plugin:dialog|message')
    .map((call) => call.args as { title: string; message: string })
    .map(({ title, message }) => ({ title, message }));
}

function setSelect(hideOnSelect: boolean, autoPasteOnSelect: boolean) {
  settingsStore.getState().setHideOnSelect(hideOnSelect);
  settingsStore.getState().setAutoPasteOnSelect(autoPasteOnSelect);
}

function promptState(id: string) {
  return promptsStore.getState().getPromptById(id);
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(async () => {
  await waitForStoreHydrated(promptsStore, 'prompts');
  fake = installFakeHost();
  provider.complete.mockReset();
  notify = vi.spyOn(NotificationService, 'sendPromptCompletionNotification').mockResolvedValue();
  promptsStore.setState({
    defaultsInitialized: true,
    prompts: [
      prompt('summary', 'Summarize {clipboard}'),
      prompt('other', 'Translate {clipboard} and {clipboard}'),
      prompt('plain', 'Tell me a joke'),
    ],
  });
  sessionClipboardStore.setState({ currentContent: CLIPBOARD, currentContentType: 'text', lastPromptResultId: undefined });
  setSelect(false, false);
  document.body.className = '';
});

afterEach(async () => {
  // Let every run end before the next test.
  for (const id of ['summary', 'other', 'plain']) cancelExecution(id);
  await flush();
  // No log line holds the clipboard content, a prompt's text, instructions or an answer.
  for (const line of fake.logs) {
    for (const secret of [CLIPBOARD, ANSWER, 'Summarize', 'Translate', 'be brief and kind']) {
      expect(line.message).not.toContain(secret);
    }
  }
  vi.restoreAllMocks();
  uninstallFakeHost();
});

describe('executePrompt', () => {
  it('copy only: writes the answer, marks the prompt as on the clipboard, pastes nothing', async () => {
    answersWith({ success: true, data: ANSWER });
    const result = await executePrompt('summary');
    expect(result).toEqual({ success: true, data: ANSWER, copiedAndPasted: false, clipboardSuccess: true });
    expect(fake.clipboard.text).toBe(ANSWER);
    expect(fake.callsTo('hide_and_paste')).toEqual([]);
    expect(sessionClipboardStore.getState().getLastPromptResultId()).toBe('prompt-summary');
    expect(provider.complete).toHaveBeenCalledWith(
      expect.objectContaining({ prompt: `Summarize ${CLIPBOARD}`, timeout: CLOUD_EXECUTION_TIMEOUT }),
    );
    expect(promptState('summary')).toMatchObject({ isExecuting: false });
    expect(promptState('summary')?.abortController).toBeUndefined();
    expect(currentExecution()).toBeNull();
  });

  it('copy and paste: writes, then has the host hide and paste', async () => {
    setSelect(true, true);
    answersWith({ success: true, data: ANSWER });
    const result = await executePrompt('summary');
    expect(result).toEqual({ success: true, data: ANSWER, copiedAndPasted: true, clipboardSuccess: true });
    expect(fake.commandNames().filter((name) => /write_text|hide_and_paste/.test(name))).toEqual([
      'plugin:clipboard-manager|write_text',
      'hide_and_paste',
    ]);
  });

  it('the copy-only option copies without pasting even when both settings are on', async () => {
    setSelect(true, true);
    answersWith({ success: true, data: ANSWER });
    const result = await executePrompt('summary', { copyAndPaste: false });
    expect(result.copiedAndPasted).toBe(false);
    expect(fake.clipboard.text).toBe(ANSWER);
    expect(fake.callsTo('hide_and_paste')).toEqual([]);
  });

  it('a failed paste leaves the answer on the clipboard and says so in a dialog', async () => {
    setSelect(true, true);
    fake.fail('hide_and_paste', 'Failed to get main window');
    answersWith({ success: true, data: ANSWER });
    const result = await executePrompt('summary');
    expect(result).toEqual({ success: true, data: ANSWER, copiedAndPasted: false, clipboardSuccess: false });
    expect(fake.clipboard.text).toBe(ANSWER);
    expect(dialogs()).toEqual([
      { title: 'Clipboard Error', message: 'Failed to copy result: Hide and paste command failed.' },
    ]);
    expect(sessionClipboardStore.getState().getLastPromptResultId()).toBeUndefined();
    expect(notify).not.toHaveBeenCalled();
  });

  it.each([
    ['empty', ''],
    ['blank', ' \n\t '],
  ])('an %s clipboard fails with its dialog and sends nothing', async (_name, content) => {
    sessionClipboardStore.setState({ currentContent: content });
    const message =
      'Prompt execution failed: Prompt requires clipboard content but clipboard is empty. Please copy something first.';
    await expect(executePrompt('summary')).resolves.toEqual({
      success: false,
      error: message,
      copiedAndPasted: false,
      clipboardSuccess: false,
    });
    expect(provider.complete).not.toHaveBeenCalled();
    expect(dialogs()).toEqual([{ title: 'Prompt Execution Failed', message }]);
    expect(promptState('summary')).toMatchObject({ isExecuting: false, error: message });
  });

  it('a prompt without the placeholder runs with an empty clipboard', async () => {
    sessionClipboardStore.setState({ currentContent: '' });
    answersWith({ success: true, data: ANSWER });
    await expect(executePrompt('plain')).resolves.toMatchObject({ success: true });
    expect(provider.complete.mock.calls[0]![0].prompt).toBe('Tell me a joke');
  });

  it.each([
    ['too short', 'ab', 'Prompt too short (minimum 3 characters)'],
    ['too long', 'x'.repeat(20001), 'Prompt too long (maximum 20000 characters)'],
  ])('a %s text fails without a dialog and sends nothing', async (_name, content, error) => {
    promptsStore.setState({ prompts: [prompt('bad', content)] });
    await expect(executePrompt('bad')).resolves.toEqual({ success: false, error, clipboardSuccess: false });
    expect(provider.complete).not.toHaveBeenCalled();
    expect(dialogs()).toEqual([]);
  });

  it('a missing prompt fails without a dialog', async () => {
    await expect(executePrompt('gone')).resolves.toEqual({
      success: false,
      error: 'Prompt not found: gone',
      clipboardSuccess: false,
    });
    expect(dialogs()).toEqual([]);
  });

  it('appends trimmed instructions as a block and fills every placeholder, instructions included', async () => {
    sessionClipboardStore.setState({ currentContent: '$& $1 \\n {clipboard}?' });
    answersWith({ success: true, data: ANSWER });
    await executePrompt('other', { extraInstructions: '  be brief and kind to {clipboard}  ' });
    const c = '$& $1 \\n {clipboard}?';
    expect(provider.complete.mock.calls[0]![0].prompt).toBe(
      `Translate ${c} and ${c}\n\n<instructions>\nbe brief and kind to ${c}\n</instructions>`,
    );

    answersWith({ success: true, data: ANSWER });
    await executePrompt('other', { extraInstructions: '   ' });
    expect(provider.complete.mock.calls[1]![0].prompt).toBe(`Translate ${c} and ${c}`);
  });

  it('marks the prompt executing during the run, with its own handle', async () => {
    const held = heldAnswer();
    const running = executePrompt('summary');
    await vi.waitFor(() => expect(held.request()).toBeDefined());
    const state = promptState('summary')!;
    expect(state.isExecuting).toBe(true);
    expect(held.request()!.signal).toBe(state.abortController!.signal);
    held.answer({ success: true, data: ANSWER });
    await running;
    expect(promptState('summary')?.isExecuting).toBe(false);
  });

  it('starting B while A runs cancels A silently; A ending leaves B running', async () => {
    const a = heldAnswer();
    const runA = executePrompt('summary');
    await vi.waitFor(() => expect(a.request()).toBeDefined());
    const b = heldAnswer();
    const runB = executePrompt('other');

    await expect(runA).resolves.toEqual({
      success: false,
      cancelled: true,
      copiedAndPasted: false,
      clipboardSuccess: false,
    });
    expect(a.request()!.signal!.aborted).toBe(true);
    await vi.waitFor(() => expect(b.request()).toBeDefined());
    expect(promptState('other')?.isExecuting).toBe(true);
    expect(promptState('summary')?.isExecuting).toBe(false);
    expect(currentExecution()).toBe('other');
    expect(b.request()!.signal!.aborted).toBe(false);

    b.answer({ success: true, data: ANSWER });
    await expect(runB).resolves.toMatchObject({ success: true });
    expect(dialogs()).toEqual([]);
  });

  it('a second start of the running prompt is ignored: nothing sent, shown or stored', async () => {
    const held = heldAnswer();
    const first = executePrompt('summary');
    await vi.waitFor(() => expect(held.request()).toBeDefined());
    const before = promptsStore.getState().prompts;

    await expect(executePrompt('summary')).resolves.toEqual({
      success: false,
      cancelled: true,
      copiedAndPasted: false,
      clipboardSuccess: false,
    });
    expect(provider.complete).toHaveBeenCalledTimes(1);
    expect(promptsStore.getState().prompts).toBe(before);
    expect(held.request()!.signal!.aborted).toBe(false);

    held.answer({ success: true, data: ANSWER });
    await expect(first).resolves.toMatchObject({ success: true, data: ANSWER });
    expect(dialogs()).toEqual([]);
  });

  it('a cancelled run that ends after the same prompt was started again leaves the new run alone', async () => {
    const old = heldAnswer();
    const oldRun = executePrompt('summary');
    await vi.waitFor(() => expect(old.request()).toBeDefined());
    cancelExecution('summary');
    const fresh = heldAnswer();
    const freshRun = executePrompt('summary');
    await expect(oldRun).resolves.toMatchObject({ cancelled: true });
    await vi.waitFor(() => expect(fresh.request()).toBeDefined());
    expect(promptState('summary')?.isExecuting).toBe(true);
    expect(fresh.request()!.signal!.aborted).toBe(false);
    fresh.answer({ success: true, data: ANSWER });
    await expect(freshRun).resolves.toMatchObject({ success: true });
  });

  it('deleting the running prompt cancels its run, and the run ends without a dialog', async () => {
    const held = heldAnswer();
    const running = executePrompt('summary');
    await vi.waitFor(() => expect(held.request()).toBeDefined());
    deletePrompt('summary');
    await expect(running).resolves.toMatchObject({ success: false, cancelled: true });
    expect(held.request()!.signal!.aborted).toBe(true);
    expect(promptState('summary')).toBeUndefined();
    expect(dialogs()).toEqual([]);
    expect(currentExecution()).toBeNull();
  });

  it('refuses to edit the running prompt', async () => {
    const held = heldAnswer();
    const running = executePrompt('summary');
    await vi.waitFor(() => expect(held.request()).toBeDefined());
    expect(() => updatePrompt('summary', 'New', 'New {clipboard}')).toThrow('Cannot update prompt while it is executing');
    expect(promptState('summary')?.content).toBe('Summarize {clipboard}');
    held.answer({ success: true, data: ANSWER });
    await running;
  });

  it.each([
    ['a time-out', 'Failed to generate text: Request timed out after 30000 ms'],
    ['a service failure that mentions an abort', 'Upstream said: Request aborted'],
    ['the sign-in text', 'Authentication required. Please sign in to use Quillbox AI.'],
  ])('%s is a failure with its dialog, not a cancel', async (_name, error) => {
    answersWith({ success: false, error });
    await expect(executePrompt('summary')).resolves.toEqual({
      success: false,
      error,
      copiedAndPasted: false,
      clipboardSuccess: false,
    });
    expect(dialogs()).toEqual([{ title: 'Prompt Execution Failed', message: error }]);
    expect(promptState('summary')).toMatchObject({ isExecuting: false, error });
  });

  it('an empty answer fails without a dialog', async () => {
    answersWith({ success: true, data: '' });
    await expect(executePrompt('summary')).resolves.toEqual({
      success: false,
      error: 'No response data from API',
      copiedAndPasted: false,
      clipboardSuccess: false,
    });
    expect(dialogs()).toEqual([]);
    expect(promptState('summary')?.error).toBe('No response data from API');
  });

  it.each([
    { focused: false, hideOnSelect: false, sent: true },
    { focused: true, hideOnSelect: false, sent: false },
    { focused: false, hideOnSelect: true, sent: false },
  ])('notifies on completion: window focused $focused, hide on select $hideOnSelect', async ({ focused, hideOnSelect, sent }) => {
    setSelect(hideOnSelect, false);
    if (focused) document.body.classList.add('window-focused');
    answersWith({ success: true, data: ANSWER });
    await executePrompt('summary');
    expect(notify.mock.calls).toEqual(sent ? [['Description of summary']] : []);
  });

  it('a notification that fails is logged and changes nothing', async () => {
    notify.mockRejectedValue(new Error('no notification daemon'));
    answersWith({ success: true, data: ANSWER });
    await expect(executePrompt('summary')).resolves.toMatchObject({ success: true, clipboardSuccess: true });
    await flush();
    expect(fake.logs.map((line) => line.message)).toContain(
      '[PROMPT_EXECUTOR] Notification failed: no notification daemon',
    );
  });
});
