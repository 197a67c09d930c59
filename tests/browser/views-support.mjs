// The page's fake host as one script that a Chromium page runs before the page's own: the page
// then starts as inside the desktop host, against the fake's in-memory services.
import { join } from 'node:path';
import { build } from 'vite';
import { repoRoot } from './support.mjs';

export * from './support.mjs';

/**
 * The fake host's install script. Run it with `window.__fakeSeed` set to seed app-store.json; the
 * page then finds the fake as `window.__fake`.
 */
export async function buildFakeHostScript() {
  const [result] = await build({
    configFile: false,
    logLevel: 'warn',
    build: {
      write: false,
      minify: false,
      lib: { entry: join(repoRoot, 'tests/browser/fixtures/fake-host.ts'), formats: ['iife'], name: 'quillboxFakeHost' },
    },
  });
  return result.output[0].code;
}
