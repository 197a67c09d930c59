// The settings dialog: its controls bound to the settings store and the host, the version and the
// website links of its footer, its closing, the paste-permission status, and the title bar's clear
// button.
import { clearHistory } from '../clipboard/clipboard-operations';
import { config } from '../config';
import { SettingTypes } from '../constants';
import { failureText } from '../lib/error-utils';
import {
  confirmDialog,
  getAppVersion,
  invokeCheckAccessibilityPermissions,
  isAutostartEnabled,
  openExternalUrl,
  setAutostart,
  setPollingInterval as setHostPollingInterval,
} from '../lib/host-bridge';
import { isMobile } from '../lib/platform';
import { logger } from '../logger';
import { refreshCurrentView } from '../views/view-manager';
import { settingsStore } from './settings-store';
import { updateSyncAccess } from './sync-access';

export const SETTINGS_MODAL_ID = 'settings-modal';

/** The clear question stays English in every interface language. */
export const CLEAR_HISTORY_QUESTION = 'Are you sure you want to clear your clipboard history? This action cannot be undone.';
export const CLEAR_HISTORY_TITLE = 'Clear History';

const ACCESSIBILITY_REQUIRED: Readonly<Record<string, string>> = {
  es: 'Permiso requerido',
  pt: 'Permissão necessária',
};
const ACCESSIBILITY_REQUIRED_DEFAULT = 'Permission required';
const WARNING_COLOR = 'var(--warning-color, #ff9800)';

type Settings = ReturnType<typeof settingsStore.getState>;

/**
 * The number a field holds, its fraction cut toward zero; null for no finite number. The field's
 * own number syntax is read whole, so "1e3" is a thousand, not one.
 */
export function readWholeNumber(text: string): number | null {
  if (text.trim() === '') return null;
  const value = Number(text);
  if (!Number.isFinite(value)) return null;
  // Math.trunc(-0.5) is -0, which no bound accepts.
  return Math.trunc(value);
}

interface ControlBinding {
  id: string;
  kind: 'select' | 'checkbox' | 'number';
  /** The two select-behaviour boxes mean nothing on a mobile platform. */
  desktopOnly?: boolean;
  stored(settings: Settings): string | number | boolean;
  /** Number fields: whether a read value may reach the store. */
  accepts?(value: number): boolean;
  apply(settings: Settings, value: string | number | boolean): void | Promise<void>;
}

const CONTROL_BINDINGS: readonly ControlBinding[] = [
  {
    id: 'language',
    kind: 'select',
    stored: (s) => s.getLanguage(),
    apply: (s, value) => s.setLanguage(String(value)),
  },
  {
    id: SettingTypes.MAX_HISTORY_LENGTH,
    kind: 'number',
    stored: (s) => s.getMaxHistoryLength(),
    accepts: (value) => value > 0,
    apply: (s, value) => s.setMaxHistoryLength(Number(value)),
  },
  {
    id: SettingTypes.POLLING_INTERVAL,
    kind: 'number',
    stored: (s) => s.getPollingInterval(),
    accepts: (value) => value >= 100,
    async apply(s, value) {
      s.setPollingInterval(Number(value));
      // The host hears the number as read: it clamps to the same bounds itself.
      try {
        await setHostPollingInterval(Number(value));
      } catch (error) {
        logger.error(`[SETTINGS] Failed to update backend polling interval: ${failureText(error)}`);
      }
    },
  },
  {
    id: SettingTypes.HIDE_ON_SELECT,
    kind: 'checkbox',
    desktopOnly: true,
    stored: (s) => s.getHideOnSelect(),
    apply: (s, value) => s.setHideOnSelect(value === true),
  },
  {
    id: SettingTypes.AUTO_PASTE_ON_SELECT,
    kind: 'checkbox',
    desktopOnly: true,
    stored: (s) => s.getAutoPasteOnSelect(),
    apply: (s, value) => s.setAutoPasteOnSelect(value === true),
  },
  {
    id: SettingTypes.THEME_PREFERENCE,
    kind: 'select',
    stored: (s) => s.getThemePreference(),
    apply: (s, value) => s.setThemePreference(String(value)),
  },
];

type Control = HTMLInputElement | HTMLSelectElement;

