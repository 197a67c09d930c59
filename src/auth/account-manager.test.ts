// The account rows and the account's turning of sync on and off, with the real auth service and
// backend client against the stand-in; sync itself is a controllable double here.
import type { User } from '@supabase/supabase-js';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import pageHtml from '../../index.html?raw';
import { startBackend, type Backend } from '../../tests/standins/backend.mjs';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../lib/testing/fakeHost';
import { loadSupabaseClient, resetSupabaseClientForTests } from '../sync/supabase-client';
import type { SyncStatus } from '../sync/sync-manager';

const settings = vi.hoisted(() => ({
  websiteUrl: 'https://quillbox.test',
  supabase: { url: null as string | null, anonKey: null as string | null },
}));
vi.mock('../config', () => ({ config: settings, default: settings }));

const sync = vi.hoisted(() => {
  const status = { enabled: false, syncing: false, lastSyncAt: null as number | null, error: null as string | null };
  return {
    status,
    enableSync: vi.fn(async () => {
      status.enabled = true;
    }),
    disableSync: vi.fn(async () => {
      status.enabled = false;
    }),
    listeners: new Set<() => void>(),
  };
});
vi.mock('../sync/sync-manager', () => ({
  syncManager: {
    getStatus: () => ({ ...sync.status }),
    enableSync: sync.enableSync,
    disableSync: sync.disableSync,
    onStatusChange: (listener: () => void) => {
      sync.listeners.add(listener);
      return () => sync.listeners.delete(listener);
    },
  },
}));
vi.mock('../views/view-manager', () => ({ refreshCurrentView: vi.fn(async () => {}) }));

import { registerAuthAccessor } from '../settings/sync-access';
import { accountManager, resetAccountManagerForTests, SIGN_OUT_QUESTION } from './account-manager';
import { authService, resetAuthServiceForTests } from './auth-service';
import { resetAuthStateForTests } from './auth-state';

const PAGE_BODY = /<body>([\s\S]*)<\/body>/.exec(pageHtml)![1]!;

let backend: Backend;
let fake: FakeHost;

function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const element = document.getElementById(id);
  if (!element) throw new Error(`no #${id}`);
  return element as T;
}

function visible(id: string): boolean {
  return byId(id).style.display === 'block';
}

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}

async function waitFor(probe: () => unknown, what: string, timeoutMs = 3000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!probe()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

async function signIn(email = 'ada@example.com') {
  const session = backend.issueSession(email);
  await (await loadSupabaseClient())!.auth.setSession(session);
  return session;
}

async function start(): Promise<void> {
  await authService.initialize();
  registerAuthAccessor(async () => ({ isAuthenticated: await authService.isAuthenticated() }));
  await accountManager.initialize();
  await settle();
}

beforeAll(async () => {
  backend = await startBackend();
});

afterAll(async () => {
  await backend.close();
});

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  fake = installFakeHost();
  document.body.innerHTML = PAGE_BODY;
  window.localStorage.clear();
  settings.supabase = { url: backend.url, anonKey: backend.anonKey };
  Object.assign(sync.status, { enabled: false, syncing: false, lastSyncAt: null, error: null });
  sync.enableSync.mockClear();
  sync.disableSync.mockClear();
  sync.listeners.clear();
});

afterEach(async () => {
  await resetSupabaseClientForTests();
  resetAuthServiceForTests();
  resetAuthStateForTests();
  resetAccountManagerForTests();
  registerAuthAccessor(async () => ({ isAuthenticated: false }));
  uninstallFakeHost();
  vi.restoreAllMocks();
});

