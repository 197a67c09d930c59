#!/usr/bin/env node
// Fails when a host file includes a header of a room its own room does not stand on. The rooms and
// their order are the table in tools/host-floors.json, from the ground up: a room is a folder, and it
// may include the rooms it names under "on", the rooms those stand on, and itself; anything else runs
// up or sideways. The table is itself checked: a room stands only on rooms listed before it, and every
// folder that holds sources is a room or is outside the rule. No include climbs by a relative path
// ("../"): a room is reached by its name, so that moving a file never leaves a path that still works.
//   check-host-floors.mjs [ROOT]   (the repository by default; the table is ROOT/tools/host-floors.json)
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, normalize, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..');
const table = JSON.parse(readFileSync(join(root, 'tools', 'host-floors.json'), 'utf8'));
const posix = (path) => path.split(sep).join('/');
const faults = [];

// The rooms, each with every room it may reach (its own "on", and theirs, below it).
const reach = new Map();
for (const { room, on = [] } of table.rooms) {
  const allowed = new Set([room]);
  for (const below of on) {
    if (!reach.has(below)) faults.push(`tools/host-floors.json: ${room} stands on ${below}, which is not a room below it`);
    for (const name of reach.get(below) ?? []) allowed.add(name);
  }
  if (reach.has(room)) faults.push(`tools/host-floors.json: ${room} is listed twice`);
  reach.set(room, allowed);
}
const outside = (folder) => (table.outside ?? []).some((out) => folder === out || folder.startsWith(`${out}/`));

const host = join(root, 'host');
const files = readdirSync(host, { recursive: true, withFileTypes: true })
  .filter((entry) => entry.isFile() && /\.(h|cpp|c)$/.test(entry.name))
  .map((entry) => join(entry.parentPath ?? entry.path, entry.name))
  .sort();
const headers = new Set(files.filter((file) => file.endsWith('.h')).map((file) => normalize(file)));
// Where a quoted include is looked for after the includer's own folder, as the build's include paths.
const searched = [join(host, 'shell'), join(host, 'src'), host];
const roomOf = (file) => posix(relative(root, dirname(file)));

const unplaced = new Set();
for (const file of files) {
  const from = roomOf(file);
  if (outside(from)) continue;
  if (!reach.has(from)) {
    unplaced.add(from);
    continue;
  }
  const lines = readFileSync(file, 'utf8').split('\n');
  lines.forEach((text, at) => {
    const name = text.match(/^\s*#\s*include\s*"([^"]+)"/)?.[1];
    if (!name) return;
    const where = `${posix(relative(root, file))}:${at + 1}: #include "${name}"`;
    if (name.split('/').includes('..')) {
      faults.push(`${where} climbs by a relative path: name the room`);
      return;
    }
    // Headers the build generates, and those of libraries, are no room's.
    const target = [dirname(file), ...searched].map((base) => normalize(join(base, name))).find((p) => headers.has(p));
    if (!target) return;
    const to = roomOf(target);
    if (reach.get(from).has(to)) return;
    const order = [...reach.keys()];
    const way = !reach.has(to) ? 'out of the table' : order.indexOf(to) > order.indexOf(from) ? 'up' : 'sideways';
    faults.push(`${where} runs ${way} from ${from} to ${to}`);
  });
}
for (const folder of [...unplaced].sort()) faults.push(`${folder} holds sources but is no room of tools/host-floors.json`);

for (const fault of faults) console.log(fault);
if (faults.length > 0) {
  console.error('A room includes only the rooms it stands on (tools/host-floors.json): move the shared part down.');
  process.exit(1);
}
