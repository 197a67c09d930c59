// @vitest-environment node
// The page's layering: `src/lib/` is the bottom, beside the few base modules every feature uses.
// Only the start-up, the router and the search module of `src/lib/` wire the features together and
// may import the feature folders (and the root modules that do). Test code is outside the rule.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, posix, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const SRC = dirname(dirname(fileURLToPath(import.meta.url)));

/** The modules of `src/lib/` that may import above it. */
const WIRING = new Set(['lib/app-initializer.ts', 'lib/event-manager.ts', 'lib/search-utils.ts']);

/** Below every feature with `src/lib/`: they import nothing but `src/lib/` and one another. */
const BASE = ['logger.ts', 'config.ts', 'constants.ts', 'vite-env.d.ts', 'i18n/'];

const isTestCode = (path: string) => /\.(test|bench)\.ts$/.test(path) || path.startsWith('lib/testing/');
const inLib = (path: string) => path.startsWith('lib/');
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
    if (isTestCode(path) || !(inLib(path) || inBase(path)) || WIRING.has(path)) continue;
    for (const target of importsOf(path, text).map(moduleOf)) {
      if (target.startsWith('../') || target.endsWith('.json')) continue; // outside src, or data
      if (!inLib(target) && !inBase(target)) violations.push(`${path} -> ${target}`);
    }
  }
  return violations.sort();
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
  it('src/lib/ imports feature folders only from the start-up, the router and the search module', () => {
    const sources = pageSources();
    expect(sources.has('lib/app-initializer.ts')).toBe(true);
    expect(layeringViolations(sources)).toEqual([]);
  });

  it('finds each kind of arrow that runs back up, and leaves the allowed ones', () => {
    const sources = new Map([
      ['lib/notify.ts', "import { a } from '../clipboard/store';\nimport { t } from '../i18n';\nimport { b } from './bridge';"],
      ['lib/lazy.ts', "export async function f() { return import('../views/view-manager'); }"],
      ['lib/reexport.ts', "export { x } from '../store-init';"],
      ['lib/bridge.ts', "import { z } from 'zod';"],
      ['logger.ts', "import { s } from './settings/settings-store';\nimport { b } from './lib/bridge';"],
      ['i18n/index.ts', "import en from './locales/en.json';"],
      ['lib/event-manager.ts', "import { c } from '../clipboard/store';"],
      ['lib/notify.test.ts', "import { c } from '../clipboard/store';"],
      ['lib/testing/helper.ts', "import { s } from '../../settings/settings-store';"],
      ['clipboard/store.ts', "import { l } from '../lib/bridge';"],
      ['store-init.ts', "import { c } from './clipboard/store';"],
      ['settings/settings-store.ts', ''],
      ['views/view-manager.ts', ''],
    ]);
    expect(layeringViolations(sources)).toEqual([
      'lib/lazy.ts -> views/view-manager.ts',
      'lib/notify.ts -> clipboard/store.ts',
      'lib/reexport.ts -> store-init.ts',
      'logger.ts -> settings/settings-store.ts',
    ]);
  });
});
