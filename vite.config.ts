import { defineConfig } from 'vitest/config';
import { emojiDataPlugin } from './tools/emoji-data.mjs';
import { grantedCommandsPlugin } from './tools/gen-permissions.mjs';
import { hostCommandsPlugin } from './tools/host-commands.mjs';

// Build-time settings (website, hosted backend) are read from QUILLBOX_* variables of the build's
// environment; the host's build reads the same variables for the content-security policy.
export default defineConfig({
  envPrefix: ['QUILLBOX_'],
  base: '/',
  plugins: [emojiDataPlugin(), grantedCommandsPlugin(), hostCommandsPlugin()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: true,
    assetsInlineLimit: 0,
    modulePreload: false,
  },
  test: {
    environment: 'jsdom',
    // The stand-ins' own contract test sits beside them.
    include: ['src/**/*.test.ts', 'tests/standins/**/*.test.ts'],
    // Half the cores: every worker's first load of the page's modules waits on the one process that
    // compiles them, and on a busy machine more workers made those loads run past the time limits.
    maxWorkers: '50%',
    minWorkers: 1,
    // A busy machine: waits get a bound that fits it (src/lib/testing/vitest-setup.ts), and a test the
    // time for such a wait and a first import of the page's modules.
    setupFiles: ['src/lib/testing/vitest-setup.ts'],
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
