// Runs inside a terminal for the end-to-end tests: it turns on bracketed paste, takes the terminal's
// input raw and appends every byte to the file named by its argument, so a test sees exactly what a
// paste typed. `<file>.ready` appears once it reads.
import { appendFileSync, writeFileSync } from 'node:fs';

const [out] = process.argv.slice(2);
writeFileSync(out, '');
process.stdin.setRawMode(true);
process.stdout.write('\x1b[?2004h');
process.stdin.on('data', (bytes) => appendFileSync(out, bytes));
writeFileSync(`${out}.ready`, '');
