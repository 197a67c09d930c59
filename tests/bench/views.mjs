// Benchmark of the search and the view switch in Chromium: the built page with the fake host, 10,000
// history entries (a word to 2 KB, some multi-line) and 20 pinned. Each figure is the time from the
// debounce timer's firing (search) or the click (view switch) to the result drawn and laid out, forced
// by a layout read right after the render. Run: node tests/bench/views.mjs [runs]
import { startFakeHostPage } from '../browser/views-support.mjs';
import { summary, timeDebouncedRenders } from './support.mjs';

const RUNS = Number(process.argv[2] ?? 20);
const HISTORY = Number(process.env.BENCH_HISTORY ?? 10000);
const PINNED = 20;
const MARKED = 20; // entries that carry the word the "word" search looks for
const WORD = 'quokka';
const WORDS = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore'.split(' ');

// Deterministic texts: lengths spread from one word to 2 KB, every seventh multi-line.
function historyText(i) {
  const length = i % 10 === 0 ? 2048 : 5 + ((i * 7919) % 400);
  let text = '';
  let w = i;
  while (text.length < length) text += `${WORDS[w++ % WORDS.length]}${w % 9 === 0 && i % 7 === 0 ? '\n' : ' '}`;
  text = `${text.slice(0, length).trim()} #${i}`;
  return i % Math.floor(HISTORY / MARKED) === 3 ? `${text} ${WORD}` : text;
}

const shell = await startFakeHostPage();
try {
  const pinned = Array.from({ length: PINNED }, (_, i) => ({
    id: `pinned-${i}`, timestamp: 1000 + i, content: `pinned ${historyText(HISTORY + i)}`,
    contentType: 'text', pinned: true, obscured: false, metadata: {},
  }));
  const seed = {
    'settings-store': JSON.stringify({ state: { maxHistoryLength: HISTORY }, version: 1 }),
    'session-clipboard-store': JSON.stringify({ state: { entries: pinned }, version: 0 }),
  };
  const page = await shell.open({
    seed,
    prepare: async (tab) => {
      await tab.setViewportSize({ width: 800, height: 600 });
      await tab.addInitScript(timeDebouncedRenders);
    },
  });

  // The history comes in as copies do, while another view is shown so that it is not drawn each time.
  await page.click('#titlebar-prompts');
  const texts = Array.from({ length: HISTORY }, (_, i) => historyText(i));
  const started = Date.now();
  await page.evaluate(async (all) => {
    const logs = window.__fake.logs;
    let scanned = 0;
    let added = 0;
    const count = () => {
      for (; scanned < logs.length; scanned++) {
        if (logs[scanned].message.startsWith('[CLIPBOARD_EVENTS] Added clipboard entry')) added++;
      }
      return added;
    };
    for (const text of all) {
      const before = count();
      window.__fake.clipboard.text = text;
      window.__fake.emit('clipboard-changed');
      while (count() === before) await new Promise((done) => setTimeout(done, 0));
    }
  }, texts);
  console.log(`history of ${HISTORY} entries copied in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  await page.click('#titlebar-clipboard');
  const drawn = await page.evaluate(() => document.querySelectorAll('.clipboard-entry').length);
  console.log(`clipboard view draws ${drawn} entry elements`);

  // Search: each query set as typing does; the render runs when the debounce fires.
  const search = async (query) => {
    const count = await page.evaluate(() => window.__searchTimes.length);
    await page.evaluate((text) => {
      const box = document.getElementById('search-input');
      box.value = text;
      box.dispatchEvent(new Event('input', { bubbles: true }));
    }, query);
    await page.waitForFunction((n) => window.__searchTimes.length > n, count);
    await page.waitForTimeout(50);
    return page.evaluate(() => window.__searchTimes.at(-1));
  };
  const results = () => page.evaluate(() => document.querySelector('[data-search-results]')?.getAttribute('data-search-results'));
  const times = { letter: [], word: [], none: [], empty: [] };
  const matches = {};
  for (let run = 0; run < RUNS; run++) {
    times.letter.push(await search('e'));
    matches.letter = await results();
    times.empty.push(await search(''));
    times.word.push(await search(WORD));
    matches.word = await results();
    await search('');
    times.none.push(await search('zzqxj'));
    matches.none = await results();
    await search('');
  }
  console.log(`search, one letter (${matches.letter} match): ${summary(times.letter)}`);
  console.log(`search, a word (${matches.word} match): ${summary(times.word)}`);
  console.log(`search, no match (${matches.none}): ${summary(times.none)}`);
  console.log(`search, emptying the query: ${summary(times.empty)}`);
  const script = await page.evaluate(() => window.__searchScript);
  console.log(`  of which script (the rest is layout): ${summary(script)}`);

  // View switch: from the click to the new view drawn and laid out.
  const switchTo = (view) =>
    page.evaluate(async (target) => {
      const start = performance.now();
      document.getElementById(`titlebar-${target}`).click();
      const script = performance.now() - start;
      document.getElementById('app').getBoundingClientRect();
      void document.body.offsetHeight;
      const total = performance.now() - start;
      await new Promise((done) => setTimeout(done, 30));
      return { total, script };
    }, view);
  const switches = { toPrompts: [], toClipboard: [], emojiToClipboard: [] };
  for (let run = 0; run < RUNS; run++) {
    switches.toPrompts.push(await switchTo('prompts'));
    switches.toClipboard.push(await switchTo('clipboard'));
    await switchTo('emoji');
    await page.waitForTimeout(100);
    switches.emojiToClipboard.push(await switchTo('clipboard'));
  }
  const line = (runs) => `${summary(runs.map((r) => r.total))}; script ${summary(runs.map((r) => r.script))}`;
  console.log(`view switch, clipboard to prompts: ${line(switches.toPrompts)}`);
  console.log(`view switch, prompts to clipboard: ${line(switches.toClipboard)}`);
  console.log(`view switch, emoji to clipboard: ${line(switches.emojiToClipboard)}`);
} finally {
  await shell.close();
}
