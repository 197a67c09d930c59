// Cloud sync against the backend stand-in with the real backend client: what goes up, what comes
// down, and how turning on and off behave when they overlap.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startBackend, type Backend } from '../../tests/standins/backend.mjs';
import { createSessionClipboardStore, type SessionClipboardStoreApi } from '../clipboard/store';
import type { RecordStorage } from '../lib/host-storage';
import { waitForStoreHydrated } from '../lib/store-utils';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../lib/testing/fakeHost';
import { createPromptsStore, PROMPTS_STORE_KEY, type PromptsStoreApi } from '../prompts/prompts-store';
import { loadSupabaseClient, resetSupabaseClientForTests } from './supabase-client';
import { createSyncManager, type SyncManager, type SyncManagerDeps } from './sync-manager';

const settings = vi.hoisted(() => ({
  websiteUrl: 'https://quillbox.test',
  supabase: { url: null as string | null, anonKey: null as string | null },
}));
vi.mock('../config', () => ({ config: settings, default: settings }));

const OTHER_DEVICE = 'device-elsewhere';

let backend: Backend;
let fake: FakeHost;
let clipboard: SessionClipboardStoreApi;
let prompts: PromptsStoreApi;
let manager: SyncManager;
let historyWrites: number;
let historyRecord: string | null;
let secrets: string[];

function memoryStorage(initial: Record<string, string>, onWrite: (key: string, value: string) => void = () => {}): RecordStorage {
  const items = new Map(Object.entries(initial));
  return {
    getItem: async (key) => items.get(key) ?? null,
    setItem: async (key, value) => {
      onWrite(key, value);
      items.set(key, value);
    },
    removeItem: async (key) => void items.delete(key),
  };
}

async function waitFor(probe: () => unknown, what: string, timeoutMs = 4000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!probe()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

/** Signs the page's client in as the user and answers the user's id. */
async function signIn(email = 'ada@example.com'): Promise<string> {
  const session = backend.issueSession(email);
  secrets.push(session.access_token, session.refresh_token);
  const { error } = await (await loadSupabaseClient())!.auth.setSession(session);
  expect(error).toBeNull();
  return session.user.id;
}

function logged(level?: number): string[] {
  return fake.logs.filter((line) => level === undefined || line.level === level).map((line) => line.message);
}

function syncFile() {
  return fake.store.saved('sync.json');
}

function clipRecord(id: string, fields: Record<string, unknown> = {}) {
  return { id, timestamp: 1, content: `text of ${id}`, contentType: 'text', pinned: true, obscured: false, metadata: {}, ...fields };
}

function putRow(userId: string, id: string, type: string, content: unknown, deviceId = OTHER_DEVICE): void {
  const text = typeof content === 'string' ? content : JSON.stringify(content);
  backend.tables.put('synced_items', { id, user_id: userId, device_id: deviceId, type, content: text });
}

async function newManager(options: Partial<SyncManagerDeps> = {}): Promise<void> {
  historyWrites = 0;
  historyRecord = null;
  clipboard = createSessionClipboardStore({
    storage: memoryStorage({}, (key, value) => {
      if (key !== 'session-clipboard-store') return;
      historyWrites += 1;
      historyRecord = value;
    }),
    settings: { getMaxHistoryLength: () => 100, getAutoHideSensitiveData: () => false },
  });
  prompts = createPromptsStore({
    storage: memoryStorage({
      [PROMPTS_STORE_KEY]: JSON.stringify({ state: { prompts: [], defaultsInitialized: true }, version: 0 }),
    }),
  });
  await waitForStoreHydrated(clipboard, 'sessionClipboard');
  await waitForStoreHydrated(prompts, 'prompts');
  historyWrites = 0;
  manager = createSyncManager({ clipboardStore: () => clipboard, promptsStore: () => prompts, ...options });
}

beforeAll(async () => {
  backend = await startBackend();
});

afterAll(async () => {
  await backend.close();
});

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  fake = installFakeHost({ platform: 'linux' });
  secrets = [];
  settings.supabase = { url: backend.url, anonKey: backend.anonKey };
  window.localStorage.clear();
  await newManager();
});

afterEach(async () => {
  await manager.disableSync().catch(() => undefined);
  const leaked = fake.logs.filter((line) => secrets.some((secret) => line.message.includes(secret)));
  expect(leaked).toEqual([]);
  await resetSupabaseClientForTests();
  backend.tables.clear();
  backend.tables.clearInjected();
  backend.realtime.clearFrames();
  backend.realtime.releaseJoins();
  uninstallFakeHost();
  vi.restoreAllMocks();
});

