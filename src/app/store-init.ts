import { sessionClipboardStore } from '../clipboard/store';
import { logger } from '../logger';
import { failureText } from '../lib/error-utils';
import { waitForStoreHydrated } from '../lib/store-utils';
import { settingsStore } from '../settings/settings-store';
import { promptsStore } from '../prompts/prompts-store';

/** Resolves once the persisted stores have loaded and can be read; fails when reading them fails. */
export async function waitForAllStoresHydrated(): Promise<void> {
  await Promise.all([
    waitForStoreHydrated(settingsStore, 'settings'),
    waitForStoreHydrated(sessionClipboardStore, 'sessionClipboard'),
    waitForStoreHydrated(promptsStore, 'prompts'),
  ]);
  logger.debug('[STORE_INIT] All stores hydrated successfully');
  try {
    const settings = settingsStore.getState();
    const check = {
      settingsPollingInterval: settings.getPollingInterval(),
      settingsMaxHistoryLength: settings.getMaxHistoryLength(),
      promptsCount: promptsStore.getState().getPrompts().length,
    };
    logger.debug(`[STORE_INIT] Store access test successful: ${JSON.stringify(check)}`);
  } catch (error) {
    logger.error(`[STORE_INIT] Store accessibility test failed after hydration: ${failureText(error)}`);
    throw error;
  }
}
