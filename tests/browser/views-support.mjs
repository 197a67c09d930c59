// The page's fake host as one script that a Chromium page runs before the page's own: the page
// then starts as inside the desktop host, against the fake's in-memory services.
import { rm } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { build } from 'vite';
import { grantedCommandsPlugin } from '../../tools/gen-permissions.mjs';
import { hostCommandsPlugin } from '../../tools/host-commands.mjs';
import { buildPage, launchChromium, repoRoot, serve } from './support.mjs';

export * from './support.mjs';

/**
 * The fake host's install script. Run it with `window.__fakeSeed` set to seed app-store.json; the
 * page then finds the fake as `window.__fake`.
 */
export async function buildFakeHostScript() {
  const [result] = await build({
    configFile: false,
    logLevel: 'warn',
    // The fake host refuses what the permission tables do not grant and the host's table does not
    // name: the same generated lists as the page's tests.
    plugins: [grantedCommandsPlugin(), hostCommandsPlugin()],
    build: {
      write: false,
      minify: false,
      lib: { entry: join(repoRoot, 'tests/browser/fixtures/fake-host.ts'), formats: ['iife'], name: 'quillboxFakeHost' },
    },
  });
  return result.output[0].code;
}

/**
 * The built page, the fake host's script, a loopback server and Chromium, made together and ended
 * together. `open` gives a new tab whose fake host is installed before the page's own script
 * (app-store.json seeded from `seed` when one is given), loaded until the page has started.
 */
export async function startFakeHostPage() {
  const [outDir, fakeHost] = await Promise.all([buildPage(), buildFakeHostScript()]);
  const server = await serve(outDir);
  const browser = await launchChromium();
  return {
    server,
    browser,
    /**
     * `prepare(page)` runs before the fake host is installed (viewport, own init scripts, policy
     * watch); the page's uncaught errors are collected in `page.errors`.
     */
    async open({ seed, prepare, timeout } = {}) {
      const page = await browser.context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(error.message));
      page.errors = errors;
      await prepare?.(page);
      const content = seed === undefined ? fakeHost : `window.__fakeSeed = ${JSON.stringify(seed)};\n${fakeHost}`;
      await page.addInitScript({ content });
      await page.goto(server.url);
      await page.waitForFunction(() => !document.getElementById('loading-overlay'), null, timeout ? { timeout } : {});
      return page;
    },
    async close() {
      await browser.close();
      await server.close();
      await rm(outDir, { recursive: true, force: true });
    },
  };
}

/** Starts the fake-host page for the tests of the current suite and ends it after them. */
export function useFakeHostPage() {
  const shared = {};
  before(async () => {
    Object.assign(shared, await startFakeHostPage());
  });
  after(async () => {
    await shared.close?.();
  });
  return shared;
}
