#!/usr/bin/env node
// Resolves the program's capability against the permission catalogues and writes the resolved tables:
// as constant C++ data, so the command bridge's allow table is fixed when the program is built, and as
// the page's list of granted commands (`virtual:granted-commands`, served by grantedCommandsPlugin()
// to the page's build and unit tests), so the fake host refuses what the host refuses.
//
//   node tools/gen-permissions.mjs <permissions.json> <output.cpp>
//
// The data file holds the capability (windows, web views, context, granted permission identifiers) and,
// per catalogue, the entries its resolution reaches:
//   "commands":    each command gets the regular pair "allow-<cmd>" / "deny-<cmd>" (underscores as hyphens);
//   "permissions": further entries, or entries replacing a regular one: {"allow": [...], "deny": [...],
//                  "scope": {"allow": [ScopeEntry], "deny": [ScopeEntry]}};
//   "sets":        set identifier -> member identifiers;
//   "default":     the default set's members, or "all-allow" for every "allow-" permission of "commands".
// A member "x" names an entry of the same catalogue; "cat:x" one of catalogue "cat".
// The source defines `qb::permission_data::program` (host/shell/bridge/permission_data.h).

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { virtualModulePlugin } from './virtual-module.mjs';

export const PERMISSIONS_FILE = fileURLToPath(new URL('../host/config/permissions.json', import.meta.url));
export const GRANTED_COMMANDS_MODULE = 'virtual:granted-commands';

// Byte order, as the tables' ordered maps keep it.
const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

function fail(message) {
  throw new Error(`gen-permissions: ${message}`);
}

