// Choosing an image entry whose thumbnail this host did not make (synced from another device, or
// stored by an earlier build): the host reads back the image it was given and makes a thumbnail of
// its own, yet the capture knows the page's own write, adds nothing, and one entry is current.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { runningProgram, waitFor } from './harness.mjs';
import { click, encodePng, seedStoreFile } from './support.mjs';

// An RGB PNG data URL whose pixels follow the seed.
function pngDataUrl(width, height, seed) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let i = 0; i < width * 3; i++) row[1 + i] = (i * 37 + y * 11 + seed * 101) & 0xff;
    rows.push(row);
  }
  return `data:image/png;base64,${encodePng(width, height, Buffer.concat(rows), 2).toString('base64')}`;
}

// Two images under one thumbnail made elsewhere (a small one, where this host makes 150 px high).
const FOREIGN_THUMBNAIL = pngDataUrl(3, 2, 9);
const entryOf = (n, original) => ({
  id: `00000000-0000-4000-8000-00000000000${n}`,
  timestamp: 1_700_000_000_000 - n,
  content: FOREIGN_THUMBNAIL,
  contentType: 'image',
  pinned: true,
  obscured: false,
  metadata: { imageWidth: 40, imageHeight: 20, mimeType: 'image/png', isThumbnail: true, originalImageData: original, isSynced: true },
});
const A = entryOf(1, pngDataUrl(40, 20, 1));
const B = entryOf(2, pngDataUrl(40, 20, 2));

describe('choosing an image entry with a thumbnail made elsewhere', () => {
  const run = runningProgram({
    windowManager: false,
    prepare: (home) => {
      seedStoreFile(home, { 'session-clipboard-store': { state: { entries: [A, B] }, version: 0 } });
      return {};
    },
  });
  before(async () => {
    await waitFor(() => run.program.log().includes('[APP_INIT] Application initialization complete'), {
      timeoutMs: 20000,
      what: 'the page start-up',
    });
    await run.page.invoke('set_polling_interval', { intervalMs: 200 });
  });

  const imageEntries = () => run.page.execute('return [...document.querySelectorAll(".clipboard-entry.image-entry")].map((el) => el.id);');
  const currentEntries = () =>
    run.page.execute('return [...document.querySelectorAll(".clipboard-entry")].filter((el) => el.querySelector(".current-clipboard-indicator")).map((el) => el.id);');
  const unchanged = () => run.program.log().split('[CLIPBOARD] pollClipboardContent: Image content unchanged, returning null').length - 1;
  const addedImages = () => (run.program.log().match(/Added clipboard entry: [0-9a-f-]{36} \(image\)/g) ?? []).length;

  for (const chosen of [B, A]) {
    it(`adds nothing and marks only the chosen entry (${chosen.id.slice(-1)})`, async () => {
      await waitFor(async () => (await imageEntries()).length === 2, { what: 'the two stored image entries' });
      const seen = unchanged();
      await run.page.invoke('show_app');  // the first choice hid the window
      await click(run.page, `#entry-${chosen.id}`);
      await waitFor(() => unchanged() > seen, {
        timeoutMs: 15000,
        what: "the capture to recognise the page's own write",
        explain: () => run.program.log().split('\n').slice(-30).join('\n'),
      });
      assert.equal(addedImages(), 0);
      assert.equal((await imageEntries()).length, 2);
      assert.deepEqual(await currentEntries(), [`entry-${chosen.id}`]);
    });
  }
});
