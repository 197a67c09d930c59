import { beforeEach, describe, expect, it, vi } from 'vitest';
import { waitForStoreHydrated } from '../lib/store-utils';
import { promptApiService, validatePrompt } from './prompt-api-service';
import * as executor from './prompt-executor';
import { createPrompt, deletePrompt, getPromptById, setError, updatePrompt } from './prompt-repository';
import { promptsStore } from './prompts-store';

const EXISTING = { id: 'p1', timestamp: 1, description: 'Old', content: 'Old {clipboard}', isExecuting: false };

beforeEach(async () => {
  await waitForStoreHydrated(promptsStore, 'prompts');
  promptsStore.setState({ prompts: [{ ...EXISTING }], defaultsInitialized: true });
});

describe('validatePrompt', () => {
  it.each([
    ['', 'Prompt cannot be empty'],
    [' \n\t', 'Prompt cannot be empty'],
    ['ab', 'Prompt too short (minimum 3 characters)'],
    ['x'.repeat(20001), 'Prompt too long (maximum 20000 characters)'],
    ['abc', undefined],
    [' a ', undefined],
    ['x'.repeat(20000), undefined],
    // UTF-16 code units: one emoji is two.
    ['😀a', undefined],
  ])('%j', (text, error) => {
    expect(validatePrompt(text)).toEqual(error ? { isValid: false, error } : { isValid: true });
    expect(promptApiService.validatePrompt).toBe(validatePrompt);
  });
});

describe('the prompt repository', () => {
  it.each([
    ['a blank description', '  ', 'Some content', 'Prompt description cannot be empty'],
    ['a blank content', 'Name', '   ', 'Prompt content cannot be empty'],
    ['a content of two letters', 'Name', 'ab', 'Invalid prompt content: Prompt too short (minimum 3 characters)'],
    [
      'a content of 20,001 characters',
      'Name',
      'y'.repeat(20001),
      'Invalid prompt content: Prompt too long (maximum 20000 characters)',
    ],
  ])('refuses to create or update with %s', (_name, description, content, message) => {
    const before = promptsStore.getState().prompts;
    expect(() => createPrompt(description, content)).toThrow(message);
    expect(() => updatePrompt('p1', description, content)).toThrow(message);
    expect(promptsStore.getState().prompts).toBe(before);
  });

  it.each([
    ['exactly 3 characters', 'abc', 'abc'],
    ['exactly 20,000 characters', 'z'.repeat(20000), 'z'.repeat(20000)],
    ['one letter between blanks (the untrimmed length counts)', ' a  ', 'a'],
  ])('creates a prompt of %s, stored trimmed', (_name, content, stored) => {
    const created = createPrompt('  Name  ', content);
    expect(created).toMatchObject({ description: 'Name', content: stored });
    expect(getPromptById(created.id)).toBe(promptsStore.getState().prompts[0]);
  });

  it('updates, and fails for a prompt that is gone or running', () => {
    updatePrompt('p1', ' New ', ' New {clipboard} ');
    expect(getPromptById('p1')).toMatchObject({ description: 'New', content: 'New {clipboard}' });
    expect(() => updatePrompt('nope', 'a', 'bcd')).toThrow('Prompt not found: nope');
    promptsStore.getState().setExecuting('p1', true, new AbortController());
    expect(() => updatePrompt('p1', 'Other', 'Other text')).toThrow('Cannot update prompt while it is executing');
    expect(getPromptById('p1')?.description).toBe('New');
  });

  it('deletes, cancelling a running prompt first', () => {
    const cancel = vi.spyOn(executor, 'cancelExecution');
    expect(() => deletePrompt('nope')).toThrow('Prompt not found: nope');
    const controller = new AbortController();
    promptsStore.getState().setExecuting('p1', true, controller);
    deletePrompt('p1');
    expect(cancel).toHaveBeenCalledWith('p1');
    expect(controller.signal.aborted).toBe(true);
    expect(getPromptById('p1')).toBeUndefined();
  });

  it('records a run error', () => {
    setError('p1', 'Model overloaded');
    expect(getPromptById('p1')?.error).toBe('Model overloaded');
    setError('p1');
    expect(getPromptById('p1')?.error).toBeUndefined();
  });
});