describe('syncManager initialize', () => {
  it('stores a new device id once and keeps it on the next start', async () => {
    await manager.initialize();
    const first = syncFile()?.deviceId;
    await newManager();
    await manager.initialize();

    expect(first).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(syncFile()?.deviceId).toBe(first);
    expect(logged().filter((line) => line.startsWith('[SYNC] Created new device ID:'))).toHaveLength(1);
  });

  it('without the backend stores the device id and turns a stored syncEnabled true to false', async () => {
    settings.supabase = { url: null, anonKey: null };
    fake.store.seed('sync.json', { syncEnabled: true, lastSyncAt: 5 });

    await manager.initialize();

    expect(syncFile()).toMatchObject({ syncEnabled: false, deviceId: expect.any(String) });
    expect(manager.getStatus().enabled).toBe(false);
    expect(logged()).toContain('[SYNC] Failed to enable sync during initialization, disabling: Supabase not configured');
  });

  it('turns a stored syncEnabled true on again for a signed-in user', async () => {
    const userId = await signIn();
    fake.store.seed('sync.json', { deviceId: 'dev-1', syncEnabled: true });

    await manager.initialize();

    expect(manager.getStatus()).toEqual({ enabled: true, syncing: false, lastSyncAt: null, error: null });
    expect(backend.tables.rows('devices')).toEqual([
      { device_id: 'dev-1', user_id: userId, name: 'fake-host (linux)', platform: 'linux', last_sync_at: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/) },
    ]);
    await waitFor(() => backend.realtime.channels().length === 1, 'the feed');
  });

  it.each([
    { stored: 1_700_000_000_000, shown: 1_700_000_000_000 },
    { stored: 'yesterday', shown: null },
    { stored: -5, shown: null },
    { stored: null, shown: null },
  ])('reads a stored last sync time of $stored back as $shown and keeps it through the turning-on', async ({ stored, shown }) => {
    await signIn();
    fake.store.seed('sync.json', { deviceId: 'dev-1', syncEnabled: true, lastSyncAt: stored });

    await manager.initialize();

    expect(manager.getStatus()).toMatchObject({ enabled: true, lastSyncAt: shown });
    expect(syncFile()).toMatchObject({ syncEnabled: true, lastSyncAt: shown });
  });

  it('keeps sync off for the run when sync.json cannot be loaded, and leaves the file alone', async () => {
    fake.store.seed('sync.json', { deviceId: 'dev-1', syncEnabled: true });
    fake.fail('plugin:store|load', 'Failed to load store sync.json: Store file cannot be read');
    await signIn();

    await expect(manager.initialize()).resolves.toBeUndefined();
    await expect(manager.enableSync()).rejects.toThrow('Sync settings could not be loaded');
    await manager.disableSync();

    expect(manager.getStatus().enabled).toBe(false);
    expect(fake.callsTo('plugin:store|set')).toEqual([]);
    expect(fake.callsTo('plugin:store|save')).toEqual([]);
    expect(syncFile()).toEqual({ deviceId: 'dev-1', syncEnabled: true });
    expect(logged(5).some((line) => line.startsWith('[SYNC] Cannot load sync.json; sync stays off for this run:'))).toBe(true);
  });
});

