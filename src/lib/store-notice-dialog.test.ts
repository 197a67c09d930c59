import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../i18n';
import { startStoreNoticeDialog } from './store-notice-dialog';
import { createStoreNotices } from './store-notices';

function setup() {
  const notices = createStoreNotices();
  const shown: Array<{ kind: 'error' | 'warning'; title: string; message: string }> = [];
  let close: () => void = () => undefined;
  const dialogs = {
    showError: vi.fn((title: string, message: string) => {
      shown.push({ kind: 'error', title, message });
      return new Promise<void>((resolve) => (close = resolve));
    }),
    showWarning: vi.fn((title: string, message: string) => {
      shown.push({ kind: 'warning', title, message });
      return new Promise<void>((resolve) => (close = resolve));
    }),
  };
  const showWindow = vi.fn(async () => undefined);
  const stop = startStoreNoticeDialog({
    notices,
    dialogs,
    showWindow,
    recordNames: { 'settings-store': 'storage.records.settings' },
  });
  return { notices, shown, showWindow, stop, close: () => close() };
}

afterEach(() => {
  setLanguage('en');
});

describe('the store notice dialog', () => {
  it('tells what loading found in one dialog over the window, with where each copy is', async () => {
    const { notices, shown, showWindow } = setup();
    notices.unreadableFile('app-store.json', '/data/app-store.json.unreadable', 'not valid JSON');
    notices.recordKeptAside('settings-store', 'settings-store.backup');
    notices.recordKeptAside('settings-store', 'settings-store.backup');
    notices.localCopyKept('settings-store', 'settings-store.local-storage');
    await vi.waitFor(() => expect(shown).toHaveLength(1));

    expect(showWindow).toHaveBeenCalledTimes(1);
    expect(shown[0]).toEqual({
      kind: 'warning',
      title: 'Stored data could not be read',
      message:
        'The store file could not be read (not valid JSON). It is kept unchanged as /data/app-store.json.unreadable; ' +
        'Quillbox goes on with a new store, and what you change now is saved there.\n\n' +
        'The stored settings could not be read in full. The record as it was is kept under "settings-store.backup" in app-store.json.\n\n' +
        'An earlier run kept settings in the web view\'s storage while the store file could not be read. That copy is now kept under "settings-store.local-storage" in app-store.json.',
    });
  });

  it('shows a failed write as an error once until a write succeeds, and waits for the open dialog', async () => {
    const { notices, shown, close } = setup();
    notices.writeFailed('session-clipboard-store', 'Failed to save store: No space left on device');
    await vi.waitFor(() => expect(shown).toHaveLength(1));
    expect(shown[0]!.kind).toBe('error');
    expect(shown[0]!.title).toBe('Changes could not be saved');
    expect(shown[0]!.message).toContain('Your session-clipboard-store could not be saved (Failed to save store: No space left on device)');

    notices.writeFailed('settings-store', 'again');
    notices.writeSucceeded();
    setLanguage('es');
    notices.writeFailed('settings-store', 'Read-only file system');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shown).toHaveLength(1);
    close();
    await vi.waitFor(() => expect(shown).toHaveLength(2));
    expect(shown[1]!.title).toBe('No se pudieron guardar los cambios');
    expect(shown[1]!.message).toContain('No se pudieron guardar sus ajustes (Read-only file system)');
  });

  it('tells once that the history was lost with the page process, under its own title beside nothing else', async () => {
    const { notices, shown, close } = setup();
    setLanguage('pt');
    notices.historyLost();
    notices.historyLost();
    await vi.waitFor(() => expect(shown).toHaveLength(1));
    expect(shown[0]).toEqual({
      kind: 'warning',
      title: 'A janela foi recarregada',
      message: expect.stringContaining('O histórico copiado antes nesta execução foi perdido') as string,
    });
    // Beside a store notice, the store's title leads.
    close();
    setLanguage('en');
    const other = setup();
    other.notices.historyLost();
    other.notices.unreadableFile('app-store.json', null, 'Permission denied');
    await vi.waitFor(() => expect(other.shown).toHaveLength(1));
    expect(other.shown[0]!.title).toBe('Stored data could not be read');
    expect(other.shown[0]!.message).toMatch(/^The window's page stopped and was loaded again\. .*\n\nThe store file could not be read/s);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shown).toHaveLength(1);
  });

  it('shows nothing once stopped', async () => {
    const { notices, shown, stop } = setup();
    stop();
    notices.unreadableFile('app-store.json', null, 'Permission denied');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shown).toEqual([]);
  });
});
