// Reading and writing the system clipboard on the page's behalf, copy-and-paste and clearing.
//
// The page's own entry writes run one at a time on one line, in the order they came. Captures run
// one at a time on a line of their own, each after the writes queued before it: a capture that
// started first can no longer end last and make older content the newest entry, and a capture never
// reads across an entry write before that write is recorded as the current content. A write does not
// wait for a capture (whose image conversion may take seconds on a busy machine): what a capture
// read before a write began goes into the history below the written content, which the clipboard
// then holds (after a clearing, nowhere).
import { logger } from '../logger';
import { invoke, isHostAvailable } from '../lib/bridge';
import { failureText } from '../lib/error-utils';
import {
  decodeImageDataUrl,
  invokeHideAndPaste,
  invokeHideApp,
  readClipboardImage,
  type HostImage,
} from '../lib/host-bridge';
import { processRgbaImage, validateImageDimensions } from '../lib/image-processing';
import { err, ok, type Result } from '../lib/result';
import { releaseHostText, sendTextInPieces, MAX_SENT_PIECE_UTF16_UNITS } from '../lib/text-pieces';
import { settingsStore } from '../settings/settings-store';
import { isCurrentPollResult, sessionClipboardStore } from './store';
import type { ClipboardContentType, ClipboardEntry, PollResult } from './types';

// ---------------------------------------------------------------------------------------------
// The clipboard line

let line: Promise<unknown> = Promise.resolve();
// The writes begun so far, and the numbers of the last one that ended well and of the last clearing.
let writesBegun = 0;
let lastWriteDone = 0;
let lastClearing = 0;

/**
 * Runs `task` (a write of the clipboard) once every task queued before it has ended, and answers its
 * outcome. A failing task does not hold up the ones after it.
 */
export function enqueueClipboardTask<T>(task: () => Promise<T>): Promise<T> {
  const counted = async () => {
    writesBegun += 1;
    const number = writesBegun;
    const outcome = await task();
    lastWriteDone = number;
    return outcome;
  };
  const run = line.then(counted, counted);
  line = run.catch(() => undefined);
  return run;
}

function writesIdle(): Promise<void> {
  return line.then(() => undefined);
}

/** How many writes have begun so far: a capture that sees it move has read across a write. */
export function clipboardWritesBegun(): number {
  return writesBegun;
}

/** What the writes begun after the first `count` did, known once they have all ended. */
export interface WritesSince {
  /** One of them cleared the history and the clipboard. */
  cleared: boolean;
  /** One of them ended well: the current content is what the clipboard holds. */
  wrote: boolean;
}

/** Once the writes queued so far have ended, what those begun after the first `count` did. */
export async function clipboardWritesSince(count: number): Promise<WritesSince> {
  await writesIdle();
  return { cleared: lastClearing > count, wrote: lastWriteDone > count };
}

let captures: Promise<unknown> = Promise.resolve();

/** Runs a capture once the captures before it and the writes queued so far have ended. */
export function enqueueCaptureTask<T>(task: () => Promise<T>): Promise<T> {
  const run = captures.then(writesIdle).then(task);
  captures = run.catch(() => undefined);
  return run;
}

/** Resolves once every write and capture queued so far has ended. */
export async function clipboardLineIdle(): Promise<void> {
  await Promise.all([writesIdle(), captures]);
}

// ---------------------------------------------------------------------------------------------
// Reading

function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(failureText(value));
}

/** True when the text holds a character that is not white space or a line break. */
function hasVisibleText(text: string): boolean {
  return /\S/u.test(text);
}

/** The host's answer to `read_clipboard_text`: the text, or the resource that holds a large one. */
interface ClipboardTextAnswer {
  text?: string;
  rid?: number;
  bytes?: number;
}

/**
 * The clipboard text as the host answers it. A large text comes in pieces, one call each, so that the
 * window's timers and other calls run between them; each piece is whole characters.
 */
