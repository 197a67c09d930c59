// Wrappers of the host commands and platform services that several parts of the page share.
// Each decides what it does outside the desktop host.
import { flushLogs, logger } from '../logger';
import { invoke, isHostAvailable, MAIN_WINDOW_LABEL } from './bridge';
import { failureText } from './error-utils';

export { isHostAvailable } from './bridge';
export { HOST_STORAGE_FILE, getHostStore, hostStorage } from './host-storage';

/**
 * Whether the page process before this page ended under it (killed, out of memory, crashed): the host
 * says so once, to the first page that asks. Outside the host, or when the host cannot answer: false.
 */
export async function takePageEnd(): Promise<boolean> {
  if (!isHostAvailable()) return false;
  try {
    const ended = await invoke<{ reason: string } | null>('take_page_end');
    if (ended) logger.warn(`[APP_INIT] The page before this one ended: ${ended.reason}`);
    return ended !== null;
  } catch (error) {
    logger.error(`[APP_INIT] Failed to ask how the page before this one ended: ${failureText(error)}`);
    return false;
  }
}

export async function invokeShowApp(): Promise<void> {
  if (!isHostAvailable()) return;
  try {
    await invoke('show_app');
  } catch (error) {
    logger.error(`[SHOW_APP] Failed to show app: ${failureText(error)}`);
  }
}

/** True once the host has hidden the window; the paste follows on a host thread. */
export async function invokeHideAndPaste(): Promise<boolean> {
  logger.debug('[HIDE_AND_PASTE] Invoking hide_and_paste command');
  console.trace('[HIDE_AND_PASTE] Trace for hide_and_paste call');
  try {
    await invoke('hide_and_paste');
    return true;
  } catch (error) {
    logger.error(`[HIDE_AND_PASTE] Failed to invoke hide and paste: ${failureText(error)}`);
    return false;
  }
}

/** True once the host has hidden the window; nothing is pasted. */
export async function invokeHideApp(): Promise<boolean> {
  logger.debug('[HIDE_APP] Invoking hide_app command');
  try {
    await invoke('hide_app');
    return true;
  } catch (error) {
    logger.error(`[HIDE_APP] Failed to invoke hide app: ${failureText(error)}`);
    return false;
  }
}

/** Ends the program; when the host cannot, the page closes its window. */
export async function invokeExitApp(): Promise<void> {
  // The lines still waiting go first: the bridge handles them before the exit.
  flushLogs();
  try {
    await invoke('exit_app');
  } catch (error) {
    logger.error(`[EXIT_APP] Failed to invoke exit_app: ${failureText(error)}`);
    window.close();
  }
}

export async function invokeCheckAccessibilityPermissions(): Promise<boolean> {
  try {
    await invoke('check_accessibility_permissions');
    return true;
  } catch (error) {
    logger.debug(`[ACCESSIBILITY] Permissions check failed (not granted): ${failureText(error)}`);
    return false;
  }
}

/** Sends the clipboard polling interval to the host (which clamps it); failures are passed on. */
export async function setPollingInterval(intervalMs: number): Promise<void> {
  if (!isHostAvailable()) {
    logger.warn('[POLLING_INTERVAL] Cannot set polling interval outside the desktop host');
    return;
  }
  logger.info(`[POLLING_INTERVAL] Setting polling interval to ${intervalMs}ms`);
  try {
    await invoke('set_polling_interval', { intervalMs });
    logger.info(`[POLLING_INTERVAL] Successfully updated polling interval to ${intervalMs}ms`);
  } catch (error) {
    logger.error(`[POLLING_INTERVAL] Failed to set polling interval: ${failureText(error)}`);
    throw error;
  }
}

export async function isAutostartEnabled(): Promise<boolean> {
  logger.info('[AUTOSTART] isAutostartEnabled called');
  try {
    logger.info('[AUTOSTART] Checking autostart status...');
    const status = (await invoke('plugin:autostart|is_enabled')) === true;
    logger.info(`[AUTOSTART] Autostart status: ${status}`);
    return status;
  } catch (error) {
    logger.error(`[AUTOSTART] Error checking autostart status: ${failureText(error)}`);
    return false;
  }
}

/** Turns start at login on or off; failures are passed on. */
export async function setAutostart(enabled: boolean): Promise<void> {
  logger.info(`[AUTOSTART] setAutostart called with enabled: ${enabled}`);
  try {
    await invoke(enabled ? 'plugin:autostart|enable' : 'plugin:autostart|disable');
    logger.info(`[AUTOSTART] Autostart ${enabled ? 'enabled' : 'disabled'} successfully`);
  } catch (error) {
    logger.error(`[AUTOSTART] Failed to set autostart to ${enabled}: ${failureText(error)}`);
    throw error;
  }
}

export interface ImageSize {
  width: number;
  height: number;
}

/** An image the host holds for the page; release it with `close` once read. */
export class HostImage {
  private closed = false;

  constructor(readonly rid: number) {}

  size(): Promise<ImageSize> {
    return invoke<ImageSize>('plugin:image|size', { rid: this.rid });
  }

  /** Straight RGBA, width × height × 4 bytes, rows tightly packed. */
  async rgba(): Promise<Uint8Array> {
    const bytes = await invoke<ArrayBuffer | Uint8Array>('plugin:image|rgba', { rid: this.rid });
    return bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  }

  /** Releases the host's resource; a second call does nothing. */
  async close(): Promise<void> {
    if (this.closed) return;
    this.closed = true;
    await invoke('plugin:resources|close', { rid: this.rid });
  }
}