describe('account rows', () => {
  it('while signed out show one sign-in text and button, and hide the sync row', async () => {
    await start();
    accountManager.updateAccountUI();
    await settle();

    const signedOut = byId('account-signed-out');
    expect(visible('account-signed-out')).toBe(true);
    expect(visible('account-signed-in')).toBe(false);
    expect(signedOut.querySelectorAll('[data-auth-element="text"]')).toHaveLength(1);
    expect(signedOut.querySelectorAll('button')).toHaveLength(1);
    expect(signedOut.textContent).toContain('Sign in to access AI prompts and sync across devices.');
    expect(signedOut.querySelector('button')!.textContent).toBe('Sign In');
    expect(byId('sync-settings-group').style.display).toBe('none');
    expect(byId<HTMLInputElement>('sync-enabled').disabled).toBe(true);
    expect(byId('sync-status-icon').className).toBe('sync-status-icon sync-disabled');
  });

  it.each<{ name: string; status: Partial<SyncStatus>; dot: string; text: string; last: string | RegExp; checked: boolean }>([
    { name: 'synced, never', status: { enabled: true }, dot: 'status-indicator synced', text: 'Synced', last: 'Last synced: Never', checked: true },
    {
      name: 'synced, with a time',
      status: { enabled: true, lastSyncAt: Date.UTC(2026, 0, 9, 8, 30) },
      dot: 'status-indicator synced',
      text: 'Synced',
      last: `Last synced: ${new Date(Date.UTC(2026, 0, 9, 8, 30)).toLocaleString()}`,
      checked: true,
    },
    { name: 'syncing', status: { enabled: true, syncing: true }, dot: 'status-indicator syncing', text: 'Syncing...', last: 'Last synced: Never', checked: true },
    { name: 'an error', status: { enabled: true, error: 'boom' }, dot: 'status-indicator error', text: 'Error: boom', last: 'Last synced: Never', checked: true },
    { name: 'off', status: { enabled: false }, dot: 'status-indicator', text: '', last: '', checked: false },
  ])('signed in with sync $name', async ({ status, dot, text, last, checked }) => {
    fake.store.seed('auth.json', {});
    await signIn();
    await start();
    Object.assign(sync.status, status);

    accountManager.updateAccountUI();
    await settle();

    expect(visible('account-signed-in')).toBe(true);
    expect(visible('account-signed-out')).toBe(false);
    expect(byId('user-email').textContent).toBe('ada@example.com');
    expect(byId('sync-settings-group').style.display).toBe('block');
    expect(byId<HTMLInputElement>('sync-enabled').disabled).toBe(false);
    expect(byId<HTMLInputElement>('sync-enabled').checked).toBe(checked);
    expect(visible('sync-status')).toBe(checked);
    expect(byId('sync-indicator').className).toBe(dot);
    expect(byId('sync-status-text').textContent).toBe(text);
    if (checked) expect(byId('last-sync-time').textContent).toEqual(last);
    expect(byId('sync-status-icon').classList.contains(checked && !status.syncing ? 'sync-enabled' : status.syncing ? 'sync-loading' : 'sync-disabled')).toBe(true);
  });

  it('redraws the status row when sync reports a failure and, later, a success', async () => {
    fake.store.seed('auth.json', {});
    await signIn();
    await start();
    Object.assign(sync.status, { enabled: true });
    accountManager.updateAccountUI();
    await settle();
    expect(byId('sync-status-text').textContent).toBe('Synced');

    const report = (error: string | null) => {
      sync.status.error = error;
      for (const listener of sync.listeners) listener();
    };
    report('Internal Server Error (XX000)');
    expect(byId('sync-indicator').className).toBe('status-indicator error');
    expect(byId('sync-status-text').textContent).toBe('Error: Internal Server Error (XX000)');

    report(null);
    expect(byId('sync-indicator').className).toBe('status-indicator synced');
    expect(byId('sync-status-text').textContent).toBe('Synced');
  });

  it('shows "-" for a user without an email', async () => {
    await signIn();
    vi.spyOn(authService, 'getCurrentUser').mockResolvedValue({ id: 'u1', email: undefined } as unknown as User);
    await start();

    expect(byId('user-email').textContent).toBe('-');
  });
});