/** The capability resolved against the catalogues: what both outputs are written from. */
export function resolvePermissions(data) {
  const hyphenated = (command) => command.replaceAll('_', '-');

  // --- Catalogues, with the regular pairs spelt out.
  const catalogues = new Map();
  for (const [name, raw] of Object.entries(data.catalogues ?? {})) {
    const permissions = new Map();
    const add = (id, entry) => permissions.set(id, { id, allow: [], deny: [], ...entry });
    for (const command of raw.commands ?? []) {
      add(`allow-${hyphenated(command)}`, { allow: [command] });
      add(`deny-${hyphenated(command)}`, { deny: [command] });
    }
    for (const [id, entry] of Object.entries(raw.permissions ?? {})) {
      add(id, { allow: entry.allow ?? [], deny: entry.deny ?? [], scope: entry.scope });
    }
    let defaults = raw.default;
    if (defaults === 'all-allow') defaults = (raw.commands ?? []).map((c) => `allow-${hyphenated(c)}`);
    const sets = new Map(Object.entries(raw.sets ?? {}));
    for (const id of sets.keys()) if (permissions.has(id)) fail(`${name}: "${id}" is both a permission and a set`);
    catalogues.set(name, { name, permissions, sets, defaults: defaults ?? null });
  }

  // "core:window:allow-hide" -> ["core:window", "allow-hide"]; "allow-hide" inside "core:window" likewise.
  function split(reference, within) {
    const colon = reference.lastIndexOf(':');
    if (colon < 0) {
      if (within === null) fail(`"${reference}" names no catalogue`);
      return [within, reference];
    }
    return [reference.slice(0, colon), reference.slice(colon + 1)];
  }

  // Expands a reference into the permissions it stands for, in order.
  function resolve(reference, within, trail) {
    const [catalogueName, id] = split(reference, within);
    const catalogue = catalogues.get(catalogueName);
    if (!catalogue) fail(`"${reference}": unknown catalogue ${catalogueName}`);
    const key = `${catalogueName}:${id}`;
    if (trail.includes(key)) fail(`set cycle: ${[...trail, key].join(' -> ')}`);
    let members = null;
    if (id === 'default') {
      if (catalogue.defaults === null) fail(`${catalogueName} has no default set recorded`);
      members = catalogue.defaults;
    } else if (catalogue.sets.has(id)) {
      members = catalogue.sets.get(id);
    }
    if (members !== null) return members.flatMap((m) => resolve(m, catalogueName, [...trail, key]));
    const permission = catalogue.permissions.get(id);
    if (!permission) fail(`"${reference}": ${catalogueName} has no permission ${id}`);
    return [{ catalogue: catalogueName, permission }];
  }

  // Every recorded set must resolve, granted or not.
  for (const catalogue of catalogues.values()) {
    if (catalogue.defaults !== null) resolve('default', catalogue.name, []);
    for (const id of catalogue.sets.keys()) resolve(id, catalogue.name, []);
  }

  // --- The capability.
  const capability = data.capability ?? fail('no capability');
  const windows = capability.windows ?? [];
  const webviews = capability.webviews ?? [];
  const context = capability.context ?? { kind: 'local' };
  if (context.kind !== 'local' && context.kind !== 'remote') fail(`unknown context ${context.kind}`);
  if (windows.length === 0 && webviews.length === 0) fail('the capability names no window and no web view');

  const serviceOf = (catalogueName) => catalogueName.replace(/^core:/, '');
  const allowed = new Map();
  const denied = new Map();
  const commandScopes = [];
  const globalScopes = new Map();
  const pushGrant = (table, key, scopeId) => {
    if (!table.has(key)) table.set(key, []);
    table.get(key).push({ scopeId });
  };

  for (const reference of capability.permissions ?? []) {
    for (const { catalogue, permission } of resolve(reference, null, [])) {
      const service = serviceOf(catalogue);
      const hasScope = !!(permission.scope && ((permission.scope.allow ?? []).length || (permission.scope.deny ?? []).length));
      const hasCommands = permission.allow.length > 0 || permission.deny.length > 0;
      let scopeId = null;
      if (hasScope && hasCommands) {
        scopeId = commandScopes.length + 1;
        commandScopes.push({ id: scopeId, scope: permission.scope });
      } else if (hasScope) {
        if (!globalScopes.has(service)) globalScopes.set(service, { allow: [], deny: [] });
        globalScopes.get(service).allow.push(...(permission.scope.allow ?? []));
        globalScopes.get(service).deny.push(...(permission.scope.deny ?? []));
      }
      for (const command of permission.allow) pushGrant(allowed, `plugin:${service}|${command}`, scopeId);
      for (const command of permission.deny) pushGrant(denied, `plugin:${service}|${command}`, scopeId);
    }
  }
  return { catalogues, windows, webviews, context, allowed, denied, commandScopes, globalScopes };
}

