// Clipboard images: the size and pixel tests, and the conversion into a full-size PNG and a
// thumbnail. The host converts the image resource the page holds, so the pixels never cross into
// the page (a page canvas takes seconds for a 4K image and premultiplies alpha).
import { logger } from '../logger';
import { failureText } from './error-utils';
import { processClipboardImage, type HostProcessedImage } from './host-bridge';

/** Every thumbnail is exactly this high; a lower image is enlarged. */
export const DEFAULT_THUMBNAIL_MAX_HEIGHT = 150;
export const MIN_DIMENSION = 1;
export const MAX_DIMENSION = 8000;
export const BYTES_PER_PIXEL = 4;

/** The host's failure text when the pixels do not match the image's size. */
export const INVALID_RGBA_MESSAGE = 'Invalid or mismatched RGBA data.';

/** The host's answer once checked; the sizes are the data URLs' lengths in characters, prefix included. */
export type ProcessedImage = HostProcessedImage;

function isSide(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= MIN_DIMENSION && value <= MAX_DIMENSION;
}

/** True when both sides lie within 1..8000 pixels. */
export function validateImageDimensions(width: number, height: number): boolean {
  return isSide(width) && isSide(height);
}

/** True when the pixel bytes exist, are not empty and number exactly width × height × 4. */
export function validateRgbaData(rgbaData: ArrayLike<number> | null | undefined, width: number, height: number): boolean {
  if (!rgbaData || rgbaData.length === 0) return false;
  return rgbaData.length === width * height * BYTES_PER_PIXEL;
}

/** Thumbnail width for a height of `maxHeight`: width × (maxHeight / height), halves rounded up. */
export function thumbnailWidth(width: number, height: number, maxHeight = DEFAULT_THUMBNAIL_MAX_HEIGHT): number {
  const scale = maxHeight / height;
  return Math.floor(width * scale + 0.5);
}

function isPngDataUrl(value: unknown): value is string {
  return typeof value === 'string' && value.startsWith('data:image/png;base64,') && value.length > 22;
}

/** The host's answer, checked: a malformed one must not become an entry. */
function readProcessedImage(answer: unknown, width: number, height: number): ProcessedImage {
  const value = answer as Partial<ProcessedImage> | null;
  if (!value || !isPngDataUrl(value.thumbnailDataUrl) || !isPngDataUrl(value.originalDataUrl)) {
    throw new Error('The conversion answered no PNG data URLs');
  }
  const dimensions = value.dimensions;
  if (!dimensions || dimensions.width !== width || dimensions.height !== height) {
    throw new Error(`The conversion answered another size than ${width}x${height}`);
  }
  return {
    thumbnailDataUrl: value.thumbnailDataUrl,
    originalDataUrl: value.originalDataUrl,
    dimensions: { width, height },
    thumbnailSize: value.thumbnailDataUrl.length,
    originalSize: value.originalDataUrl.length,
  };
}

/**
 * Converts the host's image resource `rid` (of the given size) into its two PNG data URLs. Null
 * after any failure, which is logged. The resource stays open: the caller closes it.
 */
export async function processRgbaImage(
  rid: number,
  width: number,
  height: number,
  maxThumbnailHeight = DEFAULT_THUMBNAIL_MAX_HEIGHT,
): Promise<ProcessedImage | null> {
  try {
    const answer = await processClipboardImage(rid, maxThumbnailHeight);
    const image = readProcessedImage(answer, width, height);
    const thumbnailKb = (image.thumbnailSize / 1024).toFixed(1);
    const originalMb = (image.originalSize / 1048576).toFixed(1);
    logger.debug(
      `[IMAGE_PROCESSING] Processed image: ${width}x${height} → thumbnail ~${thumbnailKb}KB (from ${originalMb}MB)`,
    );
    return image;
  } catch (error) {
    const message = failureText(error);
    if (message === INVALID_RGBA_MESSAGE) {
      logger.warn(`[CLIPBOARD] ${INVALID_RGBA_MESSAGE}`);
    } else {
      logger.error(`[IMAGE_PROCESSING] Failed to process image: ${message}`);
    }
    return null;
  }
}
