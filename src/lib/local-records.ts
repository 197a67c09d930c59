// The web view's local storage, where records live outside the desktop host (and where earlier
// builds left copies): every call logs its failure and answers as if nothing were there.
import { logger } from '../logger';
import { failureText } from './error-utils';

export function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch (error) {
    logger.error(`[STORAGE] localStorage read of ${key} failed: ${failureText(error)}`);
    return null;
  }
}

export function writeLocal(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    logger.error(`[STORAGE] localStorage write of ${key} failed: ${failureText(error)}`);
  }
}

export function removeLocal(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch (error) {
    logger.error(`[STORAGE] localStorage removal of ${key} failed: ${failureText(error)}`);
  }
}
