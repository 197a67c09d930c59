// On demand: npx vitest bench --run src/sync
// Turning sync on into an empty history with rows waiting in the backend (300 text rows and 20 rows
// carrying 1 MB images; then a large account of 100,000 text rows, `BENCH_ROWS`), and a flood of
// 3,000 rows over the feed (`BENCH_FLOOD`): the time to the last row in the history, how often the
// history record is written, and how long the page is kept busy (the longest stretch in which the
// event loop could not run anything else). The history view is drawn at every change, as the page
// does (`BENCH_VIEW=0` leaves it out). A copy made during the large merge must be in the history
// and drawn at once.
import { afterAll, beforeAll, bench, describe, vi } from 'vitest';
import { spawn, type ChildProcess } from 'node:child_process';
import { renderClipboardView } from '../clipboard/clipboard-renderer';
import { createSessionClipboardStore } from '../clipboard/store';
import type { RecordStorage } from '../lib/host-storage';
import { MAX_SENT_PIECE_UTF16_UNITS } from '../lib/text-pieces';
import { waitForStoreHydrated } from '../lib/store-utils';
import { installFakeHost, type FakeHost } from '../lib/testing/fakeHost';
import { createPromptsStore, PROMPTS_STORE_KEY } from '../prompts/prompts-store';
import { loadSupabaseClient } from './supabase-client';
import { createSyncManager } from './sync-manager';

const settings = vi.hoisted(() => ({
  websiteUrl: 'https://quillbox.test',
  supabase: { url: null as string | null, anonKey: null as string | null },
}));
vi.mock('../config', () => ({ config: settings, default: settings }));

const TEXT_ROWS = 300;
const IMAGE_ROWS = 20;
const IMAGE_BYTES = 1024 * 1024;
const LARGE_ROWS = Number(process.env.BENCH_ROWS ?? 100_000);
const FLOOD_ROWS = Number(process.env.BENCH_FLOOD ?? 3000);
// The history view drawn at every change of the history, as the page does; BENCH_VIEW=0 leaves it out.
const DRAW_VIEW = process.env.BENCH_VIEW !== '0';

// The stand-in runs in a process of its own, as the hosted service would: its own work of
// answering 21 MB must not count as the page's.
let backend: ChildProcess;
let base = '';
let userId = '';
let fake: FakeHost;

/** How often the feed's channel has reported itself subscribed so far. */
function subscriptions(): number {
  return fake.logs.filter((line) => line.message === '[SYNC] Realtime subscription status: SUBSCRIBED').length;
}
type Run = { what: string; totalMs: number; cpuMs: number; longestBusyMs: number; busyMs: number; writes: number; writtenMB: number; entries: number; note?: string };
const runs: Run[] = [];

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
  const text = JSON.stringify(body);
  const post = () => fetch(`${base}/__test/${path}`, { method: 'POST', body: text });
  // A kept-alive connection the stand-in closed while the rows were being made fails the first write.
  const answer = await post().catch(post);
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
  fake = installFakeHost({ platform: 'linux' });
  const session = await (await door('sessions', { email: 'bench@example.com' })).json();
  await (await loadSupabaseClient())!.auth.setSession(session);
  userId = session.user.id;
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
  await door('tables/synced_items', rows);
}, 120_000);

afterAll(async () => {
  backend.kill('SIGTERM');
  for (const run of runs) {
    console.log(
      `${run.what}: ${run.totalMs.toFixed(0)} ms in all (${run.cpuMs.toFixed(0)} ms of CPU), page busy at most ${run.longestBusyMs.toFixed(0)} ms at once (${run.busyMs.toFixed(0)} ms in all), history record written ${run.writes} time(s) (${run.writtenMB.toFixed(1)} MB), ${run.entries} entries${run.note ? `, ${run.note}` : ''}`,
    );
  }
});

/** Where a measured run starts: the clock and the CPU time of this process (the stand-in runs apart). */
function start(): { at: number; cpu: NodeJS.CpuUsage } {
  return { at: performance.now(), cpu: process.cpuUsage() };
}

/** Waits, up to a minute, until the history record has been written `writes` times. */
async function written(counts: { writes: number }, writes: number): Promise<void> {
  const deadline = Date.now() + 60_000;
  while (counts.writes < writes && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 5));
}

/** One measured run, from its start and the busy monitor's figures. */
function recordRun(
  what: string,
  started: { at: number; cpu: NodeJS.CpuUsage },
  busy: { longest: number; total: number },
  counts: { writes: number; written: number },
  entries: number,
  note?: string,
): void {
  const cpu = process.cpuUsage(started.cpu);
  runs.push({ what, totalMs: performance.now() - started.at, cpuMs: (cpu.user + cpu.system) / 1000, longestBusyMs: busy.longest, busyMs: busy.total, writes: counts.writes, writtenMB: counts.written / 1e6, entries, note });
}

function textRow(id: string, i: number): Record<string, string> {
  const record = { id, timestamp: i, content: `synced text number ${i} from another device`, contentType: 'text', pinned: true, obscured: false, metadata: {} };
  return { id, user_id: userId, device_id: 'other', type: 'pinned-clip', content: JSON.stringify(record) };
}