function showStored(control: Control, binding: ControlBinding): void {
  const value = binding.stored(settingsStore.getState());
  if (binding.kind === 'checkbox') (control as HTMLInputElement).checked = value === true;
  else control.value = String(value);
}

async function onControlChange(control: Control, binding: ControlBinding): Promise<void> {
  let value: string | number | boolean;
  if (binding.kind === 'checkbox') {
    value = (control as HTMLInputElement).checked;
  } else if (binding.kind === 'number') {
    const read = readWholeNumber(control.value);
    if (read === null || !binding.accepts?.(read)) {
      logger.warn(`[SETTINGS] Invalid value for ${binding.id}: ${control.value}`);
      showStored(control, binding);
      return;
    }
    value = read;
  } else {
    value = control.value;
  }

  control.disabled = true;
  try {
    await binding.apply(settingsStore.getState(), value);
    // The store may have clamped or cut what was typed: the field shows what is in effect.
    if (binding.kind === 'number') showStored(control, binding);
  } catch (error) {
    logger.error(`[SETTINGS] Error updating ${binding.id}: ${failureText(error)}`);
    showStored(control, binding);
  } finally {
    control.disabled = false;
  }
}

function bindControl(binding: ControlBinding): void {
  if (binding.desktopOnly && isMobile()) {
    logger.debug(`[SETTINGS] Skipping ${binding.id}: desktop-only setting on mobile platform`);
    return;
  }
  const control = document.getElementById(binding.id) as Control | null;
  if (!control) {
    logger.warn(`[SETTINGS] Element not found: ${binding.id}`);
    return;
  }
  showStored(control, binding);
  control.addEventListener('change', () => void onControlChange(control, binding));
}

async function bindAutostart(): Promise<void> {
  const box = document.getElementById(SettingTypes.AUTOSTART) as HTMLInputElement | null;
  if (!box) {
    logger.warn(`[SETTINGS] Element not found: ${SettingTypes.AUTOSTART}`);
    return;
  }
  box.addEventListener('change', () => void onAutostartChange(box));
  box.checked = await isAutostartEnabled();
}

async function onAutostartChange(box: HTMLInputElement): Promise<void> {
  box.disabled = true;
  try {
    await setAutostart(box.checked);
  } catch {
    // The wrapper has logged it; the box shows what the system now holds.
    box.checked = await isAutostartEnabled();
  } finally {
    box.disabled = false;
  }
}

async function showVersion(): Promise<void> {
  const holder = document.getElementById('app-version-settings');
  if (!holder) return;
  try {
    holder.textContent = `v${await getAppVersion()}`;
  } catch (error) {
    holder.textContent = 'Unknown';
    logger.error(`[SETTINGS] Version error: ${failureText(error)}`);
  }
}

/** The website's address with one trailing "/" removed. */
function websiteBase(): string {
  const url = config.websiteUrl;
  return url.endsWith('/') ? url.slice(0, -1) : url;
}

/** The interface language as the root element carries it. */
function pageLanguage(): string {
  return document.documentElement.getAttribute('lang') || 'en';
}

export function supportUrl(): string {
  return `${websiteBase()}/${pageLanguage()}/pro/support/`;
}

export function releaseNotesUrl(version: string): string {
  return `${websiteBase()}/${pageLanguage()}/releases/${encodeURIComponent(version)}`;
}

async function openReleaseNotes(): Promise<void> {
  let version: string;
  try {
    version = await getAppVersion();
  } catch (error) {
    logger.error(`[SETTINGS] Version error: ${failureText(error)}`);
    return;
  }
  await openExternalUrl(releaseNotesUrl(version)).catch(() => undefined); // logged by the opener
}

function bindFooterLinks(): void {
  document.getElementById('footer-support-link')?.addEventListener('click', (event) => {
    event.preventDefault();
    openExternalUrl(supportUrl()).catch(() => undefined); // logged by the opener
  });
  document.getElementById('footer-version-link')?.addEventListener('click', (event) => {
    event.preventDefault();
    void openReleaseNotes();
  });
}

function settingsModal(): HTMLDialogElement | null {
  const element = document.getElementById(SETTINGS_MODAL_ID);
  return element instanceof HTMLDialogElement ? element : null;
}

