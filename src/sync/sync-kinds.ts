// The kinds of synced records: how a row of each `type` is checked, found, added and removed here,
// how a local record becomes a row, and how the log names it. A new kind is one more entry of the
// table, with the adapter onto its store.
import type { z } from '../lib/zod';
import type { AddEntryRequest, SessionClipboardStoreApi } from '../clipboard/store';
import type { ClipboardEntry } from '../clipboard/types';
import type { PromptsStoreApi } from '../prompts/prompts-store';
import type { PromptEntry } from '../prompts/types';
import type { SyncedClipboardEntry, SyncedPromptEntry } from './schemas';

/** The records' schemas, loaded with the first sync (sync-rows.ts). */
export type RecordSchemas = typeof import('./schemas');

export const PINNED_CLIP = 'pinned-clip';
export const AI_PROMPT = 'ai-prompt';

/** How the log lines name a kind's records. */
export interface KindNames {
  /** A synced record, one and many: "pinned item", "pinned items". */
  record: string;
  records: string;
  /** The record as held here, one and many: "clipboard entry", "clipboard entries". */
  held: string;
  heldMany: string;
  /** A row whose record fails its check: "Skipping invalid clipboard item ...". */
  invalid: string;
  /** The upload's first line: "Syncing AI prompt: ...". */
  uploading: string;
  /** The line for an upload asked while sync is off. */
  disabled: string;
}

export interface SyncKind<R extends { id: string } = { id: string }, L extends { id: string } = { id: string }> {
  type: string;
  /** The kind's schema among the loaded ones. */
  schema(schemas: RecordSchemas): z.ZodType<R>;
  names: KindNames;
  /** The ids held here, asked once per batch. */
  localIds(): { has(id: string): boolean };
  /** Adds the records, none of which is held here, as one change of the store. */
  apply(records: readonly R[]): void;
  remove(id: string): void;
  /** For a store that writes on every change: keeps it from writing until the answered release is called. */
  holdWrites?(): () => void;
  toRecord(local: L): unknown;
}

/** A kind as the table holds it; its methods take the records of their own kind only. */
export type AnyKind = SyncKind<{ id: string }, { id: string }>;

export interface SyncStores {
  clipboardStore: () => SessionClipboardStoreApi;
  promptsStore: () => PromptsStoreApi;
}

function clipRequest(record: SyncedClipboardEntry): AddEntryRequest {
  return {
    content: record.content,
    contentType: record.contentType,
    metadata: { ...record.metadata, isSynced: true },
    // A mask set on another device stays: this device's own masking may add one, never remove it.
    options: { id: record.id, pinned: true, obscured: record.obscured === true },
  };
}

/** The prompt as stored: the run's handle and error are no part of the record. */
function promptRecord(prompt: PromptEntry): Omit<PromptEntry, 'abortController' | 'error'> {
  const { abortController: _handle, error: _error, ...record } = prompt;
  return record;
}

export function clipKind(stores: SyncStores): SyncKind<SyncedClipboardEntry, ClipboardEntry> {
  return {
    type: PINNED_CLIP,
    schema: (schemas) => schemas.SyncedClipboardEntrySchema,
    names: {
      record: 'pinned item',
      records: 'pinned items',
      held: 'clipboard entry',
      heldMany: 'clipboard entries',
      invalid: 'clipboard item',
      uploading: 'pinned item',
      disabled: '[SYNC] Sync disabled, skipping',
    },
    // The history looks ids up in its own index: a set of 100,000 ids per batch is what it saves.
    localIds: () => {
      const clipboard = stores.clipboardStore().getState();
      return { has: (id) => clipboard.getEntryById(id) !== undefined };
    },
    apply: (records) => stores.clipboardStore().getState().addEntries(records.map(clipRequest)),
    remove(id) {
      const clipboard = stores.clipboardStore().getState();
      const entry = clipboard.getEntryById(id);
      if (entry) clipboard.deleteEntry(entry.timestamp);
    },
    holdWrites: () => stores.clipboardStore().getState().holdWrites(),
    toRecord: (entry) => entry,
  };
}

export function promptKind(stores: SyncStores): SyncKind<SyncedPromptEntry, PromptEntry> {
  return {
    type: AI_PROMPT,
    schema: (schemas) => schemas.SyncedPromptEntrySchema,
    names: {
      record: 'prompt',
      records: 'prompts',
      held: 'prompt',
      heldMany: 'prompts',
      invalid: 'prompt item',
      uploading: 'AI prompt',
      disabled: '[SYNC] Sync disabled, skipping prompt sync',
    },
    localIds: () => new Set(stores.promptsStore().getState().prompts.map((prompt) => prompt.id)),
    apply: (records) =>
      stores.promptsStore().getState().addPrompts(
        records.map((record) => ({ description: record.description, content: record.content, id: record.id, metadata: { isSynced: true } })),
      ),
    remove: (id) => stores.promptsStore().getState().deletePrompt(id),
    toRecord: promptRecord,
  };
}

/** The table of kinds by row type, with the two the page uploads by name. */
export function createKinds(stores: SyncStores) {
  const clip = clipKind(stores);
  const prompt = promptKind(stores);
  const byType: ReadonlyMap<string, AnyKind> = new Map<string, AnyKind>([
    [clip.type, clip],
    [prompt.type, prompt],
  ]);
  return { byType, clip: clip as AnyKind, prompt: prompt as AnyKind };
}

export type SyncKinds = ReturnType<typeof createKinds>;

/** Keeps every kind's store from writing until the answered release is called. */
export function holdAllWrites(kinds: SyncKinds): () => void {
  const releases = [...kinds.byType.values()].flatMap((kind) => (kind.holdWrites ? [kind.holdWrites()] : []));
  return () => {
    for (const release of releases) release();
  };
}
