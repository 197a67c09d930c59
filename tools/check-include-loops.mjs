#!/usr/bin/env node
// Fails when the host's files include each other in a loop. A header and the source of the same name
// are one unit; a unit depends on every unit whose header it includes. A loop (a includes b, b
// includes a, or longer) means neither can be read, tested or moved without the other: the shared
// part belongs in a unit of its own below both.
//   check-include-loops.mjs [ROOT]   (the repository by default)
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, normalize, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..');
const host = join(root, 'host');
const files = readdirSync(host, { recursive: true, withFileTypes: true })
  .filter((entry) => entry.isFile() && /\.(h|cpp|c)$/.test(entry.name))
  .map((entry) => join(entry.parentPath ?? entry.path, entry.name));
const headers = new Set(files.filter((file) => file.endsWith('.h')).map((file) => normalize(file)));
// Where a quoted include is looked for after the includer's own folder, as the build's include paths.
const searched = [join(host, 'shell'), join(host, 'src'), host];
const unitOf = (file) => relative(root, file).replace(/\.(h|cpp|c)$/, '');

const graph = new Map();
for (const file of files) {
  for (const [, name] of readFileSync(file, 'utf8').matchAll(/^\s*#\s*include\s*"([^"]+)"/gm)) {
    const target = [dirname(file), ...searched].map((base) => normalize(join(base, name))).find((p) => headers.has(p));
    if (!target || unitOf(target) === unitOf(file)) continue;
    if (!graph.has(unitOf(file))) graph.set(unitOf(file), new Set());
    graph.get(unitOf(file)).add(unitOf(target));
  }
}

// Tarjan's strongly connected components: each one of more than one unit is a loop.
const index = new Map();
const low = new Map();
const stack = [];
const onStack = new Set();
const loops = [];
const visit = (node) => {
  index.set(node, index.size);
  low.set(node, index.get(node));
  stack.push(node);
  onStack.add(node);
  for (const next of [...(graph.get(node) ?? [])].sort()) {
    if (!index.has(next)) {
      visit(next);
      low.set(node, Math.min(low.get(node), low.get(next)));
    } else if (onStack.has(next)) {
      low.set(node, Math.min(low.get(node), index.get(next)));
    }
  }
  if (low.get(node) !== index.get(node)) return;
  const component = [];
  let member;
  do {
    member = stack.pop();
    onStack.delete(member);
    component.push(member);
  } while (member !== node);
  if (component.length > 1) loops.push(component.sort());
};
for (const node of [...graph.keys()].sort()) if (!index.has(node)) visit(node);

const lines = loops.map((loop) => `include loop: ${loop.join(' <-> ')}`).sort();
for (const line of lines) console.log(line);
if (lines.length > 0) {
  console.error("Each loop's shared part belongs in a unit of its own that both include.");
  process.exit(1);
}
