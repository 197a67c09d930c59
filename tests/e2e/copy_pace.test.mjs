// Every copy kept: copies closer together than the polling interval each become an entry in the order
// made; a copy that offers a text beside an image the page cannot use gives the text; an image copied
// just before a pick stays in the history below the pick, which stays on the clipboard.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { runningProgram, waitFor } from './harness.mjs';
import { click, copyAsOwner, encodePng, entryIdWithText, readClipboard, sectionEntries, startSelectionOwner, uhdImage } from './support.mjs';

describe('copies faster than the polling interval', () => {
  const run = runningProgram({ windowManager: false });
  before(async () => {
    await waitFor(() => run.program.log().includes('[APP_INIT] Application initialization complete'), {
      timeoutMs: 30000,
      what: 'the page start-up',
      explain: () => run.program.log(),
    });
  });

  const history = () => sectionEntries(run.page, 'history');

  it('makes every copy of a burst an entry, in the order made, at the default interval', async () => {
    // Ten copies within about four seconds, so that two polls of the default 2000 ms would see two or
    // three of them. Each xclip owns the clipboard before the pause to the next begins.
    const copies = Array.from({ length: 10 }, (_, i) => `burst copy ${i}`);
    for (const text of copies) {
      await copyAsOwner(run.display, text).owning;
      await sleep(400);
    }
    const newestFirst = [...copies].reverse();
    await waitFor(async () => (await history()).filter((entry) => entry.text.startsWith('burst copy ')).length >= copies.length, {
      timeoutMs: 20000,
      what: 'an entry for every copy',
      explain: () => run.program.log().split('\n').filter((line) => line.includes('CLIPBOARD')).slice(-30).join('\n'),
    }).catch(() => {});
    const shown = (await history()).map((entry) => entry.text).filter((text) => text.startsWith('burst copy '));
    assert.deepEqual(shown, newestFirst);
  });

  // A spreadsheet's copy of many rows offers its cells as text beside a picture of them too tall for
  // the page (LibreOffice Calc: 233 x 10667 for 600 rows).
  it('captures the text beside an image whose side the page refuses', async () => {
    for (const [width, height] of [[233, 10667], [8001, 10]]) {
      const text = `cells as text beside ${width} x ${height}`;
      // White, opaque; each row led by its filter byte (none).
      const raw = Buffer.alloc((width * 4 + 1) * height, 0xff);
      for (let row = 0; row < height; row++) raw[row * (width * 4 + 1)] = 0;
      const image = join(run.home.root, `picture-${width}x${height}.png`);
      writeFileSync(image, encodePng(width, height, raw));
      const owner = await startSelectionOwner(run.display, run.home.root, Buffer.from(text), [
        '--target', 'UTF8_STRING', '--also', `image/png=${image}`,
      ]);
      try {
        await waitFor(async () => (await history()).some((entry) => entry.text === text), {
          timeoutMs: 20000,
          what: `the text entry beside ${width} x ${height}`,
          explain: () => run.program.log().split('\n').filter((line) => line.includes('CLIPBOARD')).slice(-20).join('\n'),
        });
        await waitFor(() => run.program.log().includes(`[CLIPBOARD] Skipping invalid image dimensions: ${width}x${height}`), {
          what: 'the warning for the image skipped',
          explain: () => run.program.log().split('\n').filter((line) => line.includes('CLIPBOARD')).slice(-20).join('\n'),
        });
      } finally {
        owner.stop();
      }
    }
  });

  it('keeps an image copied just before a pick, below the picked entry, with the pick on the clipboard', async () => {
    const picked = 'the entry picked while an image converts';
    await copyAsOwner(run.display, picked).owning;
    const id = await waitFor(() => entryIdWithText(run.page, picked), { what: 'the entry to pick', timeoutMs: 20000 });
    const marks = () => (run.program.log().match(/readClipboardImage: image returned/g) ?? []).length;
    const before = marks();
    await copyAsOwner(run.display, uhdImage(7), ['-t', 'image/png']).owning;
    // The page has the image and converts it (seconds for 3840x2160): the pick comes now.
    await waitFor(() => marks() > before, { what: 'the image read', timeoutMs: 30000, intervalMs: 20 });
    await run.page.invoke('show_app');
    await run.page.execute('document.querySelector(arguments[0]).scrollIntoView({ block: "center" });', [`#${id} p`]);
    await click(run.page, `#${id} p`);
    await waitFor(() => readClipboard(run.display).text === picked, { what: 'the pick on CLIPBOARD', timeoutMs: 20000 });

    await run.page.invoke('show_app');
    await waitFor(async () => (await history()).some((entry) => entry.image), {
      timeoutMs: 60000,
      what: 'the image entry',
      explain: () => run.program.log().split('\n').filter((line) => line.includes('CLIPBOARD')).slice(-30).join('\n'),
    });
    const [first, second] = await history();
    assert.equal(first.text, picked);
    assert.equal(second.image, true);
    assert.equal(readClipboard(run.display).text, picked);
  });
});
