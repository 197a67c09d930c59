// The prompt library: the user's saved prompts, persisted under `prompts-store-v3` in app-store.json
// and seeded once with the default prompts.
import { createStore } from 'zustand/vanilla';
import { persist } from 'zustand/middleware';
import initialPrompts from '../assets/initial-prompts.json';
import { createTimestampGenerator, type TimestampGenerator } from '../clipboard/timestamps';
import { failureText } from '../lib/error-utils';
import type { RecordStorage } from '../lib/host-storage';
import { hostPersistOptions } from '../lib/persisted-store';
import { isPlainObject } from '../lib/plain-object';
import { replaceFirst } from '../lib/store-utils';
import { logger } from '../logger';
import type { DefaultPromptRecord, PromptEntry, PromptMetadata } from './types';

export type { PromptEntry, PromptMetadata } from './types';

export const PROMPTS_STORE_KEY = 'prompts-store-v3';
export const PROMPTS_STORE_VERSION = 0;

const TAG = '[PROMPTS_STORE]';

export const DEFAULT_PROMPTS: readonly DefaultPromptRecord[] = initialPrompts as DefaultPromptRecord[];

export interface PromptsState {
  /** Stored order: new prompts first, the defaults in file order. Listing order is `getPrompts`. */
  prompts: PromptEntry[];
  defaultsInitialized: boolean;
}

export interface PromptsActions {
  addPrompt(description: string, content: string, id?: string, metadata?: PromptMetadata): PromptEntry;
  /** `addPrompt` for each in turn, as one change: one write of the record however many arrive. */
  addPrompts(requests: readonly AddPromptRequest[]): PromptEntry[];
  updatePrompt(id: string, description: string, content: string): void;
  deletePrompt(id: string): void;
  getPromptById(id: string): PromptEntry | undefined;
  getPrompts(): PromptEntry[];
  setExecuting(id: string, executing: boolean, abortController?: AbortController): void;
  setError(id: string, error?: string): void;
  clearExecutingState(id: string): void;
  clearAllErrors(): void;
  initializeDefaultPrompts(): void;
  reorderPrompts(orderedIds: readonly string[]): void;
}

export type PromptsStore = PromptsState & PromptsActions;

export interface AddPromptRequest {
  description: string;
  content: string;
  id?: string;
  metadata?: PromptMetadata;
}

/** The persisted record's state. */
export interface PromptsRecord {
  prompts: PromptEntry[];
  defaultsInitialized: boolean;
}

export interface PromptsStoreOptions {
  /** Where the record lives; `hostStorage` by default. */
  storage?: RecordStorage;
  /** The store's own generator by default. */
  generateTimestamp?: TimestampGenerator;
  /** `crypto.randomUUID` by default. */
  randomId?: () => string;
}

/** A prompt with its persisted fields only, in the written order. */
export function persistedPrompt(prompt: PromptEntry): PromptEntry {
  const stored: PromptEntry = {
    id: prompt.id,
    timestamp: prompt.timestamp,
    description: prompt.description,
    content: prompt.content,
  };
  if (prompt.sortOrder !== undefined) stored.sortOrder = prompt.sortOrder;
  if (prompt.metadata !== undefined) stored.metadata = prompt.metadata;
  return stored;
}

/** Listing order: manual `sortOrder` first, ascending; then the others oldest first. Stable. */
export function comparePrompts(a: PromptEntry, b: PromptEntry): number {
  const aHas = typeof a.sortOrder === 'number';
  const bHas = typeof b.sortOrder === 'number';
  if (aHas && bHas) return (a.sortOrder as number) - (b.sortOrder as number);
  if (aHas !== bHas) return aHas ? -1 : 1;
  return a.timestamp - b.timestamp;
}

/**
 * The stored prompts as the store holds them: fields that only live in memory (a run's state
 * written by an older build) are dropped, and so are entries that are not prompts at all; `left`
 * counts those.
 */
