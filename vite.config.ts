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
  },
});