async function readClipboardText(sighting?: number): Promise<string | null> {
  const answer = await (sighting === undefined
    ? invoke<ClipboardTextAnswer | null>('read_clipboard_text')
    : invoke<ClipboardTextAnswer | null>('read_clipboard_text', { sighting }));
  if (typeof answer?.text === 'string') return answer.text;
  const { rid, bytes } = answer ?? {};
  if (typeof rid !== 'number' || typeof bytes !== 'number') return null;
  const decoder = new TextDecoder();
  const pieces: string[] = [];
  try {
    for (let offset = 0; offset < bytes; ) {
      const piece = await invoke<ArrayBuffer>('read_text_piece', { rid, offset });
      if (piece.byteLength === 0) throw new Error(`the text ended after ${offset} of ${bytes} bytes`);
      pieces.push(decoder.decode(piece));
      offset += piece.byteLength;
    }
  } finally {
    releaseHostText(rid, '[CLIPBOARD]');
  }
  const text = pieces.join('');
  // Joining 50 MB is a long task of its own: what the capture then does with the text (finding it in
  // the history, drawing it) runs in the next one, with the window's timers and events between them.
  await new Promise((resolve) => setTimeout(resolve, 0));
  return text;
}

/**
 * The clipboard text (with `sighting`, the one the watcher read at that change); null outside the
 * host. A failure (also: no text) is logged.
 */
export async function readSystemText(sighting?: number): Promise<Result<string | null>> {
  if (!isHostAvailable()) return ok(null);
  try {
    return ok(await readClipboardText(sighting));
  } catch (error) {
    logger.error(`Failed to read text clipboard: ${failureText(error)}`);
    return err(asError(error));
  }
}

function imagePollResult(
  thumbnailDataUrl: string,
  originalDataUrl: string,
  width: number,
  height: number,
  thumbnailSize: number,
  originalSize: number,
): PollResult {
  return {
    contentType: 'image',
    content: thumbnailDataUrl,
    metadata: {
      imageWidth: width,
      imageHeight: height,
      mimeType: 'image/png',
      isThumbnail: true,
      thumbnailSize,
      originalSize,
      originalImageData: originalDataUrl,
    },
  };
}

async function closeImage(image: HostImage): Promise<void> {
  try {
    await image.close();
  } catch (error) {
    logger.error(`[CLIPBOARD] Failed to release clipboard image: ${failureText(error)}`);
  }
}

/**
 * The clipboard image as an image poll result; null outside the host, without a usable image, or
 * after a conversion failure. The host's image resource is released on every path.
 */
export async function readSystemImage(sighting?: number): Promise<Result<PollResult | null>> {
  if (!isHostAvailable()) return ok(null);
  let image: HostImage | null = null;
  try {
    logger.debug('[CLIPBOARD] readSystemImage: Starting to read clipboard image...');
    image = await readClipboardImage(sighting);
    logger.debug(`[CLIPBOARD] readSystemImage: readClipboardImage returned: ${image ? 'Image object' : 'null'}`);
    if (!image) return ok(null);

    const { width, height } = await image.size();
    if (!validateImageDimensions(width, height)) {
      logger.warn(`[CLIPBOARD] Skipping invalid image dimensions: ${width}x${height}`);
      return ok(null);
    }
    // The host checks the pixels against the size and converts them where they are.
    const processed = await processRgbaImage(image.rid, width, height);
    if (!processed) return ok(null);
    return ok(
      imagePollResult(
        processed.thumbnailDataUrl,
        processed.originalDataUrl,
        width,
        height,
        processed.thumbnailSize,
        processed.originalSize,
      ),
    );
  } catch (error) {
    logger.error(`[CLIPBOARD] Error reading/processing image: ${failureText(error)}`);
    return err(asError(error));
  } finally {
    if (image) await closeImage(image);
  }
}

/**
 * What the clipboard holds, when it is not the current content: the image first, else the text.
 * Null outside the host and when nothing usable is there. With `sighting`, what the watcher read at
 * that change, though the clipboard may hold a newer content by now.
 */
