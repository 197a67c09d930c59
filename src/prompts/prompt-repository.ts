// The prompt repository: the create, update and delete operations of the prompts view, with their
// checks. Failures are thrown with the texts the view shows.
import { logger } from '../logger';
import { validatePrompt } from './prompt-api-service';
import { cancelExecution } from './prompt-executor';
import { promptsStore, type PromptEntry } from './prompts-store';

const TAG = '[PROMPT_REPO]';

function checkTexts(description: string, content: string): void {
  if (description.trim() === '') throw new Error('Prompt description cannot be empty');
  if (content.trim() === '') throw new Error('Prompt content cannot be empty');
  const validation = validatePrompt(content);
  if (!validation.isValid) throw new Error(`Invalid prompt content: ${validation.error}`);
}

function requirePrompt(promptId: string): PromptEntry {
  const prompt = promptsStore.getState().getPromptById(promptId);
  if (!prompt) throw new Error(`Prompt not found: ${promptId}`);
  return prompt;
}

export function createPrompt(description: string, content: string): PromptEntry {
  checkTexts(description, content);
  const prompt = promptsStore.getState().addPrompt(description, content);
  logger.debug(`${TAG} Created prompt ${prompt.id} (${prompt.description})`);
  return prompt;
}

export function updatePrompt(promptId: string, description: string, content: string): void {
  const prompt = requirePrompt(promptId);
  if (prompt.isExecuting) throw new Error('Cannot update prompt while it is executing');
  checkTexts(description, content);
  promptsStore.getState().updatePrompt(promptId, description, content);
  logger.debug(`${TAG} Updated prompt ${promptId}`);
}

export function deletePrompt(promptId: string): void {
  const prompt = requirePrompt(promptId);
  if (prompt.isExecuting) cancelExecution(promptId);
  promptsStore.getState().deletePrompt(promptId);
  logger.debug(`${TAG} Deleted prompt ${promptId}`);
}

export function getPromptById(promptId: string): PromptEntry | undefined {
  return promptsStore.getState().getPromptById(promptId);
}

export function setError(promptId: string, error?: string): void {
  promptsStore.getState().setError(promptId, error);
}

export const promptRepository = { createPrompt, updatePrompt, deletePrompt, getPromptById, setError };