function bindClosing(): void {
  const modal = settingsModal();
  if (!modal) {
    logger.warn('[SETTINGS] settings-modal element not found when wiring close button');
    return;
  }
  const closeButton = document.getElementById('settings-close-btn');
  if (!closeButton) {
    logger.warn('[SETTINGS] settings-close-btn element not found when wiring close button');
  } else {
    closeButton.addEventListener('click', () => {
      try {
        if (modal.open) modal.close();
      } catch (error) {
        logger.error(`[SETTINGS] Error closing settings modal via close button: ${failureText(error)}`);
      }
    });
  }
  // The dialog itself is hit only outside its content block: the backdrop.
  modal.addEventListener('click', (event) => {
    if (event.target !== modal) return;
    try {
      modal.close();
    } catch (error) {
      logger.error(`[SETTINGS] Error closing settings modal via backdrop click: ${failureText(error)}`);
    }
  });
  // The form has nothing to send: Enter in a field must not reload the page.
  document.getElementById('settingsForm')?.addEventListener('submit', (event) => event.preventDefault());
}

async function onClearHistoryClick(): Promise<void> {
  try {
    const confirmed = await confirmDialog(CLEAR_HISTORY_QUESTION, CLEAR_HISTORY_TITLE);
    if (!confirmed) return;
    await clearHistory();
    void refreshCurrentView('history cleared');
    const modal = settingsModal();
    if (modal?.open) modal.close();
  } catch (error) {
    logger.error(`[SETTINGS] Error clearing clipboard history: ${failureText(error)}`);
  }
}

function bindClearButton(): void {
  const button = document.getElementById('clear-history-button');
  if (!button) {
    logger.warn('[SETTINGS] Clear history button not found');
    return;
  }
  button.addEventListener('click', () => void onClearHistoryClick());
}

/** The paste-permission line under the paste box; granted here, so it ends hidden. */
export async function refreshAccessibilityStatus(): Promise<void> {
  const holder = document.getElementById('accessibility-status');
  if (!holder) return;
  holder.className = 'accessibility-status checking';
  holder.textContent = '...';
  const granted = await invokeCheckAccessibilityPermissions();
  if (granted) {
    holder.hidden = true;
    return;
  }
  holder.hidden = false;
  holder.className = 'accessibility-status required';
  holder.textContent = ACCESSIBILITY_REQUIRED[pageLanguage()] ?? ACCESSIBILITY_REQUIRED_DEFAULT;
  // Through the style object: the page's policy refuses style attributes.
  holder.style.color = WARNING_COLOR;
}

function refreshSyncAccess(): void {
  updateSyncAccess().catch((error: unknown) => {
    logger.error(`[SETTINGS] Error updating sync access: ${failureText(error)}`);
  });
}

let initialized = false;
let pendingReads: Promise<void> = Promise.resolve();

/**
 * Binds the dialog once. Answers when the values read from the host (start at login, version)
 * are shown; the binding itself is done on return, and the answer never rejects.
 */
export function initializeSettings(): Promise<void> {
  if (initialized) return pendingReads;
  initialized = true;
  logger.debug('[SETTINGS] Initializing settings');

  for (const binding of CONTROL_BINDINGS) bindControl(binding);
  const reads: Promise<void>[] = [];
  if (!isMobile()) reads.push(bindAutostart());
  reads.push(showVersion());
  bindFooterLinks();
  bindClosing();
  bindClearButton();
  refreshSyncAccess();

  pendingReads = Promise.all(reads).then(
    () => undefined,
    (error: unknown) => logger.error(`[SETTINGS] Error reading settings from the host: ${failureText(error)}`),
  );
  logger.debug('[SETTINGS] Settings initialization complete');
  return pendingReads;
}

/** Opens the dialog, or closes it when open. Never fails. */
export async function toggleSettingsModal(): Promise<void> {
  const modal = settingsModal();
  if (!modal) return;
  try {
    if (modal.open) {
      modal.close();
      return;
    }
    modal.showModal();
  } catch (error) {
    logger.error(`[SETTINGS] Error toggling settings modal: ${failureText(error)}`);
    return;
  }
  refreshSyncAccess();
  if (!isMobile()) {
    refreshAccessibilityStatus().catch((error: unknown) => {
      logger.error(`[SETTINGS] Error checking accessibility permissions: ${failureText(error)}`);
    });
  }
}