export async function pollClipboardContent(sighting?: number): Promise<PollResult | null> {
  if (!isHostAvailable()) return null;
  // Every comparison uses the state as it stood when this read began.
  const { currentContent, currentContentType, currentContentDigest } = sessionClipboardStore.getState();
  const snapshot = { currentContent, currentContentType, currentContentDigest };

  logger.debug('[CLIPBOARD] pollClipboardContent: Attempting to read image...');
  const imageResult = await readSystemImage(sighting);
  const imageData = imageResult.success ? imageResult.data : null;
  logger.debug(
    `[CLIPBOARD] pollClipboardContent: imageResult.success=${imageResult.success}, hasData=${imageData !== null}`,
  );
  if (imageData) {
    logger.debug(
      `[CLIPBOARD] pollClipboardContent: Image detected! contentType=${imageData.contentType}, contentLength=${imageData.content.length}`,
    );
    if (isCurrentPollResult(snapshot, imageData)) {
      logger.debug('[CLIPBOARD] pollClipboardContent: Image content unchanged, returning null');
      return null;
    }
    logger.debug('[CLIPBOARD] pollClipboardContent: New image detected, returning image data');
    return imageData;
  }

  logger.debug('[CLIPBOARD] pollClipboardContent: No image data, will try text');
  const textResult = await readSystemText(sighting);
  if (!textResult.success) return null;
  const text = textResult.data;
  if (text === null || !hasVisibleText(text)) return null;
  const result: PollResult = { contentType: 'text', content: text };
  return isCurrentPollResult(snapshot, result) ? null : result;
}

// ---------------------------------------------------------------------------------------------
// Writing

const INVALID_ENTRY_MESSAGE = 'Invalid clipboard entry data provided to writeClipboardContent';

/** What is written for an entry: its content, for an image with one its full-size image. */
type WritableEntry = Pick<ClipboardEntry, 'content' | 'contentType' | 'metadata'>;

/** A large text written in pieces, then put on the clipboard, which releases the pieces. */
async function writeTextInPieces(text: string): Promise<void> {
  const rid = await sendTextInPieces([text], '[CLIPBOARD]');
  await invoke('write_clipboard_text', { rid });
}

/** Writes a text to the clipboard; nothing outside the host. */
export async function writeSystemText(text: string): Promise<void> {
  if (!isHostAvailable()) return;
  try {
    if (text.length > MAX_SENT_PIECE_UTF16_UNITS) await writeTextInPieces(text);
    else await invoke('plugin:clipboard-manager|write_text', { text });
  } catch (error) {
    throw new Error(`Failed to write text to clipboard: ${failureText(error)}`);
  }
}

/** Writes an entry's image as the PNG its data URL encodes; nothing outside the host. */
export async function writeSystemImage(entry: WritableEntry): Promise<void> {
  if (!isHostAvailable()) return;
  try {
    const original = entry.metadata?.originalImageData;
    const isOriginal = typeof original === 'string' && original !== '';
    const dataUrl = isOriginal ? original : entry.content;
    const bytes = decodeImageDataUrl(dataUrl);
    logger.debug(`[CLIPBOARD] Writing ${isOriginal ? 'original full-res' : 'thumbnail'} image to clipboard`);
    await invoke('plugin:clipboard-manager|write_image', bytes);
  } catch (error) {
    throw new Error(`Failed to write image to clipboard: ${failureText(error)}`);
  }
}

/** Writes an entry (a text, or its image); nothing outside the host. */
export async function writeClipboardContent(entry: WritableEntry | null | undefined): Promise<void> {
  if (!isHostAvailable()) return;
  if (!entry || !entry.content) throw new Error(INVALID_ENTRY_MESSAGE);
  if (entry.contentType === 'image') await writeSystemImage(entry);
  else await writeSystemText(entry.content);
}

/**
 * After a successful write: with hide-on-select and paste-on-select both on the window hides and
 * the host pastes; with hide-on-select alone it only hides; otherwise nothing happens.
 */
async function hideAndPasteBySettings(suffix: string): Promise<void> {
  const settings = settingsStore.getState();
  const hide = settings.getHideOnSelect();
  const paste = settings.getAutoPasteOnSelect();
  if (hide && paste) {
    logger.debug(`[CLIPBOARD] Invoking unified hide_and_paste command${suffix}`);
    if (!(await invokeHideAndPaste())) throw new Error('Hide and paste command failed.');
    logger.debug(`[CLIPBOARD] Hide and paste sequence initiated successfully${suffix}`);
  } else if (hide) {
    logger.debug(`[CLIPBOARD] Invoking hide_app command, nothing to paste${suffix}`);
    if (!(await invokeHideApp())) throw new Error('Hide command failed.');
  }
}