describe('account and sync', () => {
  it('turns sync on at a sign-in, leaves it off through a token refresh, and off at sign-out', async () => {
    await start();
    await signIn();
    await waitFor(() => sync.enableSync.mock.calls.length === 1, 'sync turned on at sign-in');
    await waitFor(() => byId<HTMLInputElement>('sync-enabled').checked, 'the box ticked');

    // The user turns sync off with the checkbox.
    const box = byId<HTMLInputElement>('sync-enabled');
    box.checked = false;
    box.dispatchEvent(new Event('change'));
    await settle();
    expect(sync.disableSync).toHaveBeenCalledTimes(1);

    const { error } = await (await loadSupabaseClient())!.auth.refreshSession();
    expect(error).toBeNull();
    await settle();
    expect(sync.enableSync).toHaveBeenCalledTimes(1);
    expect(sync.status.enabled).toBe(false);

    fake.handle('plugin:dialog|ask', ({ message }: { message: string }) => message === SIGN_OUT_QUESTION);
    byId('btn-sign-out').click();
    await waitFor(() => sync.disableSync.mock.calls.length === 2, 'sync turned off at sign-out');
    await waitFor(() => visible('account-signed-out'), 'the signed-out row');

    // A new sign-in turns sync on again.
    await signIn('eve@example.com');
    await waitFor(() => sync.enableSync.mock.calls.length === 2, 'sync on for the next sign-in');
  });

  it('a sign-out hides and empties the status row that showed the sync', async () => {
    sync.enableSync.mockImplementationOnce(async () => {
      Object.assign(sync.status, { enabled: true, lastSyncAt: Date.UTC(2026, 0, 9, 8, 30) });
    });
    await start();
    await signIn();
    await waitFor(() => byId('sync-status-text').textContent === 'Synced', 'the status row');
    expect(visible('sync-status')).toBe(true);
    expect(byId('last-sync-time').textContent).toMatch(/^Last synced: \S/);

    fake.handle('plugin:dialog|ask', () => true);
    byId('btn-sign-out').click();
    await waitFor(() => visible('account-signed-out'), 'the signed-out row');
    await waitFor(() => sync.disableSync.mock.calls.length === 1, 'sync turned off');
    await settle();

    expect(visible('sync-status')).toBe(false);
    expect(byId('sync-status').hidden).toBe(true);
    expect(byId('sync-indicator').className).toBe('status-indicator');
    expect(byId('sync-status-text').textContent).toBe('');
    expect(byId('last-sync-time').textContent).toBe('');
    expect(byId<HTMLInputElement>('sync-enabled').checked).toBe(false);
  });

  it('declining the sign-out question changes nothing', async () => {
    await signIn();
    await start();
    fake.handle('plugin:dialog|ask', () => false);

    byId('btn-sign-out').click();
    await settle();

    expect(await authService.isAuthenticated()).toBe(true);
    expect(visible('account-signed-in')).toBe(true);
    expect(fake.callsTo('plugin:dialog|ask')[0]?.args).toEqual({ message: SIGN_OUT_QUESTION, title: 'Sign Out', kind: 'warning' });
  });

  it('a checkbox tick while signed out opens the sign-in page and unticks the box', async () => {
    await start();
    const box = byId<HTMLInputElement>('sync-enabled');
    box.disabled = false;

    box.checked = true;
    box.dispatchEvent(new Event('change'));
    await waitFor(() => fake.callsTo('plugin:opener|open_url').length === 1, 'the sign-in page');

    expect(box.checked).toBe(false);
    expect(sync.enableSync).not.toHaveBeenCalled();
  });

  it('a failed turning-on from the checkbox unticks it', async () => {
    await signIn();
    await start();
    sync.enableSync.mockRejectedValueOnce(new Error('User not authenticated'));
    const box = byId<HTMLInputElement>('sync-enabled');

    box.checked = true;
    box.dispatchEvent(new Event('change'));
    await settle();

    expect(box.checked).toBe(false);
    expect(fake.logs.map((line) => line.message)).toContain('[ACCOUNT] Failed to enable sync: User not authenticated');
  });

  it('turns sync off at start when it is on and nobody is signed in', async () => {
    sync.status.enabled = true;

    await start();
    await settle();

    expect(sync.disableSync).toHaveBeenCalledTimes(1);
  });
});

describe('starting a sign-in', () => {
  const BROWSER_FAILURE = 'Failed to open https://quillbox.test/en/pro: Failed to execute child process “nobrowser” (No such file or directory)';
  const starts = {
    'the Sign In button': () => byId('account-signed-out').querySelector('button')!.click(),
    'a tick of the sync box': () => {
      const box = byId<HTMLInputElement>('sync-enabled');
      box.disabled = false;
      box.checked = true;
      box.dispatchEvent(new Event('change'));
    },
  };

  it.each(Object.keys(starts))('from %s hides the window once the browser has the page, and says nothing', async (how) => {
    await start();
    starts[how as keyof typeof starts]();
    await waitFor(() => fake.opened.length === 1, 'the sign-in page');
    await waitFor(() => !fake.window.visible, 'the hide');
    await settle();
    expect(fake.dialog.messages).toEqual([]);
  });

  it.each(Object.keys(starts))('from %s with a browser that does not start shows the error and keeps the window', async (how) => {
    await start();
    fake.fail('plugin:opener|open_url', BROWSER_FAILURE);
    starts[how as keyof typeof starts]();
    await waitFor(() => fake.dialog.messages.length === 1, 'the error dialog');

    expect(fake.dialog.messages).toEqual([{ kind: 'error', title: 'Sign In Failed', message: BROWSER_FAILURE }]);
    expect(fake.window.visible).toBe(true);
    expect(fake.callsTo('plugin:window|hide')).toEqual([]);
    expect(byId<HTMLInputElement>('sync-enabled').checked).toBe(false);
  });
});
