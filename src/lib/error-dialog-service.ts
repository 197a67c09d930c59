// Native message dialogs for what the user must see. Outside the desktop host the lines go to
// the web view's console instead, and nothing ends.
import { logger } from '../logger';
import { invoke, isHostAvailable } from './bridge';
import { failureText } from './error-utils';
import { invokeExitApp, invokeShowApp } from './host-bridge';

export type MessageDialogKind = 'error' | 'warning' | 'info';

export interface ErrorDialogServiceApi {
  showError(title: string, message: string): Promise<void>;
  showPermissionWarning(title: string, message: string): Promise<void>;
  /** Inside the host the program ends once the dialog is closed. */
  showFatalError(title: string, message: string): Promise<void>;
  showWarning(title: string, message: string): Promise<void>;
  showInfo(title: string, message: string): Promise<void>;
}

/** Resolves when the dialog, or the alert box standing in for it, has been closed. */
async function showMessageDialog(
  tag: string,
  kind: MessageDialogKind,
  title: string,
  message: string,
): Promise<void> {
  try {
    await invoke('plugin:dialog|message', { message, title, kind });
  } catch (error) {
    logger.error(`${tag} Failed to show dialog, using alert fallback: ${failureText(error)}`);
    window.alert(`${title}: ${message}`);
  }
}

export const ErrorDialogService: ErrorDialogServiceApi = {
  async showError(title, message) {
    if (!isHostAvailable()) {
      console.error(`${title}: ${message}`);
      return;
    }
    logger.error(`[ERROR_DIALOG] ${title}: ${message}`);
    await showMessageDialog('[ERROR_DIALOG]', 'error', title, message);
  },

  async showPermissionWarning(title, message) {
    if (!isHostAvailable()) {
      console.warn(`[PERMISSION_WARNING] ${title}: ${message}`);
      return;
    }
    logger.warn(`[PERMISSION_WARNING_DIALOG] ${title}: ${message}`);
    // The window may be hidden after a paste; the dialog must not appear without it.
    await invokeShowApp();
    await showMessageDialog('[PERMISSION_WARNING_DIALOG]', 'warning', title, message);
  },

  async showFatalError(title, message) {
    if (!isHostAvailable()) {
      console.error(`[FATAL] ${title}: ${message}`);
      return;
    }
    logger.error(`[FATAL_ERROR_DIALOG] ${title}: ${message}`);
    try {
      await showMessageDialog('[FATAL_ERROR_DIALOG]', 'error', title, message);
    } finally {
      logger.info('[FATAL_ERROR_DIALOG] Exiting application after fatal error');
      await invokeExitApp();
    }
  },

  async showWarning(title, message) {
    if (!isHostAvailable()) {
      console.warn(`${title}: ${message}`);
      return;
    }
    logger.warn(`[WARNING_DIALOG] ${title}: ${message}`);
    await showMessageDialog('[WARNING_DIALOG]', 'warning', title, message);
  },

  async showInfo(title, message) {
    if (!isHostAvailable()) {
      console.info(`${title}: ${message}`);
      return;
    }
    logger.info(`[INFO_DIALOG] ${title}: ${message}`);
    await showMessageDialog('[INFO_DIALOG]', 'info', title, message);
  },
};
