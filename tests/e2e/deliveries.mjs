// Synthetic input sent once: a key or a click through the X server is sent again only when the server
// is known not to have delivered it to the program, never when the program got it and is only slow
// to act (then a second one would act twice). What the server delivers is recorded by deliveries.py.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { track, waitFor, x } from './harness.mjs';

const script = join(dirname(new URL(import.meta.url).pathname), 'deliveries.py');
const recorders = new WeakMap();

// The recorder of the display's key and button deliveries, started on first use; it ends with the
// display's server.
function recorderOf(display) {
  let recorder = recorders.get(display);
  if (recorder?.child.exitCode === null) return recorder;
  const child = track(spawn('python3', [script], {
    env: { ...process.env, DISPLAY: display.display },
    stdio: ['pipe', 'pipe', 'pipe'],
  }));
  // It ends with an Xlib error when the display goes: its errors are told only when it never started.
  let errors = '';
  child.stderr.on('data', (d) => (errors += d));
  const records = [];
  let partial = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    const lines = (partial + chunk).split('\n');
    partial = lines.pop();
    for (const line of lines) records.push(JSON.parse(line));
  });
  // It must not keep a test file's process alive once the display is gone.
  child.unref();
  for (const stream of [child.stdin, child.stdout, child.stderr]) stream.unref?.();
  let syncs = 0;
  recorder = {
    child,
    records,
    ready: waitFor(() => records.find((r) => r.ready), {
      timeoutMs: 60000, what: "the recorder of the X server's deliveries", explain: () => errors,
    }),
    // Answers the number of records once every delivery the server made before the call is among them.
    async sync() {
      const n = ++syncs;
      child.stdin.write('\n');
      await waitFor(() => records.some((r) => r.sync === n), { timeoutMs: 60000, what: "the recorder's sync" });
      return records.length;
    },
  };
  recorders.set(display, recorder);
  return recorder;
}

// The resource-id bases of the clients that own the program's windows: the program's X connection.
function programClients(display, mask) {
  let ids = [];
  try {
    // The search ignores case: the plain tray's icon window "quillbox" is the program's too.
    ids = x(display, 'xdotool', ['search', '--name', '^Quillbox$']).trim().split('\n').filter(Boolean);
  } catch {
    // none yet
  }
  return new Set(ids.map((id) => Number(id) & ~mask));
}

/** The records of presses the X server delivered to the program so far that `delivered(record)` tells. */
export async function deliveredToProgram(display, delivered) {
  const recorder = recorderOf(display);
  const { mask } = await recorder.ready;
  const records = recorder.records.slice(0, await recorder.sync());
  const program = programClients(display, mask);
  return records.filter((r) => delivered(r) && program.has(r.client));
}

/**
 * Sends an input event (`send()`) until `effect()` holds, and answers its value. After a first wait
 * without the effect it looks at what the X server delivered: an event that reached the program is
 * waited for to act (`timeoutMs` in all); one the server gave to nobody or to another client is sent
 * again, three times at most. `delivered(record)` tells a record of the event (see deliveries.py).
 */
export async function sendOnce(display, { send, delivered, effect, what, explain, timeoutMs = 30000, firstWaitMs = 3000 }) {
  const recorder = recorderOf(display);
  const { mask } = await recorder.ready;
  const started = Date.now();
  const lost = [];
  for (let attempt = 1; ; attempt++) {
    const from = await recorder.sync();
    send();
    try {
      return await waitFor(effect, { timeoutMs: firstWaitMs, what });
    } catch {
      // not yet: was it delivered?
    }
    const records = recorder.records.slice(from, await recorder.sync());
    const program = programClients(display, mask);
    const reached = records.some((r) => delivered(r) && program.has(r.client));
    if (!reached) lost.push(JSON.stringify(records.filter(delivered)));
    if (reached || attempt === 3) {
      const story = () =>
        `${reached ? `the X server delivered send ${attempt} to the program` : 'the X server delivered none to the program'}` +
        `${lost.length ? `; deliveries of the sends it did not: ${lost.join(' ')}` : ''}${explain ? `\n${explain()}` : ''}`;
      return waitFor(effect, { timeoutMs: Math.max(timeoutMs - (Date.now() - started), firstWaitMs), what, explain: story });
    }
  }
}