function readStoredPrompts(stored: unknown): { prompts: PromptEntry[]; left: number } {
  if (!Array.isArray(stored)) return { prompts: [], left: stored === undefined ? 0 : 1 };
  const prompts: PromptEntry[] = [];
  let left = 0;
  for (const value of stored) {
    if (!isPlainObject(value) || typeof value.id !== 'string' || typeof value.content !== 'string') {
      logger.warn(`${TAG} Leaving out a stored prompt that cannot be read`);
      left += 1;
      continue;
    }
    const prompt = persistedPrompt(value as unknown as PromptEntry);
    if (typeof prompt.description !== 'string') prompt.description = '';
    if (typeof prompt.timestamp !== 'number') prompt.timestamp = 0;
    prompts.push({ ...prompt, isExecuting: false });
  }
  return { prompts, left };
}

function largestTimestamp(prompts: readonly PromptEntry[]): number {
  let largest = 0;
  for (const prompt of prompts) if (prompt.timestamp > largest) largest = prompt.timestamp;
  return largest;
}

/** A prompts store that starts loading its record at once. The page uses `promptsStore`. */
export function createPromptsStore(options: PromptsStoreOptions = {}) {
  const nextTimestamp = options.generateTimestamp ?? createTimestampGenerator();
  const randomId = options.randomId ?? (() => crypto.randomUUID());

  return createStore<PromptsStore>()(
    persist(
      (set, get) => {
        function updatePromptRecord(id: string, change: (prompt: PromptEntry) => PromptEntry): void {
          const next = replaceFirst(get().prompts, (prompt) => prompt.id === id, change);
          if (next) set({ prompts: next });
        }

        function withoutRun(prompt: PromptEntry): PromptEntry {
          const { abortController: _handle, ...rest } = prompt;
          return { ...rest, isExecuting: false };
        }

        return {
          prompts: [],
          defaultsInitialized: false,

          addPrompt(description, content, id, metadata) {
            return get().addPrompts([{ description, content, id, metadata }])[0]!;
          },

          addPrompts(requests) {
            let largest = largestTimestamp(get().prompts);
            const added = requests.map(({ description, content, id, metadata }) => {
              const timestamp = nextTimestamp(largest);
              largest = Math.max(largest, timestamp);
              const prompt: PromptEntry = {
                id: id ? id : `prompt_${timestamp}_${randomId()}`,
                timestamp,
                description: description.trim(),
                content: content.trim(),
              };
              if (metadata !== undefined) prompt.metadata = metadata;
              prompt.isExecuting = false;
              return prompt;
            });
            if (added.length === 0) return added;
            set({ prompts: [...[...added].reverse(), ...get().prompts] });
            for (const prompt of added) logger.debug(`${TAG} Added prompt ${prompt.id}`);
            return added;
          },

          updatePrompt(id, description, content) {
            const timestamp = nextTimestamp(largestTimestamp(get().prompts));
            updatePromptRecord(id, (prompt) => ({
              ...prompt,
              description: description.trim(),
              content: content.trim(),
              timestamp,
            }));
            logger.debug(`${TAG} Updated prompt ${id}`);
          },

          deletePrompt(id) {
            const prompts = get().prompts;
            const prompt = prompts.find((entry) => entry.id === id);
            if (!prompt) return;
            prompt.abortController?.abort();
            set({ prompts: get().prompts.filter((entry) => entry.id !== id) });
            logger.debug(`${TAG} Deleted prompt ${id}`);
          },

          getPromptById: (id) => get().prompts.find((prompt) => prompt.id === id),

          getPrompts: () => [...get().prompts].sort(comparePrompts),

          setExecuting(id, executing, abortController) {
            updatePromptRecord(id, (prompt) => {
              const next = withoutRun(prompt);
              next.isExecuting = executing;
              if (executing) {
                delete next.error;
                if (abortController) next.abortController = abortController;
              }
              return next;
            });
            logger.debug(`${TAG} Prompt ${id} executing: ${executing}`);
          },

          setError(id, error) {
            updatePromptRecord(id, (prompt) => {
              const next = withoutRun(prompt);
              if (error === undefined) delete next.error;
              else next.error = error;
              return next;
            });
          },

          clearExecutingState(id) {
            updatePromptRecord(id, (prompt) => {
              prompt.abortController?.abort();
              return withoutRun(prompt);
            });
          },

          clearAllErrors() {
            const prompts = get().prompts;
            if (!prompts.some((prompt) => prompt.error !== undefined)) return;
            set({
              prompts: prompts.map((prompt) => {
                if (prompt.error === undefined) return prompt;
                const { error: _error, ...rest } = prompt;
                return rest;
              }),
            });
          },

          initializeDefaultPrompts() {
            const state = get();
            if (state.defaultsInitialized) return;
            if (state.prompts.length > 0) {
              set({ defaultsInitialized: true });
              logger.debug(`${TAG} Stored prompts found; no defaults added`);
              return;
            }
            // T to T+12, and every later timestamp above them.
            const first = nextTimestamp(0);
            nextTimestamp(first + DEFAULT_PROMPTS.length - 2);
            const prompts = DEFAULT_PROMPTS.map((record, position) => ({
              id: record.id,
              timestamp: first + position,
              description: record.description.trim(),
              content: record.content.trim(),
              isExecuting: false,
            }));
            set({ prompts, defaultsInitialized: true });
            logger.debug(`${TAG} Seeded ${prompts.length} default prompts`);
          },

          reorderPrompts(orderedIds) {
            const positions = new Map<string, number>();
            orderedIds.forEach((id, position) => positions.set(id, position));
            let changed = false;
            const next = get().prompts.map((prompt) => {
              const position = positions.get(prompt.id);
              if (position === undefined || prompt.sortOrder === position) return prompt;
              changed = true;
              return { ...prompt, sortOrder: position };
            });
            if (changed) set({ prompts: next });
            logger.debug(`${TAG} Reordered ${orderedIds.length} prompts`);
          },
        };
      },
      hostPersistOptions<PromptsStore, PromptsRecord>({
        name: PROMPTS_STORE_KEY,
        version: PROMPTS_STORE_VERSION,
        storage: options.storage,
        partialize: (state) => ({
          prompts: state.prompts.map(persistedPrompt),
          defaultsInitialized: state.defaultsInitialized,
        }),
        // Only the two members are taken from the record: others could shadow the operations.
        // What cannot be read is kept aside: the next change writes the prompts without it.
        merge: (persisted, current, keepAside) => {
          if (!isPlainObject(persisted)) return current;
          const merged = { ...current };
          if (Object.hasOwn(persisted, 'prompts')) {
            const { prompts, left } = readStoredPrompts(persisted.prompts);
            if (left > 0) keepAside(`has ${left} prompts that cannot be read`);
            merged.prompts = prompts;
          }
          if (typeof persisted.defaultsInitialized === 'boolean') {
            merged.defaultsInitialized = persisted.defaultsInitialized;
          }
          return merged;
        },
        onRehydrateStorage: () => {
          logger.debug(`${TAG} Loading ${PROMPTS_STORE_KEY}`);
          return (state, error) => {
            if (error !== undefined || !state) {
              // The record was kept aside; seeding now would bury the user's prompts under defaults.
              logger.error(`${TAG} Prompts store hydration failed: ${failureText(error)}`);
              return;
            }
            logger.debug(`${TAG} Loaded ${state.prompts.length} prompts`);
            state.initializeDefaultPrompts();
          };
        },
      }),
    ),
  );
}

export type PromptsStoreApi = ReturnType<typeof createPromptsStore>;

/** The page's one prompt library, loading from the moment the script loads. */
export const promptsStore: PromptsStoreApi = createPromptsStore();