/** Outside the host: a text through the web view's own clipboard; an image cannot be copied. */
async function copyInWebView(content: string, contentType: ClipboardContentType): Promise<void> {
  if (contentType === 'image') {
    logger.warn('[CLIPBOARD] Image copying not supported in web environment');
    throw new Error('Image copying not supported in web environment');
  }
  try {
    await navigator.clipboard.writeText(content);
  } catch (error) {
    logger.error(`[CLIPBOARD] Failed to copy to clipboard (web): ${failureText(error)}`);
    throw new Error('Failed to copy to clipboard');
  }
}

/** Writes an entry, then hides and pastes as the settings say (outside the host: copies only). */
async function writeAndPaste(entry: WritableEntry): Promise<void> {
  if (!isHostAvailable()) {
    await copyInWebView(entry.content, entry.contentType);
    return;
  }
  await writeClipboardContent(entry);
  await hideAndPasteBySettings('');
}

/**
 * Writes a text or an image data URL, then hides and pastes as the settings say. Nothing is added
 * to the history and no current content is recorded. Failures are passed on.
 */
export async function copyAndPaste(content: string, contentType: ClipboardContentType = 'text'): Promise<void> {
  await writeAndPaste({ content, contentType });
}

/** The prompt runner's copy-and-paste of a text; the capture adds the text when it is reported. */
export async function copyTextAndPaste(content: string): Promise<void> {
  if (!isHostAvailable()) {
    await copyInWebView(content, 'text');
    return;
  }
  await writeTextDirect(content);
  await hideAndPasteBySettings(' (prompt)');
}

/** Writes the text and nothing else; nothing outside the host. */
export async function writeTextDirect(text: string): Promise<void> {
  await writeSystemText(text);
}

/**
 * Writes an entry back to the clipboard and records it as the current content; with `shouldHide`
 * the settings decide on hiding and pasting. Runs on the clipboard line (the caller's task), so a
 * capture never reads the write before it is recorded.
 */
export async function writeEntryToClipboard(entry: ClipboardEntry, shouldHide: boolean): Promise<void> {
  try {
    if (shouldHide) await writeAndPaste(entry);
    else await writeClipboardContent(entry);
    sessionClipboardStore.getState().setCurrentContent(entry.content, entry.contentType, entry.metadata);
  } catch (error) {
    logger.error(`[CLIPBOARD] Error writing entry to clipboard: ${failureText(error)}`);
    throw error;
  }
}

/** Selects the entry with this timestamp: write, hide and paste as the settings say, record. */
export function writeEntryToClipboardAndHide(timestamp: number): Promise<void> {
  return enqueueClipboardTask(async () => {
    const entry = sessionClipboardStore.getState().getEntryByTimestamp(timestamp);
    if (!entry) return;
    await writeEntryToClipboard(entry, true);
  });
}

/** "Copy only": write the entry and record it, never hide or paste. */
export function writeEntryToClipboardOnly(timestamp: number): Promise<void> {
  return enqueueClipboardTask(async () => {
    const entry = sessionClipboardStore.getState().getEntryByTimestamp(timestamp);
    if (!entry) {
      logger.warn(`[CLIPBOARD] No entry found for timestamp: ${timestamp}`);
      return;
    }
    await writeEntryToClipboard(entry, false);
  });
}

/** Empties the system clipboard; nothing outside the host. Fails with the host's error. */
export async function clearSystemClipboard(): Promise<void> {
  if (!isHostAvailable()) return;
  try {
    await invoke('plugin:clipboard-manager|clear');
  } catch (error) {
    throw asError(error);
  }
}

/**
 * Removes every unpinned entry and empties the system clipboard. On the clipboard line, so a
 * capture that read before the clearing cannot bring its content back afterwards.
 */
export function clearHistory(): Promise<void> {
  return enqueueClipboardTask(async () => {
    logger.debug('[CLIPBOARD] clearHistory called');
    lastClearing = writesBegun;
    sessionClipboardStore.getState().clearHistory();
    if (!isHostAvailable()) return;
    await clearSystemClipboard();
    logger.debug('[CLIPBOARD] System clipboard cleared');
  });
}
