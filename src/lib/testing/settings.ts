// Test fixture: the two settings a pick of an entry or an emoji reads, stubbed on the real store.
import { vi } from 'vitest';
import { settingsStore } from '../../settings/settings-store';

/** Makes the settings store answer the given hide-on-select and auto-paste choices (restore with vi.restoreAllMocks). */
export function stubSelectSettings(hideOnSelect: boolean, autoPasteOnSelect: boolean): void {
  const real = settingsStore.getState();
  vi.spyOn(settingsStore, 'getState').mockReturnValue({
    ...real,
    getHideOnSelect: () => hideOnSelect,
    getAutoPasteOnSelect: () => autoPasteOnSelect,
  });
}
