#!/usr/bin/env node
// Reads the names of the host's own commands from their one table (kHostCommands in
// host/src/commands.cpp) and serves them to the page's build and unit tests as
// `virtual:host-commands`, so that the fake host knows exactly the host's names. The table keeps one
// row per line, `{"name", body},`; anything else inside it fails here rather than drop a name.

import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { virtualModulePlugin } from './virtual-module.mjs';

export const HOST_COMMANDS_FILE = fileURLToPath(new URL('../host/src/commands.cpp', import.meta.url));
export const HOST_COMMANDS_MODULE = 'virtual:host-commands';

/** The command names of the table in the C++ source text, in the table's order. */
export function hostCommandNames(source) {
  const start = source.match(/^constexpr HostCommand kHostCommands\[\] = \{$/m);
  if (!start) throw new Error('host-commands: no `constexpr HostCommand kHostCommands[] = {` line');
  const names = [];
  for (const line of source.slice(start.index + start[0].length).split('\n')) {
    const text = line.trim();
    if (text === '};') {
      if (names.length === 0) throw new Error('host-commands: the table is empty');
      return names;
    }
    if (text === '' || text.startsWith('//')) continue;
    const row = text.match(/^\{"([a-z_]+)", [A-Za-z_:<>]+\},$/);
    if (!row) throw new Error(`host-commands: not a row of the table: ${text}`);
    if (names.includes(row[1])) throw new Error(`host-commands: ${row[1]} is in the table twice`);
    names.push(row[1]);
  }
  throw new Error('host-commands: the table does not end');
}

export function hostCommandsModuleSource(file = HOST_COMMANDS_FILE) {
  const names = hostCommandNames(fs.readFileSync(file, 'utf8'));
  return `export const hostCommandNames = ${JSON.stringify(names)};\n`;
}

/** Vite plugin serving `virtual:host-commands` (page build, dev server and unit tests alike). */
export function hostCommandsPlugin() {
  return virtualModulePlugin({
    name: 'quillbox-host-commands',
    id: HOST_COMMANDS_MODULE,
    watchFile: () => HOST_COMMANDS_FILE,
    source: () => hostCommandsModuleSource(),
  });
}
