// The sync row as the dialog's opening leaves it, with the real row refresh and a stand-in status.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import pageHtml from '../../index.html?raw';
import { installFakeHost, uninstallFakeHost } from '../lib/testing/fakeHost';
import { Icons } from '../ui/icons';

const status = { enabled: false, syncing: false, lastSyncAt: null, error: null };
vi.mock('../sync/sync-manager', () => ({ syncManager: { getStatus: () => ({ ...status }) } }));
// The views and their renderers are no part of the dialog.
vi.mock('../views/view-manager', () => ({ refreshCurrentView: async () => {} }));

const PAGE_BODY = /<body>([\s\S]*)<\/body>/.exec(pageHtml)![1];

beforeAll(() => {
  HTMLDialogElement.prototype.showModal = function showModal(this: HTMLDialogElement) {
    this.setAttribute('open', '');
  };
  HTMLDialogElement.prototype.close = function close(this: HTMLDialogElement) {
    this.removeAttribute('open');
  };
});

afterEach(() => {
  uninstallFakeHost();
  Object.assign(status, { enabled: false, syncing: false });
});

async function openWhile(isAuthenticated: boolean) {
  vi.resetModules();
  installFakeHost();
  document.body.innerHTML = PAGE_BODY;
  const { initializePlatform } = await import('../lib/platform');
  await initializePlatform();
  const access = await import('./sync-access');
  access.registerAuthAccessor(async () => ({ isAuthenticated }));
  const dialog = await import('./settings-dialog');
  await dialog.initializeSettings();
  await dialog.toggleSettingsModal();
}

const icon = () => document.getElementById('sync-status-icon')!;
/** Markup as the page holds it once parsed. */
function drawn(markup: string): string {
  const holder = document.createElement('span');
  holder.innerHTML = markup;
  return holder.innerHTML;
}
const box = () => document.getElementById('sync-enabled') as HTMLInputElement;

describe('opening the dialog', () => {
  it('while signed out hides the sync row and unticks a ticked box without a change event', async () => {
    const changed = vi.fn();
    await openWhile(false);
    box().addEventListener('change', changed);
    box().checked = true;
    const dialog = await import('./settings-dialog');
    await dialog.toggleSettingsModal(); // closes
    await dialog.toggleSettingsModal(); // opens again
    await vi.waitFor(() => expect(box().checked).toBe(false));
    expect(box().disabled).toBe(true);
    expect(document.getElementById('sync-settings-group')!.style.display).toBe('none');
    expect(changed).not.toHaveBeenCalled();
  });

  it('while signed out empties a status row an earlier sync left', async () => {
    await openWhile(true);
    const row = document.getElementById('sync-status')!;
    row.hidden = false;
    row.style.display = 'block';
    document.getElementById('sync-indicator')!.className = 'status-indicator synced';
    document.getElementById('sync-status-text')!.textContent = 'Synced';
    document.getElementById('last-sync-time')!.textContent = 'Last synced: Never';
    const access = await import('./sync-access');
    access.registerAuthAccessor(async () => ({ isAuthenticated: false }));
    const dialog = await import('./settings-dialog');
    await dialog.toggleSettingsModal(); // closes
    await dialog.toggleSettingsModal(); // opens again

    await vi.waitFor(() => expect(row.hidden).toBe(true));
    expect(row.style.display).toBe('none');
    expect(document.getElementById('sync-indicator')!.className).toBe('status-indicator');
    expect(document.getElementById('sync-status-text')!.textContent).toBe('');
    expect(document.getElementById('last-sync-time')!.textContent).toBe('');
  });

  it.each([
    { what: 'signed out', signedIn: false, enabled: true, syncing: true, drawing: Icons.CloudOff, mark: 'sync-disabled' },
    { what: 'syncing', signedIn: true, enabled: true, syncing: true, drawing: Icons.CloudSync, mark: 'sync-loading' },
    { what: 'sync on', signedIn: true, enabled: true, syncing: false, drawing: Icons.CloudCheck, mark: 'sync-enabled' },
    { what: 'sync off', signedIn: true, enabled: false, syncing: false, drawing: Icons.CloudOff, mark: 'sync-disabled' },
  ])('draws the cloud for $what', async ({ signedIn, enabled, syncing, drawing, mark }) => {
    Object.assign(status, { enabled, syncing });
    await openWhile(signedIn);
    await vi.waitFor(() => expect(icon().classList.contains(mark)).toBe(true));
    expect(icon().className).toBe(`sync-status-icon ${mark}`);
    expect(icon().innerHTML).toBe(drawn(drawing));
    expect(box().disabled).toBe(!signedIn);
  });
});