/** A history and prompts store with counted history writes, and a sync manager over them. */
async function fixture() {
  const counts = { writes: 0, written: 0 };
  // As the host storage takes them: a large record in the pieces the store made in slices.
  const storage: RecordStorage = {
    getItem: async () => null,
    setItem: async (key, value) => {
      if (key !== 'session-clipboard-store') return;
      counts.writes += 1;
      counts.written += value.length;
    },
    // What the page does for the host: each piece made into UTF-8 and sent, a call each.
    setItemPieces: async (key, pieces) => {
      if (key !== 'session-clipboard-store') return;
      const encoder = new TextEncoder();
      let bytes = 0;
      for (const piece of pieces) {
        for (let at = 0; at < piece.length; at += MAX_SENT_PIECE_UTF16_UNITS) {
          bytes += encoder.encode(piece.slice(at, at + MAX_SENT_PIECE_UTF16_UNITS)).length;
          await new Promise((resolve) => setTimeout(resolve, 0));
        }
      }
      counts.writes += 1;
      counts.written += bytes;
    },
    removeItem: async () => undefined,
  };
  const clipboard = createSessionClipboardStore({
    storage,
    settings: { getMaxHistoryLength: () => 100, getAutoHideSensitiveData: () => true },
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
  const view = document.createElement('div');
  document.body.replaceChildren(view);
  if (DRAW_VIEW) {
    clipboard.subscribe((state) => renderClipboardView(view, state.getSortedEntries(), state));
  }
  return { counts, clipboard, manager, view };
}

describe('initial merge into an empty history', () => {
  bench(
    `turning sync on with ${TEXT_ROWS} text + ${IMAGE_ROWS} image rows`,
    async () => {
      const { counts, clipboard, manager } = await fixture();
      const monitor = busyMonitor();
      const started = start();
      await manager.enableSync();
      await written(counts, 1);
      recordRun(`merge of ${TEXT_ROWS} text + ${IMAGE_ROWS} image rows`, started, monitor.stop(), counts, clipboard.getState().entries.length);
      await manager.disableSync();
    },
    { iterations: 3, warmupIterations: 0, time: 0 },
  );
});

describe('a large account and a flood', () => {
  bench(
    `turning sync on with ${LARGE_ROWS} text rows, then a flood of ${FLOOD_ROWS} rows over the feed`,
    async () => {
      const seeded: Record<string, string>[] = [];
      for (let i = 0; i < LARGE_ROWS; i += 1) seeded.push(textRow(`10000000-0000-4000-8000-${String(i).padStart(12, '0')}`, i));
      await door('tables/synced_items', seeded);
      seeded.length = 0;

      const { counts, clipboard, manager, view } = await fixture();
      const subscribedBefore = subscriptions();
      let monitor = busyMonitor();
      let started = start();
      // A copy made while the merge runs goes into the history at once.
      let copyLatencyMs = -1;
      const copy = setTimeout(() => {
        const asked = performance.now();
        const entry = clipboard.getState().addEntry('copied during the merge', 'text');
        // Drawn: the view's list holds it, at the top of the history below the pinned entries.
        const drawn = !DRAW_VIEW || view.querySelector('[data-section="history"]') !== null;
        if (entry && clipboard.getState().getEntryById(entry.id) && drawn) copyLatencyMs = performance.now() - asked;
      }, 200);
      await manager.enableSync();
      // The merge ends with the history written once.
      await written(counts, 1);
      clearTimeout(copy);
      const mergeBusy = monitor.stop();
      recordRun(
        `merge of ${LARGE_ROWS} text rows`,
        started,
        mergeBusy,
        counts,
        clipboard.getState().entries.length,
        `${copyLatencyMs >= 0 ? `a copy during the merge was in the history${DRAW_VIEW ? ' and drawn' : ''} after ${copyLatencyMs.toFixed(1)} ms` : 'the copy during the merge was not taken'}`,
      );

      // The feed: rows pushed as fast as the stand-in can, each published to the running channel.
      while (subscriptions() <= subscribedBefore) await new Promise((resolve) => setTimeout(resolve, 10));
      counts.writes = 0;
      counts.written = 0;
      const before = clipboard.getState().entries.length;
      // A run after the first finds the flood's rows held already: nothing to write then.
      const alreadyHeld = clipboard.getState().getEntryById(`20000000-0000-4000-8000-${String(0).padStart(12, '0')}`) !== undefined;
      const flood: Record<string, string>[] = [];
      for (let i = 0; i < FLOOD_ROWS; i += 1) flood.push(textRow(`20000000-0000-4000-8000-${String(i).padStart(12, '0')}`, i));
      monitor = busyMonitor();
      started = start();
      await door('tables/synced_items', flood);
      const last = flood.at(-1)!.id;
      const deadline = Date.now() + 120_000;
      while (!clipboard.getState().getEntryById(last) && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 5));
      const arrivedMs = performance.now() - started.at;
      // The burst ends with the history written.
      if (counts.writes === 0 && !alreadyHeld) await written(counts, 1);
      const busy = monitor.stop();
      const arrived = flood.filter((row) => clipboard.getState().getEntryById(row.id)).length;
      recordRun(`flood of ${FLOOD_ROWS} rows over the feed onto ${before} entries`, started, busy, counts, clipboard.getState().entries.length, `${arrived} of ${FLOOD_ROWS} rows in the history after ${arrivedMs.toFixed(0)} ms`);
      await manager.disableSync();
    },
    { iterations: 1, warmupIterations: 0, time: 0 },
  );
});