describe('syncManager initial merge', () => {
  it('applies each row by its kind and state', async () => {
    const userId = await signIn();
    await manager.initialize();
    const own = manager.getDeviceId()!;
    const local = clipboard.getState().addEntry('already here', 'text', {}, { id: 'local-1', pinned: true })!;
    secrets.push('already here');
    const cases = [
      { id: 'clip-ok', type: 'pinned-clip', content: clipRecord('clip-ok', { obscured: true, metadata: { mimeType: 'text/plain', planted: 1 }, extra: 'x' }), outcome: 'added' },
      { id: 'prompt-ok', type: 'ai-prompt', content: { id: 'prompt-ok', description: ' Tidy ', content: 'Tidy {clipboard}', extra: 1 }, outcome: 'prompt' },
      { id: 'clip-bad', type: 'pinned-clip', content: clipRecord('clip-bad', { contentType: 'video' }), outcome: 'skipped' },
      { id: 'prompt-bad', type: 'ai-prompt', content: { id: 'prompt-bad', content: 'no description' }, outcome: 'skipped' },
      { id: 'no-json', type: 'pinned-clip', content: '{"secret text', outcome: 'skipped' },
      { id: 'local-1', type: 'pinned-clip', content: clipRecord('local-1', { content: 'changed elsewhere' }), outcome: 'kept' },
      { id: 'own-row', type: 'pinned-clip', content: clipRecord('own-row'), device: own, outcome: 'added' },
      { id: 'other-kind', type: 'bookmark', content: { id: 'other-kind' }, outcome: 'skipped' },
    ];
    secrets.push('secret text', 'changed elsewhere');
    for (const row of cases) putRow(userId, row.id, row.type, row.content, row.device);
    historyWrites = 0;

    await manager.enableSync();

    const entries = clipboard.getState();
    expect(entries.getEntryById('clip-ok')).toMatchObject({
      content: 'text of clip-ok',
      pinned: true,
      obscured: true,
      metadata: { mimeType: 'text/plain', isSynced: true },
    });
    expect(entries.getEntryById('clip-ok')!.metadata).toEqual({ mimeType: 'text/plain', isSynced: true });
    expect(entries.getEntryById('clip-ok')).not.toHaveProperty('extra');
    expect(entries.getEntryById('own-row')).toMatchObject({ pinned: true, metadata: { isSynced: true } });
    expect(entries.getEntryById('local-1')).toEqual(local);
    expect(entries.getEntryById('clip-bad')).toBeUndefined();
    expect(entries.getEntryById('no-json')).toBeUndefined();
    expect(prompts.getState().prompts).toEqual([
      expect.objectContaining({ id: 'prompt-ok', description: 'Tidy', content: 'Tidy {clipboard}', metadata: { isSynced: true } }),
    ]);
    const lines = logged();
    expect(lines).toContain('[SYNC] Fetched 8 remote items');
    expect(lines.some((line) => line.startsWith('[SYNC] Skipping invalid clipboard item clip-bad: contentType:'))).toBe(true);
    expect(lines.some((line) => line.startsWith('[SYNC] Skipping invalid prompt item prompt-bad: description:'))).toBe(true);
    expect(lines).toContain('[SYNC] Error processing sync item: content of row no-json is no JSON');
    expect(lines).toContain('[SYNC] Skipping clipboard entry local-1 - already exists locally');
    expect(lines).toContain('[SYNC] Initial sync completed');
    // The added entries reach the history record in one write.
    expect(historyWrites).toBe(1);
    // Nothing of what was merged goes up again, and lastSyncAt stays as it was.
    expect(manager.getStatus().lastSyncAt).toBeNull();
  });

  it('refuses a row past the size bound by its id and size, and merges the rest, also past one page', async () => {
    const bound = 2000;
    await newManager({ maxRowChars: bound, pageRows: 4 });
    const userId = await signIn();
    await manager.initialize();
    const hugeText = `huge ${'x'.repeat(bound)}`;
    secrets.push(hugeText.slice(0, 40));
    putRow(userId, 'huge', 'pinned-clip', clipRecord('huge', { content: hugeText }));
    const ids = Array.from({ length: 9 }, (_, i) => `row-${i}`);
    for (const id of ids) putRow(userId, id, 'pinned-clip', clipRecord(id));
    historyWrites = 0;

    await manager.enableSync();

    const size = JSON.stringify(clipRecord('huge', { content: hugeText })).length;
    expect(logged(4)).toContain(
      `[SYNC] Skipping synced row huge: its content of ${size} characters passes the bound of ${bound}`,
    );
    expect(clipboard.getState().getEntryById('huge')).toBeUndefined();
    expect(ids.filter((id) => !clipboard.getState().getEntryById(id))).toEqual([]);
    expect(logged()).toContain(`[SYNC] Fetched ${ids.length + 1} remote items`);
    expect(historyWrites).toBe(1);
  });

  it('logs a failed fetch and still turns sync on', async () => {
    await signIn();
    backend.tables.inject({ table: 'synced_items', method: 'GET', status: 500, body: { code: 'XX000', message: 'down', details: null, hint: null } });
    await manager.initialize();

    await manager.enableSync();

    expect(logged()).toContain('[SYNC] Failed to fetch remote items: down (XX000)');
    expect(manager.getStatus().enabled).toBe(true);
    expect(syncFile()?.syncEnabled).toBe(true);
  });
});