/**
 * The image on the clipboard, or null (no image, a failed read, or outside the host); with `sighting`
 * the image the watcher read at that change (see `clipboard-changed`).
 */
export async function readClipboardImage(sighting?: number): Promise<HostImage | null> {
  logger.debug('[CLIPBOARD] readClipboardImage: reading image from clipboard');
  try {
    const command = 'plugin:clipboard-manager|read_image';
    const rid = await (sighting === undefined ? invoke(command) : invoke(command, { sighting }));
    if (typeof rid !== 'number') {
      logger.debug('[CLIPBOARD] readClipboardImage: no image returned');
      return null;
    }
    logger.debug('[CLIPBOARD] readClipboardImage: image returned');
    return new HostImage(rid);
  } catch (error) {
    logger.debug(`[CLIPBOARD] readClipboardImage: no image (${failureText(error)})`);
    return null;
  }
}

/**
 * What the host answers for the conversion of a clipboard image: the full-size PNG and a thumbnail
 * of the given height, each as a data URL, with their lengths in characters.
 */
export interface HostProcessedImage {
  thumbnailDataUrl: string;
  originalDataUrl: string;
  dimensions: ImageSize;
  thumbnailSize: number;
  originalSize: number;
}

/** Converts the image resource `rid` in the host; the resource stays open. Failures are passed on. */
export function processClipboardImage(rid: number, maxThumbnailHeight: number): Promise<HostProcessedImage> {
  return invoke<HostProcessedImage>('process_clipboard_image', { rid, maxThumbnailHeight });
}

function twoDigits(value: number): string {
  return String(value).padStart(2, '0');
}

/** "clipboard-YYYY-MM-DD-HHMMSS.png" from the local date and time. */
export function defaultImageFileName(now: Date = new Date()): string {
  const date = `${now.getFullYear()}-${twoDigits(now.getMonth() + 1)}-${twoDigits(now.getDate())}`;
  const time = `${twoDigits(now.getHours())}${twoDigits(now.getMinutes())}${twoDigits(now.getSeconds())}`;
  return `clipboard-${date}-${time}.png`;
}

/** The bytes of a base64 image data URL. */
export function decodeImageDataUrl(dataUrl: string): Uint8Array {
  if (!dataUrl.startsWith('data:image/') || !dataUrl.includes(';base64,')) {
    throw new Error('Invalid image data URL format');
  }
  const payload = dataUrl.split(',')[1];
  if (!payload) throw new Error('Base64 data missing from image URL');
  const binary = atob(payload);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/**
 * Saves an image data URL as a PNG file the user picks. True when written, false when the user
 * cancelled (or outside the host); other failures are passed on. The data is checked only after
 * a path was chosen.
 */
export async function saveImageAsFile(dataUrl: string): Promise<boolean> {
  if (!isHostAvailable()) {
    logger.warn('[SAVE_IMAGE] Cannot save files outside the desktop host');
    return false;
  }
  const defaultPath = defaultImageFileName();
  logger.debug(`[SAVE_IMAGE] Default file name: ${defaultPath}`);
  try {
    const path = await invoke<string | null>('plugin:dialog|save', {
      options: { defaultPath, filters: [{ name: 'PNG Image', extensions: ['png'] }] },
    });
    if (!path) {
      logger.debug('[SAVE_IMAGE] User cancelled save dialog');
      return false;
    }
    logger.debug(`[SAVE_IMAGE] Selected path: ${path}`);
    const bytes = decodeImageDataUrl(dataUrl);
    await invoke('plugin:fs|write_file', bytes, { headers: { path: encodeURIComponent(path) } });
    logger.info(`[SAVE_IMAGE] Successfully saved image to: ${path}`);
    return true;
  } catch (error) {
    logger.error(`[SAVE_IMAGE] Failed to save image: ${failureText(error)}`);
    throw error;
  }
}

/** The user's answer to a yes/no question; false when the dialog fails. */
export async function confirmDialog(message: string, title = 'Confirm'): Promise<boolean> {
  if (!isHostAvailable()) return window.confirm(message);
  try {
    return (await invoke('plugin:dialog|ask', { message, title, kind: 'warning' })) === true;
  } catch (error) {
    logger.error(`[DIALOG] Failed to show confirmation dialog: ${failureText(error)}`);
    return false;
  }
}

/** The address as far as the log may show it: sign-in links carry a state value. */
function withoutQueryAndFragment(url: string): string {
  return url.split(/[?#]/, 1)[0] ?? '';
}

/**
 * Opens an address in the user's browser, then hides the window so that the browser is in front.
 * A failure to open is logged and passed on, with the window still shown to say so; a failed hide
 * after the opening is only logged.
 */
export async function openExternalUrl(url: string): Promise<void> {
  logger.info(`[OPENER] Opening external URL: ${withoutQueryAndFragment(url)}`);
  if (!isHostAvailable()) return;
  try {
    await invoke('plugin:opener|open_url', { url });
  } catch (error) {
    logger.error(`[OPENER] Failed to open URL: ${failureText(error)}`);
    throw error;
  }
  logger.debug('[OPENER] Hiding app window after opening URL');
  try {
    await invoke('plugin:window|hide', { label: MAIN_WINDOW_LABEL });
  } catch (error) {
    logger.error(`[OPENER] Failed to hide the window after opening URL: ${failureText(error)}`);
  }
}

/** The application's version text; failures are passed on. */
export function getAppVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}
