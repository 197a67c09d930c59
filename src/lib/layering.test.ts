// @vitest-environment node
// The page's layering, read from the folders: `src/lib/` is the bottom, beside the few base modules
// every feature uses, and imports nothing above it; the feature folders stand on it; `src/app/` is the
// top, where start-up wires the features together, and nothing below imports it. Test code is outside
// the rule.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, posix, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const SRC = dirname(dirname(fileURLToPath(import.meta.url)));

/** Below every feature with `src/lib/`: they import nothing but `src/lib/` and one another. */
const BASE = ['logger.ts', 'config.ts', 'constants.ts', 'vite-env.d.ts', 'i18n/'];

const isTestCode = (path: string) => /\.(test|bench)\.ts$/.test(path) || path.startsWith('lib/testing/');
const inLib = (path: string) => path.startsWith('lib/');
const inApp = (path: string) => path.startsWith('app/');
const inBase = (path: string) => BASE.some((base) => (base.endsWith('/') ? path.startsWith(base) : path === base));

/** The `src/`-relative modules a source imports (statically, by `export ... from` or `import()`). */
function importsOf(path: string, text: string): string[] {
  const { importedFiles } = ts.preProcessFile(text, true, true);
  return importedFiles
    .map((file) => file.fileName)
    .filter((name) => name.startsWith('.'))
    .map((name) => posix.normalize(posix.join(posix.dirname(path), name.replace(/\?.*$/, ''))));
}

/** Whether an import target (as written, no extension) is the module or folder index `path`. */
function resolves(target: string, path: string): boolean {
  return path === target || path === `${target}.ts` || path === `${target}/index.ts` || path === `${target}.d.ts`;
}

/**
 * Every arrow that breaks the rule, as "importer -> imported", for a map of `src/`-relative paths to
 * their text.
 */
function layeringViolations(sources: ReadonlyMap<string, string>): string[] {
  const paths = [...sources.keys()];
  const moduleOf = (target: string) => paths.find((path) => resolves(target, path)) ?? target;
  const violations: string[] = [];
  for (const [path, text] of sources) {
    if (isTestCode(path) || inApp(path)) continue;
    const bottom = inLib(path) || inBase(path);
    for (const target of importsOf(path, text).map(moduleOf)) {
      if (target.startsWith('../') || target.endsWith('.json')) continue; // outside src, or data
      const upward = inApp(target) || (bottom && !inLib(target) && !inBase(target));
      if (upward) violations.push(`${path} -> ${target}`);
    }
  }
  return violations.sort();
}

/** The import circles among the non-test sources, each as its path from its first module back to it. */
function importCircles(sources: ReadonlyMap<string, string>): string[] {
  const paths = [...sources.keys()].filter((path) => !isTestCode(path));
  const moduleOf = (target: string) => paths.find((path) => resolves(target, path));
  const edges = new Map(
    paths.map((path) => [path, importsOf(path, sources.get(path)!).flatMap((target) => moduleOf(target) ?? [])]),
  );
  const circles: string[] = [];
  const done = new Set<string>();
  const walk = (path: string, trail: string[]): void => {
    const at = trail.indexOf(path);
    if (at >= 0) {
      circles.push([...trail.slice(at), path].join(' -> '));
      return;
    }
    if (done.has(path)) return;
    for (const target of edges.get(path) ?? []) walk(target, [...trail, path]);
    done.add(path);
  };
  for (const path of paths.sort()) walk(path, []);
  return circles;
}

function pageSources(): Map<string, string> {
  const sources = new Map<string, string>();
  for (const entry of readdirSync(SRC, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile() || !entry.name.endsWith('.ts')) continue;
    const full = join(entry.parentPath, entry.name);
    sources.set(relative(SRC, full).split('\\').join('/'), readFileSync(full, 'utf8'));
  }
  return sources;
}

describe('page layering', () => {
  it('src/lib/ imports nothing from a feature folder, and nothing below src/app/ imports it', () => {
    const sources = pageSources();
    expect(sources.has('app/app-initializer.ts')).toBe(true);
    expect(layeringViolations(sources)).toEqual([]);
  });

  it('has no import circle', () => {
    expect(importCircles(pageSources())).toEqual([]);
  });

  it('finds an import circle, and not a shared import', () => {
    const sources = new Map([
      ['clipboard/a.ts', "import { b } from './b';\nimport { l } from '../lib/leaf';"],
      ['clipboard/b.ts', "import { c } from './c';\nimport { l } from '../lib/leaf';"],
      ['clipboard/c.ts', "export async function f() { return import('./a'); }"],
      ['lib/leaf.ts', ''],
    ]);
    expect(importCircles(sources)).toEqual(['clipboard/a.ts -> clipboard/b.ts -> clipboard/c.ts -> clipboard/a.ts']);
  });

  it('finds each kind of arrow that runs back up, and leaves the allowed ones', () => {
    const sources = new Map([
      ['lib/notify.ts', "import { a } from '../clipboard/store';\nimport { t } from '../i18n';\nimport { b } from './bridge';"],
      ['lib/lazy.ts', "export async function f() { return import('../views/view-manager'); }"],
      ['lib/reexport.ts', "export { x } from '../app/store-init';"],
      ['lib/bridge.ts', "import { z } from 'zod';"],
      ['logger.ts', "import { s } from './settings/settings-store';\nimport { b } from './lib/bridge';"],
      ['i18n/index.ts', "import en from './locales/en.json';"],
      ['lib/notify.test.ts', "import { c } from '../clipboard/store';"],
      ['lib/testing/helper.ts', "import { s } from '../../settings/settings-store';"],
      ['clipboard/store.ts', "import { l } from '../lib/bridge';\nimport { v } from '../views/store';"],
      ['views/search.ts', "import { r } from '../app/app-subscriptions';"],
      ['views/search.test.ts', "import { m } from '../app/main';"],
      ['app/store-init.ts', "import { c } from '../clipboard/store';\nimport { b } from '../lib/bridge';"],
      ['app/main.ts', "import { i } from './store-init';"],
      ['app/app-subscriptions.ts', ''],
      ['settings/settings-store.ts', ''],
      ['views/store.ts', ''],
      ['views/view-manager.ts', ''],
    ]);
    expect(layeringViolations(sources)).toEqual([
      'lib/lazy.ts -> views/view-manager.ts',
      'lib/notify.ts -> clipboard/store.ts',
      'lib/reexport.ts -> app/store-init.ts',
      'logger.ts -> settings/settings-store.ts',
      'views/search.ts -> app/app-subscriptions.ts',
    ]);
  });
});
