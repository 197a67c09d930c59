// Benchmark of the emoji view in Chromium: the built page with the fake host. Figures:
// - first open: a fresh page, loaded and idle (BENCH_IDLE_MS, default 2500), from the click on the
//   title bar's emoji button to the view drawn and laid out (a layout read once its first button is
//   in the page: the view's code and data are loaded at its first open),
//   and until every one of the 1,870 buttons is in the page;
// - search: from the debounce timer's firing to the result drawn and laid out, for "a", "flag",
//   "joy", "polling" and emptying the query, each typed from the full view.
// Run: node tests/bench/emoji.mjs [runs]
import { startFakeHostPage } from '../browser/views-support.mjs';
import { summary, timeDebouncedRenders } from './support.mjs';

const RUNS = Number(process.argv[2] ?? 20);
const IDLE_MS = Number(process.env.BENCH_IDLE_MS ?? 2500);
const QUERIES = ['a', 'flag', 'joy', 'polling'];

const buttonCount = () => document.querySelectorAll('#emoji-picker-container .emoji-item').length;

const shell = await startFakeHostPage();

async function openPage() {
  const page = await shell.open({
    seed: {},
    prepare: async (tab) => {
      await tab.setViewportSize({ width: 800, height: 600 });
      await tab.addInitScript(timeDebouncedRenders);
    },
  });
  await page.waitForTimeout(IDLE_MS);
  return page;
}

try {
  const open = { drawn: [], settled: [] };
  for (let run = 0; run < RUNS; run++) {
    const page = await openPage();
    const [drawn, settled] = await page.evaluate(async () => {
      const count = () => document.querySelectorAll('#emoji-picker-container .emoji-item').length;
      const start = performance.now();
      document.getElementById('titlebar-emoji').click();
      // The view's code is loaded at its first open: the first button comes once it has run.
      while (count() === 0) await new Promise((done) => setTimeout(done, 0));
      document.getElementById('app').getBoundingClientRect();
      void document.body.offsetHeight;
      const drawnAt = performance.now() - start;
      while (count() < 1870) await new Promise((done) => requestAnimationFrame(done));
      return [drawnAt, performance.now() - start];
    });
    open.drawn.push(drawn);
    open.settled.push(settled);
    await page.close();
  }
  console.log(`first open, drawn and laid out: ${summary(open.drawn)}`);
  console.log(`first open, all 1,870 buttons in the page: ${summary(open.settled)}`);

  const page = await openPage();
  await page.click('#titlebar-emoji');
  await page.waitForFunction(() => document.querySelectorAll('#emoji-picker-container .emoji-item').length === 1870);

  const search = async (query) => {
    const before = await page.evaluate(() => window.__searchTimes.length);
    await page.evaluate((text) => {
      const box = document.getElementById('search-input');
      box.value = text;
      box.dispatchEvent(new Event('input', { bubbles: true }));
    }, query);
    await page.waitForFunction((n) => window.__searchTimes.length > n, before);
    const time = await page.evaluate(() => window.__searchTimes.at(-1));
    // The rest of the hits arrive in the following frames; the next search starts after them.
    await page.waitForTimeout(400);
    return time;
  };
  const times = Object.fromEntries([...QUERIES, ''].map((query) => [query, []]));
  const hits = {};
  for (let run = 0; run < RUNS; run++) {
    for (const query of QUERIES) {
      times[query].push(await search(query));
      hits[query] = await page.evaluate(buttonCount);
      times[''].push(await search(''));
    }
  }
  for (const query of QUERIES) console.log(`search "${query}" (${hits[query]} hits): ${summary(times[query])}`);
  console.log(`search emptied (1,870 buttons): ${summary(times[''])}`);
} finally {
  await shell.close();
}
