// Benchmark, run on demand (not a test): a flood of forged sign-in links from second starts
// (BENCH_LINKS, default 10,000; BENCH_PARALLEL at a time, default 16) against the running program
// with a sign-in pending. While it lasts, alt+v is pressed every 2 s and a text copied every 2 s:
// the time until the program hears the key (its log line) and until the window's state changes, and
// the time from a copy to its history entry. Then the log's growth, the links the page handled, the
// pending sign-in, and whether the user's own link signs in a moment later.
//
//   node tests/bench/link-flood.mjs        (QUILLBOX_BINARY=build/quillbox)
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startBackend } from '../standins/backend.mjs';
import { countLines, launch, makeHome, startDisplay, startPlain, visibleQuillbox, waitFor, x } from '../e2e/harness.mjs';
import { callbackLink, floodLinks } from '../e2e/link_flood.mjs';
import { copyToClipboard } from '../e2e/support.mjs';
import { summary } from './support.mjs';

const LINKS = Number(process.env.BENCH_LINKS ?? 10000);
const PARALLEL = Number(process.env.BENCH_PARALLEL ?? 16);
const STATE = '5e7c1a2b-9d40-4f6e-8a31-0c2d4e6f8a10';
const HEARD = '[SHORTCUT] ⚡ Global shortcut triggered: alt+v';
const load = () => readFileSync('/proc/loadavg', 'utf8').trim();

const backend = await startBackend();
const display = await startDisplay();
const home = makeHome();
mkdirSync(home.dataDir, { recursive: true });
writeFileSync(join(home.dataDir, 'auth.json'), JSON.stringify({ auth_state: STATE }));
writeFileSync(join(home.root, 'dialogs.json'), '{}');
const env = { QUILLBOX_SUPABASE_URL: backend.url, QUILLBOX_SUPABASE_ANON_KEY: backend.anonKey, QUILLBOX_DIALOG_SCRIPT: join(home.root, 'dialogs.json') };
const log = () => (existsSync(home.logFile) ? readFileSync(home.logFile, 'utf8') : '');
const program = await launch({ display, home, env });
try {
  await waitFor(() => log().includes('[DEEP_LINK] Deep link handler initialized'), { what: 'the page', timeoutMs: 60000 });
  console.log(`load before ${load()}`);
  const logBefore = log().length;
  const started = Date.now();
  const flood = floodLinks({ display, home, env, count: LINKS, parallel: PARALLEL });
  let ended = false;
  flood.done.then(() => (ended = true));
  const heard = [];
  const toggled = [];
  const copies = [];
  let missed = 0;
  for (let n = 0; !ended; n += 1) {
    const wasShown = visibleQuillbox(display) !== '';
    const before = countLines(log(), HEARD);
    const pressed = Date.now();
    x(display, 'xdotool', ['key', 'alt+v']);
    try {
      await waitFor(() => countLines(log(), HEARD) > before, { timeoutMs: 15000, intervalMs: 20, what: 'alt+v heard' });
      heard.push(Date.now() - pressed);
      await waitFor(() => (visibleQuillbox(display) !== '') !== wasShown, { timeoutMs: 15000, intervalMs: 20, what: 'the toggle' });
      toggled.push(Date.now() - pressed);
    } catch {
      missed += 1;
    }
    const text = `flood copy ${n} ${process.pid}`;
    const copied = Date.now();
    copyToClipboard(display, text);
    try {
      await waitFor(() => program.session.execute('return [...document.querySelectorAll(".clipboard-entry p")].some((p) => p.textContent === arguments[0]);', [text]), {
        timeoutMs: 30000,
        intervalMs: 50,
        what: 'the copy',
      });
      copies.push(Date.now() - copied);
    } catch {
      missed += 1;
    }
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
  const failures = await flood.done;
  console.log(`${LINKS} links in ${((Date.now() - started) / 1000).toFixed(1)} s, ${PARALLEL} at a time; refused plainly: ${flood.refused()}; starts that failed otherwise: ${failures.length}; load ${load()}`);
  if (heard.length) console.log(`alt+v heard after: ${summary(heard)}`);
  if (toggled.length) console.log(`alt+v toggled the window after: ${summary(toggled)}`);
  if (copies.length) console.log(`copy to history entry: ${summary(copies)}`);
  console.log(`missed (15 s for a key, 30 s for a copy): ${missed}`);
  await waitFor(() => log().includes('[SINGLE_INSTANCE] Refused '), { timeoutMs: 20000, what: 'the count of refused starts' }).catch(() => {});
  console.log(`log grew by ${((log().length - logBefore) / 1e6).toFixed(2)} MB; the page handled ${countLines(log(), '[DEEP_LINK] Handling auth callback')} links`);
  console.log(`pending sign-in in place: ${JSON.parse(readFileSync(join(home.dataDir, 'auth.json'), 'utf8')).auth_state === STATE}`);
  await waitFor(() => log().includes('[SINGLE_INSTANCE] The starts have calmed'), { timeoutMs: 30000, what: 'the flood to be over' }).catch(() => {});
  const session = backend.issueSession('ada@example.com');
  const own = startPlain({ display, home, env, args: [callbackLink(session, STATE)] });
  await own.exited;
  const signedIn = await waitFor(() => log().includes('[DEEP_LINK] Auth callback successful, user signed in'), { timeoutMs: 30000, what: 'the sign-in' }).then(() => true, () => false);
  console.log(`the user's own link afterwards signed in: ${signedIn}`);
} finally {
  await program.stop();
  await display.stop();
  home.remove();
  await backend.close();
}
