#!/usr/bin/env node
// Resolves the program's capability against the permission catalogues and writes the resolved tables as
// one C++ source, so the command bridge's allow table is fixed when the program is built.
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
// The source defines `std::shared_ptr<const qb::PermissionTables> qb::program_permission_tables()`.

import fs from 'node:fs';
import path from 'node:path';

function fail(message) {
  process.stderr.write(`gen-permissions: ${message}\n`);
  process.exit(1);
}

const args = process.argv.slice(2);
if (args.length !== 2) fail('usage: gen-permissions.mjs <permissions.json> <output.cpp>');
const [input, output] = args;

let data;
try {
  data = JSON.parse(fs.readFileSync(input, 'utf8'));
} catch (e) {
  fail(`${input}: ${e.message}`);
}

const hyphenated = (command) => command.replaceAll('_', '-');
// Byte order, as the tables' ordered maps keep it.
const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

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

// --- C++ output.
const q = (text) => JSON.stringify(text); // a JSON string of ASCII text is a valid C++ literal
for (const text of JSON.stringify(data).match(/[^\x20-\x7e]/g) ?? []) fail(`non-ASCII text in data: ${q(text)}`);
const list = (items) => `{${items.map(q).join(', ')}}`;
const entries = (items) =>
  `{${(items ?? []).map((e) => `ScopeEntry{{${Object.entries(e).map(([k, v]) => `{${q(k)}, ${q(String(v))}}`).join(', ')}}}`).join(', ')}}`;
const scope = (s) => `Scope{${entries(s.allow)}, ${entries(s.deny)}}`;
const contextCode =
  context.kind === 'local' ? 'GrantContext{GrantContext::Kind::Local, ""}' : `GrantContext{GrantContext::Kind::Remote, ${q(context.url ?? '')}}`;
const grant = (g) =>
  `CommandGrant{${g.scopeId === null ? 'std::nullopt' : `std::uint64_t{${g.scopeId}}`}, ${list(windows)}, ${list(webviews)}, ${contextCode}}`;

const lines = [];
lines.push(`// Generated by tools/gen-permissions.mjs from ${path.basename(input)}; do not edit.`);
lines.push('#include "acl.h"', '', 'namespace qb {', '', 'namespace {', '');
lines.push('PermissionTables build() {', '  PermissionTables t;');
for (const name of [...catalogues.keys()].sort(byteOrder)) {
  const c = catalogues.get(name);
  lines.push('  {', `    auto& c = t.catalogues[${q(name)}];`);
  if (c.defaults !== null) lines.push(`    c.default_set = ${list(c.defaults)};`);
  for (const id of [...c.permissions.keys()].sort(byteOrder)) {
    const p = c.permissions.get(id);
    const scopeAllow = p.scope?.allow ? `std::vector<ScopeEntry>${entries(p.scope.allow)}` : 'std::nullopt';
    const scopeDeny = p.scope?.deny ? `std::vector<ScopeEntry>${entries(p.scope.deny)}` : 'std::nullopt';
    lines.push(`    c.permissions.emplace(${q(id)}, PermissionEntry{${q(id)}, ${list(p.allow)}, ${list(p.deny)}, ${scopeAllow}, ${scopeDeny}, std::nullopt, std::nullopt});`);
  }
  for (const id of [...c.sets.keys()].sort(byteOrder)) lines.push(`    c.sets.emplace(${q(id)}, std::vector<std::string>${list(c.sets.get(id))});`);
  lines.push('  }');
}
for (const [table, name] of [[allowed, 'allowed'], [denied, 'denied']]) {
  for (const key of [...table.keys()].sort(byteOrder)) {
    lines.push(`  t.${name}[${q(key)}] = {${table.get(key).map(grant).join(', ')}};`);
  }
}
for (const { id, scope: s } of commandScopes) lines.push(`  t.command_scopes.emplace(${id}, ${scope(s)});`);
for (const service of [...globalScopes.keys()].sort(byteOrder)) lines.push(`  t.global_scopes.emplace(${q(service)}, ${scope(globalScopes.get(service))});`);
lines.push('  return t;', '}', '', '}  // namespace', '');
lines.push('std::shared_ptr<const PermissionTables> program_permission_tables() {');
lines.push('  static const auto tables = std::make_shared<const PermissionTables>(build());');
lines.push('  return tables;', '}', '', '}  // namespace qb', '');

const text = lines.join('\n');
fs.mkdirSync(path.dirname(output), { recursive: true });
fs.writeFileSync(output, text);
