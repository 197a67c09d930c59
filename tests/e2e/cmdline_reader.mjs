// Run as another user: reads the command line of every new process, as fast as it can and as any
// local user can, until its standard input closes (or a minute has passed). It prints "reading" and
// a newline after its first pass, "pass" and a newline for each line it reads once a whole pass has
// begun and ended after it, and at the end what it saw of the program's starts as JSON: the
// pids whose command line held the link, those whose command line held the secret, those whose first
// argument was `marker` (the program's path, say) and, of them, those that held the secret, and the
// pids seen with the secret after a sight without it.
import { readdirSync, readFileSync } from 'node:fs';

const [link, secret, marker] = process.argv.slice(2);
const OLD_AFTER_MS = 3000;
const LONGEST_MS = 60000;
const firstSeen = new Map();
const withLink = new Set();
const withSecret = new Set();
const withMarker = new Set();
const markerWithSecret = new Set();
const withoutThenWith = new Set();
const withoutSecret = new Set();
// For each start seen with the secret: how long, in ms, from first sight of the process to its last sight with it.
const secretSpans = new Map();
let passes = 0;
// Its own command line holds the secret it looks for.
const self = String(process.pid);
let open = true;
let asked = 0;
let answered = 0;
process.stdin.on('data', (d) => (asked += d.toString('latin1').split('\n').length - 1));
process.stdin.on('end', () => (open = false));

function pass() {
  const now = Date.now();
  for (const name of readdirSync('/proc')) {
    if (name.charCodeAt(0) > 57 || name === self) continue;
    const seen = firstSeen.get(name);
    if (seen === undefined) firstSeen.set(name, now);
    else if (now - seen > OLD_AFTER_MS) continue;
    let text;
    try {
      text = readFileSync(`/proc/${name}/cmdline`, 'latin1');
    } catch {
      continue;
    }
    const asMarker = marker && text.startsWith(`${marker}\0`);
    if (asMarker) withMarker.add(Number(name));
    if (asMarker && text.includes(secret)) markerWithSecret.add(Number(name));
    if (!text.includes(link)) continue;
    if (!text.includes(secret)) withoutSecret.add(name);
    else if (withoutSecret.has(name)) withoutThenWith.add(Number(name));
    withLink.add(Number(name));
    if (text.includes(secret)) {
      withSecret.add(Number(name));
      secretSpans.set(name, now - firstSeen.get(name));
    }
  }
  passes += 1;
}

const started = Date.now();
pass();
process.stdout.write('reading\n');
// A few passes, then a turn of the event loop to notice the end of the input.
(function loop() {
  for (let i = 0; i < 20; i += 1) {
    const waiting = asked;
    pass();
    if (waiting > answered) process.stdout.write('pass\n'.repeat(waiting - answered));
    answered = Math.max(answered, waiting);
  }
  if (open && Date.now() - started < LONGEST_MS) setImmediate(loop);
  else {
    process.stdout.write(JSON.stringify({ passes, withLink: [...withLink], withSecret: [...withSecret], withMarker: [...withMarker], markerWithSecret: [...markerWithSecret], withoutThenWith: [...withoutThenWith], secretSpans: Object.fromEntries(secretSpans), uid: process.getuid() }));
  }
})();
