// The check of a stored entry, with zod and the entry schema: loaded with the first record that
// holds entries (history-record.ts), so that a start without any never parses them.
import { isPlainObject } from '../lib/plain-object';
import { z } from '../lib/zod';
import { buildEntry } from './entry';
import { ClipboardEntrySchema, type ClipboardEntry, type ClipboardEntryMetadata } from './types';

/**
 * A stored entry as the reader takes it: the entry model with the rules the history keeps. An entry
 * that breaks one for a required field cannot be used; an optional field of the wrong kind is left
 * out and the entry kept. The metadata record is kept as stored.
 */
const StoredEntrySchema = ClipboardEntrySchema.extend({
  id: z.string().min(1),
  timestamp: z.int(),
  content: z.string().min(1),
  metadata: z.custom<ClipboardEntryMetadata>(isPlainObject).optional().catch(undefined),
  label: z.string().trim().min(1).optional().catch(undefined),
  sortOrder: z.int().optional().catch(undefined),
}).refine((entry) => entry.contentType !== 'text' || entry.content.trim() !== '');

const REPAIRABLE_KEYS = ['metadata', 'label', 'sortOrder'] as const;

/** A stored entry in the written form, or null when it cannot be used. */
export function readStoredEntry(value: unknown): { entry: ClipboardEntry; repaired: boolean } | null {
  const result = StoredEntrySchema.safeParse(value);
  if (!result.success) return null;
  const stored = value as Record<string, unknown>;
  const repaired = REPAIRABLE_KEYS.some((key) => stored[key] !== undefined && result.data[key] !== stored[key]);
  return { entry: buildEntry(result.data), repaired };
}
