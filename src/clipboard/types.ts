// The entry model the whole page shares, written once as a schema: the types below, the sync side's
// check of a record from another device and the store's reader of its record all derive from it.
import { z } from '../lib/zod';

export const ClipboardContentTypeSchema = z.enum(['text', 'image']);

/**
 * Further facts about an entry; the store keeps and persists them as given. A parse drops the keys
 * not listed, so a record from another device cannot plant fields the page never set.
 */
export const ClipboardEntryMetadataSchema = z.object({
  imageWidth: z.number().optional(),
  imageHeight: z.number().optional(),
  /** Always "image/png" for a captured image. */
  mimeType: z.string().optional(),
  /** True: `content` holds the thumbnail, not the full image. */
  isThumbnail: z.boolean().optional(),
  thumbnailSize: z.number().optional(),
  originalSize: z.number().optional(),
  /** The full-size image as a PNG data URL: what is written back and saved to a file. */
  originalImageData: z.string().optional(),
  /** An emoji picked in the emoji picker. */
  isEmoji: z.boolean().optional(),
  /** Arrived from one of the user's other devices; not uploaded again. */
  isSynced: z.boolean().optional(),
});

/** One history entry. The key order is the order in which the entry is written to the store file. */
export const ClipboardEntrySchema = z.object({
  /** A version-4 UUID, or an id handed in by the caller (the sync side). */
  id: z.string(),
  /** Milliseconds since the Unix epoch; unique within the store, renewed at every re-add. */
  timestamp: z.number(),
  /** The text exactly as read, or for an image its thumbnail as a PNG data URL. Never empty. */
  content: z.string(),
  contentType: ClipboardContentTypeSchema,
  pinned: z.boolean(),
  /** Shown masked; the content itself is unchanged. */
  obscured: z.boolean(),
  /** Every entry the store creates carries a record, an empty one when none was given. */
  metadata: ClipboardEntryMetadataSchema.optional(),
  /** Trimmed and never empty; absent when the entry has none. */
  label: z.string().optional(),
  /** Position among the pinned entries at the last manual reorder, 0 for the first. */
  sortOrder: z.number().optional(),
});

export type ClipboardContentType = z.infer<typeof ClipboardContentTypeSchema>;
export type ClipboardEntryMetadata = z.infer<typeof ClipboardEntryMetadataSchema>;
export type ClipboardEntry = z.infer<typeof ClipboardEntrySchema>;

/** What one read of the system clipboard yields; `metadata` holds the image keys for an image. */
export type PollResult = Pick<ClipboardEntry, 'contentType' | 'content' | 'metadata'>;
