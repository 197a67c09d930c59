// What makes two clipboard contents the same. A text is its content. An image is a digest of the
// image written to the clipboard for it (its full-size image, or its thumbnail when it has none):
// two different images can share a thumbnail, and merging them would paste the wrong one, while the
// same image can come with thumbnails made by different hosts.
import type { ClipboardContentType, ClipboardEntryMetadata } from './types';

export interface ContentIdentity {
  contentType: ClipboardContentType;
  content: string;
  /** For an image, the digest of the data URL written for it (absent only in older snapshots). */
  imageDigest?: string;
}

/**
 * A fast 64-bit digest of a data URL (two multiplicative hashes over its UTF-16 code units),
 * prefixed with its length in hexadecimal. Not cryptographic: it tells images apart, it does not
 * stand up to someone crafting collisions.
 */
export function imageDigest(dataUrl: string): string {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < dataUrl.length; i += 1) {
    const unit = dataUrl.charCodeAt(i);
    h1 = Math.imul(h1 ^ unit, 2654435761);
    h2 = Math.imul(h2 ^ unit, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  const hex = (value: number) => (value >>> 0).toString(16).padStart(8, '0');
  return `${dataUrl.length.toString(16)}:${hex(h2)}${hex(h1)}`;
}

/**
 * The data URL that goes to the clipboard for an image: its full-size image, or the thumbnail when
 * it has none.
 */
function writtenImage(content: string, metadata: ClipboardEntryMetadata | undefined): string {
  const data = metadata?.originalImageData;
  return typeof data === 'string' && data !== '' ? data : content;
}

// Entries keep their metadata record through every change, so its digest is worked out once.
const digestCache = new WeakMap<ClipboardEntryMetadata, { data: string; digest: string }>();

/** The digest of the image that is written to the clipboard for this content. */
export function imageDigestOf(content: string, metadata: ClipboardEntryMetadata | undefined): string {
  const data = writtenImage(content, metadata);
  if (!metadata) return imageDigest(data);
  const cached = digestCache.get(metadata);
  if (cached && cached.data === data) return cached.digest;
  const digest = imageDigest(data);
  digestCache.set(metadata, { data, digest });
  return digest;
}

/** The identity of a content: for an image, the digest of what is written for it. */
export function contentIdentity(
  content: string,
  contentType: ClipboardContentType,
  metadata?: ClipboardEntryMetadata,
): ContentIdentity {
  if (contentType !== 'image') return { contentType, content };
  return { contentType, content, imageDigest: imageDigestOf(content, metadata) };
}

/**
 * Whether a content (with its metadata) has the given identity. Images are the same when the same
 * image is written for them, whatever their thumbnails: a thumbnail made elsewhere (another device,
 * an earlier build) differs from the one this host makes of the same pixels. The digest begins with
 * the length, so most other images are told apart without one.
 */
export function hasIdentity(
  identity: ContentIdentity,
  content: string,
  contentType: ClipboardContentType,
  metadata?: ClipboardEntryMetadata,
): boolean {
  if (contentType !== identity.contentType) return false;
  if (contentType !== 'image') return content === identity.content;
  if (identity.imageDigest === undefined) return content === identity.content;
  const data = writtenImage(content, metadata);
  if (!identity.imageDigest.startsWith(`${data.length.toString(16)}:`)) return false;
  return imageDigestOf(content, metadata) === identity.imageDigest;
}

/** What the page knows the clipboard holds (the history store's current content). */
export interface CurrentContentSnapshot {
  currentContent: string;
  currentContentType: ClipboardContentType;
  currentContentDigest?: string;
}

/** The identity of a snapshot's current content; null when it records none. */
export function currentIdentity(snapshot: CurrentContentSnapshot): ContentIdentity | null {
  if (snapshot.currentContent === '') return null;
  return {
    contentType: snapshot.currentContentType,
    content: snapshot.currentContent,
    ...(snapshot.currentContentDigest !== undefined ? { imageDigest: snapshot.currentContentDigest } : {}),
  };
}

/** Whether a content is the current content of a snapshot (images by their identity). */
export function isCurrentContent(
  snapshot: CurrentContentSnapshot,
  content: string,
  contentType: ClipboardContentType,
  metadata?: ClipboardEntryMetadata,
): boolean {
  const current = currentIdentity(snapshot);
  return current !== null && hasIdentity(current, content, contentType, metadata);
}
