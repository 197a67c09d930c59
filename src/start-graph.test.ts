// @vitest-environment node
// What the page parses and keeps at start: the modules reached from app/main.ts by static imports (type
// imports and `import()` left out). The backend's client library, the emoji view, the drag library and
// zod with the record schemas are loaded when they are first needed, so none may be reached from here.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, posix, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const SRC = dirname(fileURLToPath(import.meta.url));

interface Imports {
  /** Loaded with the importer. */
  static: string[];
  /** Loaded at an `import()`. */
  dynamic: string[];
}

/** The targets a source imports, as written, by how they are loaded. */
function importsOf(text: string): Imports {
  const file = ts.createSourceFile('module.ts', text, ts.ScriptTarget.Latest, false);
  const found: Imports = { static: [], dynamic: [] };
  const visit = (node: ts.Node): void => {
    if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
      const clause = node.importClause;
      const named = clause?.namedBindings;
      const typeOnly =
        clause?.isTypeOnly ||
        (clause && !clause.name && named && ts.isNamedImports(named) && named.elements.length > 0 &&
          named.elements.every((element) => element.isTypeOnly));
      if (!typeOnly) found.static.push(node.moduleSpecifier.text);
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      if (!node.isTypeOnly) found.static.push(node.moduleSpecifier.text);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [target] = node.arguments;
      if (target && ts.isStringLiteral(target)) found.dynamic.push(target.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

/** A relative target as the `src/`-relative module it names; a package or virtual module as written. */
function resolve(from: string, target: string, paths: ReadonlySet<string>): string {
  if (!target.startsWith('.')) return target;
  const base = posix.normalize(posix.join(posix.dirname(from), target.replace(/\?.*$/, '')));
  return [base, `${base}.ts`, `${base}/index.ts`].find((path) => paths.has(path)) ?? base;
}

/** Every module reached from `entry` by static imports, and the targets of the `import()`s met on the way. */
function startGraph(sources: ReadonlyMap<string, string>, entry: string) {
  const paths = new Set(sources.keys());
  const reached = new Set<string>();
  const loadedLater = new Set<string>();
  const walk = (path: string): void => {
    if (reached.has(path)) return;
    reached.add(path);
    const text = sources.get(path);
    if (text === undefined) return;
    const imports = importsOf(text);
    for (const target of imports.dynamic) loadedLater.add(resolve(path, target, paths));
    for (const target of imports.static) walk(resolve(path, target, paths));
  };
  walk(entry);
  return { reached, loadedLater };
}

function pageSources(): Map<string, string> {
  const sources = new Map<string, string>();
  for (const entry of readdirSync(SRC, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile() || !entry.name.endsWith('.ts') || /\.(test|bench)\.ts$/.test(entry.name)) continue;
    const full = join(entry.parentPath, entry.name);
    sources.set(relative(SRC, full).split('\\').join('/'), readFileSync(full, 'utf8'));
  }
  return sources;
}

const LATER = [
  '@supabase/supabase-js',
  'emoji/emoji-renderer.ts',
  'emoji/emoji-data.ts',
  'virtual:emoji-data',
  'sortablejs',
  'zod',
  'clipboard/stored-entry.ts',
  'sync/schemas.ts',
];

describe('the page at start', () => {
  it('holds neither the backend client library, the emoji view, the drag library nor zod, which are loaded on need', () => {
    const { reached, loadedLater } = startGraph(pageSources(), 'app/main.ts');

    expect(reached.has('app/app-initializer.ts')).toBe(true);
    expect(LATER.filter((module) => reached.has(module))).toEqual([]);
    expect([...loadedLater].filter((module) => LATER.includes(module)).sort()).toEqual([
      '@supabase/supabase-js',
      'clipboard/stored-entry.ts',
      'emoji/emoji-renderer.ts',
      'sortablejs',
      'sync/schemas.ts',
    ]);
    // Parsing the page's modules takes a while on a busy machine.
  }, 60000);

  it.each([
    { text: "import { createClient } from 'lib';", loaded: true },
    { text: "import Default, { type A } from 'lib';", loaded: true },
    { text: "import * as all from 'lib';", loaded: true },
    { text: "import 'lib';", loaded: true },
    { text: "export { a } from 'lib';", loaded: true },
    { text: "import type { A } from 'lib';", loaded: false },
    { text: "import { type A, type B } from 'lib';", loaded: false },
    { text: "export type { A } from 'lib';", loaded: false },
    { text: "async function f() { return import('lib'); }", loaded: false },
  ])('`$text` loads the module with its importer: $loaded', ({ text, loaded }) => {
    const { reached, loadedLater } = startGraph(new Map([['main.ts', text]]), 'main.ts');
    expect(reached.has('lib')).toBe(loaded);
    expect(loadedLater.has('lib')).toBe(text.includes('import('));
  });
});