// --- C++ output: named constant arrays (each distinct list once), then the tables over them.
export function permissionDataSource(data, inputName) {
  const r = resolvePermissions(data);
  const q = (text) => JSON.stringify(text); // a JSON string of ASCII text is a valid C++ literal
  for (const text of JSON.stringify(data).match(/[^\x20-\x7e]/g) ?? []) fail(`non-ASCII text in data: ${q(text)}`);

  const arrays = [];
  const named = new Map();
  // An array of `type` holding the initialisers `items`, by name; an empty one is an empty span.
  const array = (type, items) => {
    if (items.length === 0) return '{}';
    const body = items.length > 1 ? `\n    ${items.join(',\n    ')},\n` : items[0];
    const key = `${type}\n${body}`;
    if (!named.has(key)) {
      const name = `k${named.size}`;
      named.set(key, name);
      arrays.push(`constexpr ${type} ${name}[] = {${body}};`);
    }
    return named.get(key);
  };
  const names = (items) => array('std::string_view', (items ?? []).map(q));
  const entries = (items) =>
    array(
      'ScopeEntry',
      (items ?? []).map((e) => `{${array('Field', Object.entries(e).map(([k, v]) => `{${q(k)}, ${q(String(v))}}`))}}`),
    );
  const scope = (s) => `{${entries(s.allow)}, ${entries(s.deny)}}`;

  const catalogues = [...r.catalogues.keys()].sort(byteOrder).map((name) => {
    const c = r.catalogues.get(name);
    const permissions = [...c.permissions.keys()].sort(byteOrder).map((id) => {
      const p = c.permissions.get(id);
      const allowScope = p.scope?.allow ? `true, ${entries(p.scope.allow)}` : 'false, {}';
      const denyScope = p.scope?.deny ? `true, ${entries(p.scope.deny)}` : 'false, {}';
      return `{${q(id)}, ${names(p.allow)}, ${names(p.deny)}, ${allowScope}, ${denyScope}}`;
    });
    const sets = [...c.sets.keys()].sort(byteOrder).map((id) => `{${q(id)}, ${names(c.sets.get(id))}}`);
    return `{${q(name)}, ${names(c.defaults ?? [])}, ${array('Permission', permissions)}, ${array('Set', sets)}}`;
  });
  const grants = (table) =>
    array(
      'Grant',
      [...table.keys()].sort(byteOrder).map((key) => {
        const ids = table.get(key).map((g) => `${g.scopeId ?? 0}`);
        return `{${q(key)}, ${array('std::uint64_t', ids)}}`;
      }),
    );
  const remote = r.context.kind === 'remote';
  const capability = `{${names(r.windows)}, ${names(r.webviews)}, ${remote}, ${q(remote ? (r.context.url ?? '') : '')}}`;
  const tables = [
    capability,
    array('Catalogue', catalogues),
    grants(r.allowed),
    grants(r.denied),
    array('CommandScope', r.commandScopes.map(({ id, scope: s }) => `{${id}, ${scope(s)}}`)),
    array(
      'GlobalScope',
      [...r.globalScopes.keys()].sort(byteOrder).map((service) => `{${q(service)}, ${scope(r.globalScopes.get(service))}}`),
    ),
  ];

  return [
    `// Generated by tools/gen-permissions.mjs from ${inputName}; do not edit.`,
    '#include "bridge/permission_data.h"',
    '',
    'namespace qb::permission_data {',
    '',
    'namespace {',
    '',
    ...arrays,
    '',
    '}  // namespace',
    '',
    `constexpr Tables program{\n    ${tables.join(',\n    ')},\n};`,
    '',
    '}  // namespace qb::permission_data',
    '',
  ].join('\n');
}

// --- The page's copy: every granted command key, in the tables' order.
export function grantedCommands(data) {
  return [...resolvePermissions(data).allowed.keys()].sort(byteOrder);
}

export function grantedCommandsModuleSource(file = PERMISSIONS_FILE) {
  const keys = grantedCommands(JSON.parse(fs.readFileSync(file, 'utf8')));
  return `export const grantedPlatformCommands = ${JSON.stringify(keys)};\n`;
}

/** Vite plugin serving `virtual:granted-commands` (page build, dev server and unit tests alike). */
export function grantedCommandsPlugin() {
  return virtualModulePlugin({
    name: 'quillbox-granted-commands',
    id: GRANTED_COMMANDS_MODULE,
    watchFile: () => PERMISSIONS_FILE,
    source: () => grantedCommandsModuleSource(),
  });
}

if (process.argv[1] && import.meta.url === pathToFileURL(fs.realpathSync(process.argv[1])).href) {
  try {
    const args = process.argv.slice(2);
    if (args.length !== 2) fail('usage: gen-permissions.mjs <permissions.json> <output.cpp>');
    const [input, output] = args;
    let data;
    try {
      data = JSON.parse(fs.readFileSync(input, 'utf8'));
    } catch (e) {
      fail(`${input}: ${e.message}`);
    }
    const text = permissionDataSource(data, path.basename(input));
    fs.mkdirSync(path.dirname(output), { recursive: true });
    fs.writeFileSync(output, text);
  } catch (e) {
    process.stderr.write(`${e.message}\n`);
    process.exit(1);
  }
}
