// On demand: how long a pick takes to reach CLIPBOARD while the capture of a 3840x2160 image is still
// converting, beside CPU burners. Per round another program copies a new photo-like image (xclip);
// as soon as the page has the image's pixels (its conversion begins), an older text entry is clicked
// in the shown window, and the time until another program reads the entry from CLIPBOARD is measured. The image's entry then goes
// below the pick, which the clipboard holds.
//
//   dbus-run-session -- node tests/bench/pick-during-capture.mjs   (ROUNDS=10, BENCH_BURNERS=8,
//                                                                  QUILLBOX_BINARY=build/quillbox)
import { spawn, spawnSync } from 'node:child_process';
import { launch, makeHome, startDisplay, track, waitFor } from '../e2e/harness.mjs';
import { click, copyToClipboard } from '../e2e/support.mjs';
import { loadNow, median, uhdImage } from './floor.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 10);
const BURNERS = Number(process.env.BENCH_BURNERS ?? 8);
const PICKED = 'the entry picked';

const display = await startDisplay({ windowManager: false });
const home = makeHome();
const burners = [];
const program = await launch({ display, home });
const page = program.session;
const readClipboard = () =>
  spawnSync('xclip', ['-selection', 'clipboard', '-o'], { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8', timeout: 5000 }).stdout;
try {
  await waitFor(() => program.log().includes('[APP_INIT] Application initialization complete'), { timeoutMs: 60000, what: 'the start-up' });
  await page.invoke('set_polling_interval', { intervalMs: 200 });
  copyToClipboard(display, PICKED);
  const entryId = () => page.execute(
    'return [...document.querySelectorAll(".clipboard-entry")].find((el) => el.querySelector("p")?.textContent === arguments[0])?.id ?? null;',
    [PICKED],
  );
  const id = await waitFor(entryId, { what: 'the entry to pick', timeoutMs: 30000 });
  const images = Array.from({ length: ROUNDS }, (_, i) => uhdImage(i));
  for (let i = 0; i < BURNERS; i++) burners.push(track(spawn('sh', ['-c', 'exec yes > /dev/null'])));
  // The one-minute load catches up with the burners first.
  await waitFor(() => Number(loadNow().split(' ')[0]) >= BURNERS * 0.9, { what: 'the load', timeoutMs: 120000, intervalMs: 1000 }).catch(() => {});
  const loadBefore = loadNow();
  const times = [];
  for (let round = 0; round < ROUNDS; round++) {
    const marks = () => (program.log().match(/readClipboardImage: image returned/g) ?? []).length;
    const before = marks();
    copyToClipboard(display, images[round], ['-t', 'image/png']);
    await waitFor(() => marks() > before, { what: 'the image read', timeoutMs: 60000, intervalMs: 20 });
    await page.invoke('show_app');
    const at = Date.now();
    await click(page, `#${id} p`);
    await waitFor(() => readClipboard() === PICKED, { what: 'the pick on CLIPBOARD', timeoutMs: 60000, intervalMs: 10 });
    times.push(Date.now() - at);
    // The next round's copy comes after this capture has ended.
    await waitFor(() => /The clipboard was written while it was read|Added clipboard entry: [0-9a-f-]+ \(image\)/.test(program.log().slice(-20000)), {
      what: 'the capture to end', timeoutMs: 120000,
    }).catch(() => {});
  }
  console.log(`${ROUNDS} picks during a 3840x2160 capture beside ${BURNERS} CPU burners (load ${loadBefore} before, ${loadNow()} after):`);
  console.log(`  to CLIPBOARD: median ${median(times)} ms, max ${Math.max(...times)} ms (${times.join(', ')})`);
  const added = (program.log().match(/Added clipboard entry: [0-9a-f-]+ \(image\)/g) ?? []).length;
  console.log(`  image entries added after a pick during their conversion: ${added}`);
} finally {
  for (const burner of burners) burner.kill('SIGTERM');
  await program.stop();
  await display.stop();
  home.remove();
}
process.exit(0);
