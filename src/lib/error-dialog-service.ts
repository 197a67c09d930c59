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

type Level = 'error' | 'warn' | 'info';

/**
 * Outside the host writes the console line and answers false; inside logs "<tag> <title>: <message>"
 * at the same level and answers true.
 */
function announce(level: Level, tag: string, consoleLine: string, title: string, message: string): boolean {
  if (!isHostAvailable()) {
    console[level](consoleLine);
    return false;
  }
  logger[level](`${tag} ${title}: ${message}`);
  return true;
}

/** An operation that announces, then shows its dialog. */
function plainDialog(level: Level, tag: string, kind: MessageDialogKind) {
  return async (title: string, message: string): Promise<void> => {
    if (announce(level, tag, `${title}: ${message}`, title, message)) {
      await showMessageDialog(tag, kind, title, message);
    }
  };
}

export const ErrorDialogService: ErrorDialogServiceApi = {
  showError: plainDialog('error', '[ERROR_DIALOG]', 'error'),

  async showPermissionWarning(title, message) {
    const tag = '[PERMISSION_WARNING_DIALOG]';
    if (!announce('warn', tag, `[PERMISSION_WARNING] ${title}: ${message}`, title, message)) return;
    // The window may be hidden after a paste; the dialog must not appear without it.
    await invokeShowApp();
    await showMessageDialog(tag, 'warning', title, message);
  },

  async showFatalError(title, message) {
    const tag = '[FATAL_ERROR_DIALOG]';
    if (!announce('error', tag, `[FATAL] ${title}: ${message}`, title, message)) return;
    try {
      await showMessageDialog(tag, 'error', title, message);
    } finally {
      logger.info('[FATAL_ERROR_DIALOG] Exiting application after fatal error');
      await invokeExitApp();
    }
  },

  showWarning: plainDialog('warn', '[WARNING_DIALOG]', 'warning'),
  showInfo: plainDialog('info', '[INFO_DIALOG]', 'info'),
};