describe('syncManager uploads and deletions', () => {
  it('uploads a pinned entry and a prompt as their exact rows, and deletes a row by id', async () => {
    const userId = await signIn();
    await manager.initialize();
    await manager.enableSync();
    const device = manager.getDeviceId();
    const entry = clipboard.getState().addEntry('pin me', 'text', {}, { pinned: true })!;
    const prompt = prompts.getState().addPrompt('Shorten', 'Shorten {clipboard}');
    secrets.push('pin me');

    await manager.syncPinnedItem(entry);
    await manager.syncPrompt({ ...prompt, abortController: new AbortController(), error: 'old failure' });

    expect(backend.tables.rows('synced_items')).toEqual([
      { id: entry.id, user_id: userId, device_id: device, type: 'pinned-clip', content: JSON.stringify(entry) },
      { id: prompt.id, user_id: userId, device_id: device, type: 'ai-prompt', content: JSON.stringify(prompt) },
    ]);
    expect(logged()).toContain(`[SYNC] Successfully synced pinned item: ${entry.id}`);

    await manager.deleteSyncedItem(prompt.id);

    expect(backend.tables.rows('synced_items').map((row) => row.id)).toEqual([entry.id]);
    expect(logged()).toContain(`[SYNC] Successfully deleted synced item: ${prompt.id}`);
  });

  it('sends nothing while sync is off', async () => {
    await signIn();
    await manager.initialize();
    const entry = clipboard.getState().addEntry('not yet', 'text', {}, { pinned: true })!;
    backend.clearRequests();

    await manager.syncPinnedItem(entry);
    await manager.syncPrompt(prompts.getState().addPrompt('a', 'bcd'));
    await manager.deleteSyncedItem('x');

    expect(backend.requests().filter((request) => request.path.startsWith('/rest/'))).toEqual([]);
    expect(logged()).toEqual(expect.arrayContaining(['[SYNC] Sync disabled, skipping', '[SYNC] Sync disabled, skipping prompt sync']));
  });

  it('logs a refused upload and never rejects', async () => {
    await signIn();
    await manager.initialize();
    await manager.enableSync();
    backend.tables.inject({ table: 'synced_items', method: 'POST', status: 403, body: { code: '42501', message: 'new row violates row-level security policy for table "synced_items"', details: null, hint: null } });
    const entry = clipboard.getState().addEntry('refused', 'text', {}, { pinned: true })!;

    await expect(manager.syncPinnedItem(entry)).resolves.toBeUndefined();

    expect(logged(5)).toEqual(
      expect.arrayContaining([
        '[SYNC] Failed to sync pinned item: new row violates row-level security policy for table "synced_items" (42501)',
        '[SYNC] Error syncing pinned item: new row violates row-level security policy for table "synced_items" (42501)',
      ]),
    );
  });
});

describe('syncManager status after uploads', () => {
  it('shows a failed upload as the error until a later sync call succeeds, telling its listeners', async () => {
    await signIn();
    await manager.initialize();
    await manager.enableSync();
    let told = 0;
    manager.onStatusChange(() => (told += 1));
    backend.tables.inject({ table: 'synced_items', method: 'POST', status: 500, body: { code: 'XX000', message: 'Internal Server Error', details: null, hint: null } });
    const entry = clipboard.getState().addEntry('will fail', 'text', {}, { pinned: true })!;

    await manager.syncPinnedItem(entry);

    expect(logged(5)).toContain('[SYNC] Failed to sync pinned item: Internal Server Error (XX000)');
    expect(manager.getStatus()).toMatchObject({ enabled: true, error: 'Internal Server Error (XX000)' });
    expect(told).toBe(1);
    expect(backend.tables.rows('synced_items')).toEqual([]);

    // Nothing is retried: the entry goes up when something makes it go up again.
    await manager.syncPrompt(prompts.getState().addPrompt('Later', 'Later {clipboard}'));

    expect(manager.getStatus().error).toBeNull();
    expect(told).toBe(2);
    expect(backend.tables.rows('synced_items').map((row) => row.type)).toEqual(['ai-prompt']);
  });
});

