// The shapes a record from another device must have before it reaches a local store. Keys that are
// not listed are dropped, inside `metadata` too, so a record cannot plant fields the page never set.
import { ClipboardEntrySchema } from '../clipboard/types';
import { z } from '../lib/zod';
import { fastCheckOf, REFUSED } from './record-check';

/** A pinned entry from another device: the entry model, with its time, pin and mask optional. */
export const SyncedClipboardEntrySchema = ClipboardEntrySchema.partial({ timestamp: true, pinned: true, obscured: true });

export const SyncedPromptEntrySchema = z.object({
  id: z.string(),
  timestamp: z.number().optional(),
  description: z.string(),
  content: z.string(),
  sortOrder: z.number().optional(),
  metadata: z.object({ isSynced: z.boolean().optional() }).optional(),
});

export type SyncedClipboardEntry = z.infer<typeof SyncedClipboardEntrySchema>;
export type SyncedPromptEntry = z.infer<typeof SyncedPromptEntrySchema>;

/** A row of `synced_items` as the page reads it. */
export interface SyncedItem {
  id: string;
  user_id: string;
  device_id: string;
  type: string;
  content: string;
}

export type ValidationResult<T> = { success: true; data: T } | { success: false; message: string };

/**
 * The validated record, or why it was refused. The message names fields and expected types only,
 * never the values, so a log line built from it carries no record text.
 */
export function validateRecord<T>(schema: z.ZodType<T>, value: unknown): ValidationResult<T> {
  const checked = fastCheckOf(schema)?.(value) ?? REFUSED;
  if (checked !== REFUSED) return { success: true, data: checked as T };
  const result = schema.safeParse(value);
  if (result.success) return { success: true, data: result.data };
  const message = result.error.issues
    .map((issue) => `${issue.path.length ? issue.path.join('.') : '(record)'}: ${issue.message}`)
    .join('; ');
  return { success: false, message };
}
