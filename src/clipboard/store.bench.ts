// On demand: npx vitest bench src/clipboard
// Capturing unpinned entries while many full-size pinned images are kept.
import { bench, describe } from 'vitest';
import type { RecordStorage } from '../lib/host-storage';
import { imageDigest } from './content-identity';
import { createSessionClipboardStore } from './store';

const noStorage: RecordStorage = {
  getItem: async () => null,
  setItem: async () => undefined,
  removeItem: async () => undefined,
};

function fullImage(seed: number, length: number): string {
  return `data:image/png;base64,${String(seed).padStart(8, '0')}${'A'.repeat(length)}`;
}

describe('history with 50 pinned 2 MB images', async () => {
  const store = createSessionClipboardStore({
    storage: noStorage,
    settings: { getMaxHistoryLength: () => 100, getAutoHideSensitiveData: () => true },
  });
  await new Promise<void>((resolve) => store.persist.onFinishHydration(() => resolve()));
  for (let i = 0; i < 50; i += 1) {
    const original = fullImage(i, 2 * 1024 * 1024);
    const entry = store.getState().addEntry(`data:image/png;base64,thumb-${i}`, 'image', { originalImageData: original })!;
    store.getState().togglePin(entry.timestamp);
  }
  let n = 0;

  bench('add an unpinned text', () => {
    store.getState().addEntry(`copied text ${n++}`);
  });

  bench('add a new unpinned image', () => {
    const i = n++;
    store.getState().addEntry(`data:image/png;base64,new-${i}`, 'image', { originalImageData: fullImage(i, 1024) });
  });
});

describe('imageDigest', () => {
  const tenMegabytes = fullImage(1, 10 * 1024 * 1024);
  bench('10 MB data URL', () => {
    imageDigest(tenMegabytes);
  });
});