describe('syncManager realtime feed', () => {
  it('applies inserts from other devices, ignores its own echo and local records, and deletes by id', async () => {
    const userId = await signIn();
    await manager.initialize();
    await manager.enableSync();
    await waitFor(() => logged().includes('[SYNC] Realtime subscription status: SUBSCRIBED'), 'SUBSCRIBED');
    const own = manager.getDeviceId()!;

    putRow(userId, 'feed-clip', 'pinned-clip', clipRecord('feed-clip'));
    putRow(userId, 'feed-prompt', 'ai-prompt', { id: 'feed-prompt', description: 'D', content: 'Do {clipboard}' });
    await waitFor(() => clipboard.getState().getEntryById('feed-clip') && prompts.getState().getPromptById('feed-prompt'), 'the inserts');
    const before = clipboard.getState().getEntryById('feed-clip');
    putRow(userId, 'feed-clip', 'pinned-clip', clipRecord('feed-clip', { content: 'edited elsewhere' }));
    putRow(userId, 'echo', 'pinned-clip', clipRecord('echo'), own);
    putRow(userId, 'broken', 'pinned-clip', '{not json');
    putRow(userId, 'after-broken', 'pinned-clip', clipRecord('after-broken'));
    await waitFor(() => clipboard.getState().getEntryById('after-broken'), 'the good record after the broken one');

    expect(clipboard.getState().getEntryById('feed-clip')).toEqual(before);
    expect(clipboard.getState().getEntryById('echo')).toBeUndefined();
    const lines = logged();
    expect(lines).toContain('[SYNC] Ignoring change from same device');
    expect(lines).toContain('[SYNC] Failed to process incoming sync: content of row broken is no JSON');
    expect(lines).toContain('[SYNC] Skipping clipboard entry feed-clip - already exists locally');
    expect(manager.getStatus().lastSyncAt).toEqual(expect.any(Number));
    await waitFor(() => syncFile()?.lastSyncAt === manager.getStatus().lastSyncAt, 'lastSyncAt saved');

    // The service sends a deletion with the primary key alone.
    backend.tables.delete('synced_items', 'feed-clip');
    backend.tables.delete('synced_items', 'feed-prompt');
    await waitFor(() => !clipboard.getState().getEntryById('feed-clip') && !prompts.getState().getPromptById('feed-prompt'), 'the deletions');

    expect(logged()).toEqual(expect.arrayContaining(['[SYNC] Applied delete sync: feed-clip', '[SYNC] Applied delete sync: feed-prompt']));
  });

  it('runs one channel after two turnings-on at once', async () => {
    const userId = await signIn();
    await manager.initialize();

    await Promise.all([manager.enableSync(), manager.enableSync()]);
    await waitFor(() => logged().filter((line) => line === '[SYNC] Realtime subscription status: SUBSCRIBED').length >= 1, 'SUBSCRIBED');
    putRow(userId, 'once', 'ai-prompt', { id: 'once', description: 'D', content: 'Once more' });
    await waitFor(() => prompts.getState().getPromptById('once'), 'the row');
    await new Promise((resolve) => setTimeout(resolve, 100));

    expect(backend.realtime.channels()).toHaveLength(1);
    expect(logged().filter((line) => line === '[SYNC] Processing incoming sync: once')).toHaveLength(1);
  });

  it('ends off when turning off is asked while a turning-on runs', async () => {
    await signIn();
    await manager.initialize();
    backend.tables.inject({ table: 'synced_items', method: 'GET', delayMs: 200 });

    const on = manager.enableSync();
    const off = manager.disableSync();
    await Promise.all([on, off]);
    await new Promise((resolve) => setTimeout(resolve, 100));

    expect(manager.getStatus().enabled).toBe(false);
    expect(syncFile()?.syncEnabled).toBe(false);
    expect(backend.realtime.channels()).toEqual([]);
    const order = logged().filter((line) => ['[SYNC] Sync enabled successfully', '[SYNC] Sync disabled'].includes(line));
    expect(order).toEqual(['[SYNC] Sync enabled successfully', '[SYNC] Sync disabled']);
  });

  it('refuses to turn on for nobody signed in', async () => {
    await manager.initialize();

    await expect(manager.enableSync()).rejects.toThrow('User not authenticated');
    expect(manager.getStatus().enabled).toBe(false);
  });

  it('refuses to turn on for a kept session the backend has no user for, and stays off', async () => {
    await newManager({ userId: async () => null });
    await signIn();
    await manager.initialize();
    backend.clearRequests();

    await expect(manager.enableSync()).rejects.toThrow('User not authenticated');

    expect(manager.getStatus().enabled).toBe(false);
    expect(syncFile()?.syncEnabled).not.toBe(true);
    expect(backend.realtime.channels()).toEqual([]);
    expect(backend.requests().filter((request) => request.path.startsWith('/rest/'))).toEqual([]);
  });

  it('answers a copy of its status', async () => {
    const status = manager.getStatus();
    status.enabled = true;

    expect(manager.getStatus().enabled).toBe(false);
  });
});

