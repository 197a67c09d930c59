// On demand: npx vitest bench --run src/sync
// Turning sync on with 300 text rows and 20 rows carrying 1 MB images waiting in the backend, into
// an empty history: how often the history record is written, and how long the page is kept busy
// (the longest stretch in which the event loop could not run anything else).
import { afterAll, beforeAll, bench, describe, vi } from 'vitest';
import { spawn, type ChildProcess } from 'node:child_process';
import { createSessionClipboardStore } from '../clipboard/store';
import type { RecordStorage } from '../lib/host-storage';
import { waitForStoreHydrated } from '../lib/store-utils';
import { installFakeHost } from '../lib/testing/fakeHost';
import { createPromptsStore, PROMPTS_STORE_KEY } from '../prompts/prompts-store';
import { getSupabaseClient } from './supabase-client';
import { createSyncManager } from './sync-manager';

const settings = vi.hoisted(() => ({
  websiteUrl: 'https://quillbox.test',
  supabase: { url: null as string | null, anonKey: null as string | null },
}));
vi.mock('../config', () => ({ config: settings, default: settings }));

const TEXT_ROWS = 300;
const IMAGE_ROWS = 20;
const IMAGE_BYTES = 1024 * 1024;

// The stand-in runs in a process of its own, as the hosted service would: its own work of
// answering 21 MB must not count as the page's.
let backend: ChildProcess;
let base = '';
const runs: { totalMs: number; longestBusyMs: number; busyMs: number; writes: number; writtenMB: number; entries: number }[] = [];

function imageData(seed: number): string {
  return `data:image/png;base64,${String(seed).padStart(8, '0')}${'A'.repeat(IMAGE_BYTES)}`;
}

/** Samples the event loop every few milliseconds; a long gap is time the page was busy. */
function busyMonitor() {
  const gaps: number[] = [];
  let last = performance.now();
  let running = true;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = performance.now();
    gaps.push(now - last);
    last = now;
    if (running) setTimeout(() => channel.port2.postMessage(0), 1);
  };
  channel.port2.postMessage(0);
  return {
    stop() {
      running = false;
      channel.port1.close();
      // Gaps up to a few ms are the sampling itself.
      const busy = gaps.filter((gap) => gap > 8);
      return { longest: Math.max(0, ...gaps), total: busy.reduce((sum, gap) => sum + gap, 0) };
    },
  };
}

async function door(path: string, body: unknown): Promise<Response> {
  const answer = await fetch(`${base}/__test/${path}`, { method: 'POST', body: JSON.stringify(body) });
  if (!answer.ok) throw new Error(`${path}: ${answer.status}`);
  return answer;
}

beforeAll(async () => {
  backend = spawn(process.execPath, ['tests/standins/backend.mjs'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const { url, anonKey } = await new Promise<{ url: string; anonKey: string }>((resolve) => {
    backend.stdout!.once('data', (data: Buffer) => resolve(JSON.parse(data.toString('utf8'))));
  });
  base = url;
  settings.supabase = { url, anonKey };
  installFakeHost({ platform: 'linux' });
  const session = await (await door('sessions', { email: 'bench@example.com' })).json();
  await getSupabaseClient()!.auth.setSession(session);
  const userId = session.user.id;
  const rows: Record<string, string>[] = [];
  for (let i = 0; i < TEXT_ROWS; i += 1) {
    const id = `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
    const record = { id, timestamp: i, content: `synced text ${i}`, contentType: 'text', pinned: true, obscured: false, metadata: {} };
    rows.push({ id, user_id: userId, device_id: 'other', type: 'pinned-clip', content: JSON.stringify(record) });
  }
  for (let i = 0; i < IMAGE_ROWS; i += 1) {
    const id = `00000000-0000-4000-9000-${String(i).padStart(12, '0')}`;
    const record = {
      id,
      timestamp: i,
      content: `data:image/png;base64,thumb-${i}`,
      contentType: 'image',
      pinned: true,
      obscured: false,
      metadata: { imageWidth: 1000, imageHeight: 1000, mimeType: 'image/png', isThumbnail: true, originalImageData: imageData(i) },
    };
    rows.push({ id, user_id: userId, device_id: 'other', type: 'pinned-clip', content: JSON.stringify(record) });
  }
  for (const row of rows) await door('tables/synced_items', row);
});

afterAll(async () => {
  backend.kill('SIGTERM');
  for (const run of runs) {
    console.log(
      `merge of ${TEXT_ROWS} text + ${IMAGE_ROWS} image rows: ${run.totalMs.toFixed(0)} ms in all, page busy at most ${run.longestBusyMs.toFixed(0)} ms at once (${run.busyMs.toFixed(0)} ms in all), history record written ${run.writes} time(s) (${run.writtenMB.toFixed(1)} MB), ${run.entries} entries`,
    );
  }
});

describe('initial merge into an empty history', () => {
  bench(
    'turning sync on',
    async () => {
      let writes = 0;
      let written = 0;
      const storage: RecordStorage = {
        getItem: async () => null,
        setItem: async (key, value) => {
          if (key !== 'session-clipboard-store') return;
          writes += 1;
          written += value.length;
        },
        removeItem: async () => undefined,
      };
      const clipboard = createSessionClipboardStore({
        storage,
        settings: { getMaxHistoryLength: () => 100, getAutoHideSensitiveData: () => false },
      });
      const prompts = createPromptsStore({
        storage: {
          getItem: async () => JSON.stringify({ state: { prompts: [], defaultsInitialized: true }, version: 0 }),
          setItem: async () => undefined,
          removeItem: async () => undefined,
        },
      });
      await waitForStoreHydrated(clipboard, 'sessionClipboard');
      await waitForStoreHydrated(prompts, 'prompts');
      const manager = createSyncManager({ clipboardStore: () => clipboard, promptsStore: () => prompts });
      await manager.initialize();

      const monitor = busyMonitor();
      const started = performance.now();
      await manager.enableSync();
      const totalMs = performance.now() - started;
      const busy = monitor.stop();
      await manager.disableSync();
      runs.push({
        totalMs,
        longestBusyMs: busy.longest,
        busyMs: busy.total,
        writes,
        writtenMB: written / 1e6,
        entries: clipboard.getState().entries.length,
      });
    },
    { iterations: 3, warmupIterations: 0, time: 0 },
  );
});
