import { flushLogs, logger } from '../logger';
import { initializeApp, MAIN_BEGUN_MARK, setupAppCleanup } from './app-initializer';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { listenForQuit } from '../lib/pending-writes';
import { initializeWindowControls } from '../lib/window-controls';

logger.debug('[MAIN] Main module loading...');

export async function main(): Promise<void> {
  try {
    logger.debug(`[MAIN] Starting application at timestamp: ${Date.now()}`);
    performance.mark(MAIN_BEGUN_MARK);
    // First, so that a quit at any point of the start waits for the writes begun by then.
    listenForQuit().catch((error: unknown) => logger.error(`[MAIN] Failed to listen for the quit: ${String(error)}`));
    document.addEventListener('contextmenu', (event) => event.preventDefault());
    logger.debug('[MAIN] Context menu disabled for production build');
    document.getElementById('app')?.setAttribute('tabindex', '-1');
    await initializeWindowControls();
    await initializeApp();
    setupAppCleanup();
    logger.info('[MAIN] Application startup complete');
    // Start-up's lines, the page-ready line among them, reach the log now rather than a batch delay later.
    flushLogs();
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    logger.error(`[MAIN] Fatal error during application startup: ${message}`);
    document.getElementById('loading-overlay')?.remove();
    await ErrorDialogService.showFatalError('Application Error', message);
  }
}

document.addEventListener('DOMContentLoaded', () => void main());