describe('syncManager feed interruptions and floods', () => {
  async function feedRunning(): Promise<string> {
    const userId = await signIn();
    await manager.initialize();
    await manager.enableSync();
    await waitFor(() => logged().includes('[SYNC] Realtime subscription status: SUBSCRIBED'), 'SUBSCRIBED');
    return userId;
  }

  it.each([
    { name: 'a channel error', down: () => backend.realtime.failChannels() },
    { name: 'a lost connection', down: () => backend.realtime.dropAll() },
  ])('after $name fetches the rows and deletions it missed', async ({ down }) => {
    const userId = await signIn();
    putRow(userId, 'known-then-gone', 'pinned-clip', clipRecord('known-then-gone'));
    putRow(userId, 'prompt-gone', 'ai-prompt', { id: 'prompt-gone', description: 'D', content: 'Gone {clipboard}' });
    await manager.initialize();
    await manager.enableSync();
    await waitFor(() => logged().includes('[SYNC] Realtime subscription status: SUBSCRIBED'), 'SUBSCRIBED');
    // Pinned while sync was off: never in the backend, so no catch-up may take it.
    const localOnly = clipboard.getState().addEntry('only here', 'text', { isSynced: true }, { pinned: true })!;
    secrets.push('only here');

    backend.realtime.holdJoins();
    down();
    await waitFor(() => logged().includes('[SYNC] Realtime subscription status: CHANNEL_ERROR'), 'the channel error', 8000);
    putRow(userId, 'while-down', 'pinned-clip', clipRecord('while-down'));
    backend.tables.delete('synced_items', 'known-then-gone');
    backend.tables.delete('synced_items', 'prompt-gone');
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(clipboard.getState().getEntryById('while-down')).toBeUndefined();
    backend.realtime.releaseJoins();

    await waitFor(() => clipboard.getState().getEntryById('while-down'), 'the row added while down', 15000);
    await waitFor(() => logged().includes('[SYNC] Catch-up completed'), 'the catch-up');
    expect(clipboard.getState().getEntryById('known-then-gone')).toBeUndefined();
    expect(prompts.getState().getPromptById('prompt-gone')).toBeUndefined();
    expect(clipboard.getState().getEntryById(localOnly.id)).toEqual(localOnly);
    expect(logged()).toEqual(expect.arrayContaining(['[SYNC] Applied delete sync: known-then-gone', '[SYNC] Applied delete sync: prompt-gone']));

    // The feed runs on afterwards.
    putRow(userId, 'after', 'pinned-clip', clipRecord('after'));
    await waitFor(() => clipboard.getState().getEntryById('after'), 'a row after the catch-up');
  }, 30000);

  it('applies a flood in batches, in arrival order, with every row in the history at the end', async () => {
    const userId = await feedRunning();
    const count = 300;
    historyWrites = 0;
    for (let i = 0; i < count; i += 1) {
      const id = `flood-${i}`;
      putRow(userId, id, 'pinned-clip', clipRecord(id));
      // A row deleted right after its insert ends deleted; one inserted again ends present.
      if (i === 10) backend.tables.delete('synced_items', id);
      if (i === 20) {
        backend.tables.delete('synced_items', id);
        putRow(userId, id, 'pinned-clip', clipRecord(id));
      }
    }

    await waitFor(() => clipboard.getState().getEntryById(`flood-${count - 1}`), 'the last row', 15000);
    const missing = Array.from({ length: count }, (_, i) => `flood-${i}`).filter(
      (id) => id !== 'flood-10' && !clipboard.getState().getEntryById(id),
    );
    expect(missing).toEqual([]);
    expect(clipboard.getState().getEntryById('flood-10')).toBeUndefined();
    // A burst is written when it ends, not per row, and the last write holds every row.
    expect(historyWrites).toBeLessThan(count / 10);
    await waitFor(() => historyRecord?.includes(`"flood-${count - 1}"`), 'the flood written');
    const written = (JSON.parse(historyRecord!).state.entries as { id: string }[]).map((entry) => entry.id);
    expect(written.filter((id) => id.startsWith('flood-'))).toHaveLength(count - 1);
    await waitFor(() => syncFile()?.lastSyncAt === manager.getStatus().lastSyncAt, 'lastSyncAt saved');
  }, 30000);
});
