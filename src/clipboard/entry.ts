// A clipboard entry in its one written form: the store, the record writer and the stored entries'
// check all build entries here, so that each is written with the same keys in the same order.
import type { ClipboardEntry } from './types';

/** An entry with its keys in the written order; fields without a value are left out. */
export function buildEntry(fields: ClipboardEntry): ClipboardEntry {
  const entry: ClipboardEntry = {
    id: fields.id,
    timestamp: fields.timestamp,
    content: fields.content,
    contentType: fields.contentType,
    pinned: fields.pinned,
    obscured: fields.obscured,
    metadata: fields.metadata ?? {},
  };
  if (fields.label !== undefined) entry.label = fields.label;
  if (fields.sortOrder !== undefined) entry.sortOrder = fields.sortOrder;
  return entry;
}
