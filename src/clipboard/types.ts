// The entry model the whole page shares.

export type ClipboardContentType = 'text' | 'image';

/** Further facts about an entry; kept and persisted as given. */
export interface ClipboardEntryMetadata {
  imageWidth?: number;
  imageHeight?: number;
  /** Always "image/png" for a captured image. */
  mimeType?: string;
  /** True: `content` holds the thumbnail, not the full image. */
  isThumbnail?: boolean;
  thumbnailSize?: number;
  originalSize?: number;
  /** The full-size image as a PNG data URL: what is written back and saved to a file. */
  originalImageData?: string;
  /** An emoji picked in the emoji picker. */
  isEmoji?: boolean;
  /** Arrived from one of the user's other devices; not uploaded again. */
  isSynced?: boolean;
}

/** One history entry. The key order is the order in which the entry is written to the store file. */
export interface ClipboardEntry {
  /** A version-4 UUID, or an id handed in by the caller (the sync side). */
  id: string;
  /** Milliseconds since the Unix epoch; unique within the store, renewed at every re-add. */
  timestamp: number;
  /** The text exactly as read, or for an image its thumbnail as a PNG data URL. Never empty. */
  content: string;
  contentType: ClipboardContentType;
  pinned: boolean;
  /** Shown masked; the content itself is unchanged. */
  obscured: boolean;
  /** Every entry the store creates carries a record, an empty one when none was given. */
  metadata?: ClipboardEntryMetadata;
  /** Trimmed and never empty; absent when the entry has none. */
  label?: string;
  /** Position among the pinned entries at the last manual reorder, 0 for the first. */
  sortOrder?: number;
}

/** What one read of the system clipboard yields. */
export interface PollResult {
  contentType: ClipboardContentType;
  content: string;
  /** The image keys for an image; absent for a text. */
  metadata?: ClipboardEntryMetadata;
}
