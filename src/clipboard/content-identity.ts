// What makes two clipboard contents the same. A text is its content. An image is its thumbnail
// together with a digest of its full-size image: two different images can share a thumbnail,
// and merging them would paste the wrong one.
import type { ClipboardContentType, ClipboardEntryMetadata } from './types';

export interface ContentIdentity {
  contentType: ClipboardContentType;
  content: string;
  /** For an image, the digest of its full-size data URL (absent when it has none). */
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

// Entries keep their metadata record through every change, so its digest is worked out once.
const digestCache = new WeakMap<ClipboardEntryMetadata, { data: string; digest: string }>();

/** The digest of an image's full-size data URL, or undefined when the metadata holds none. */
export function imageDigestOf(metadata: ClipboardEntryMetadata | undefined): string | undefined {
  const data = metadata?.originalImageData;
  if (!metadata || typeof data !== 'string' || data === '') return undefined;
  const cached = digestCache.get(metadata);
  if (cached && cached.data === data) return cached.digest;
  const digest = imageDigest(data);
  digestCache.set(metadata, { data, digest });
  return digest;
}

/** The identity of a content: the image digest is taken for images only. */
export function contentIdentity(
  content: string,
  contentType: ClipboardContentType,
  metadata?: ClipboardEntryMetadata,
): ContentIdentity {
  if (contentType !== 'image') return { contentType, content };
  const digest = imageDigestOf(metadata);
  return digest === undefined ? { contentType, content } : { contentType, content, imageDigest: digest };
}

/** Whether a content (with its metadata) has the given identity. The digest is taken last. */
export function hasIdentity(
  identity: ContentIdentity,
  content: string,
  contentType: ClipboardContentType,
  metadata?: ClipboardEntryMetadata,
): boolean {
  if (contentType !== identity.contentType || content !== identity.content) return false;
  return contentType !== 'image' || imageDigestOf(metadata) === identity.imageDigest;
}
