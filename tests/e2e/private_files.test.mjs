// Files no other user can read: under a umask of 022, every folder the program and its web view make
// is 0700 and every file 0600 (the web view's local storage, which holds the account's tokens,
// included), and what an earlier run left open to others is closed at start.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { identifier, runningProgram, waitFor } from './harness.mjs';
import { programProcesses } from './support.mjs';

// The program inherits it through the driver.
process.umask(0o022);

/** Every entry below the folder, itself included, as { path, kind, mode }. */
function walk(folder) {
  const found = [];
  const visit = (path) => {
    const stat = lstatSync(path);
    const kind = stat.isDirectory() ? 'folder' : stat.isSymbolicLink() ? 'link' : stat.isFile() ? 'file' : stat.isSocket() ? 'socket' : 'other';
    found.push({ path, kind, mode: stat.mode & 0o777 });
    if (kind === 'folder') for (const name of readdirSync(path)) visit(join(path, name));
  };
  if (existsSync(folder)) visit(folder);
  return found;
}

describe('the program\'s files under a umask of 022', () => {
  const earlier = {};
  const run = runningProgram({
    windowManager: false,
    // As an earlier version left them: folders 0755, files 0644.
    prepare: (home) => {
      const stateDir = join(home.XDG_STATE_HOME, identifier);
      for (const folder of [home.dataDir, join(home.dataDir, 'webview'), home.configDir, join(stateDir, 'logs')]) {
        mkdirSync(folder, { recursive: true });
        chmodSync(folder, 0o755);
      }
      chmodSync(stateDir, 0o755);
      earlier.store = join(home.dataDir, 'app-store.json');
      earlier.windowState = join(home.configDir, '.window-state.json');
      earlier.log = home.logFile;
      writeFileSync(earlier.store, '{}\n', { mode: 0o644 });
      writeFileSync(earlier.windowState, '{}\n', { mode: 0o644 });
      writeFileSync(earlier.log, 'an earlier run\n', { mode: 0o644 });
      // A browser that writes down the umask it was started with, and the web engine's allocator choice.
      const apps = join(home.XDG_DATA_HOME, 'applications');
      mkdirSync(apps, { recursive: true });
      earlier.browserSaw = join(home.root, 'browser-umask.txt');
      const script = join(home.root, 'browser.sh');
      writeFileSync(script, `#!/bin/sh\necho "$(umask) \${Malloc-unset} \${MALLOC_MMAP_THRESHOLD_-unset} \${MALLOC_TRIM_THRESHOLD_-unset} \${WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR-unset} \${WEBKIT_SKIA_ENABLE_CPU_RENDERING-unset}" > '${earlier.browserSaw}.part' && mv '${earlier.browserSaw}.part' '${earlier.browserSaw}'\n`, { mode: 0o755 });
      writeFileSync(
        join(apps, 'quillbox-test-browser.desktop'),
        `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n`,
      );
      writeFileSync(join(home.XDG_CONFIG_HOME, 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/https=quillbox-test-browser.desktop\n');
      return {};
    },
  });

  it('are the user\'s alone, the web view\'s storage, the log and the store files included', async () => {
    const { home, page, program } = run;
    await waitFor(() => page.execute('return !document.getElementById("loading-overlay");'), {
      what: 'start-up',
      timeoutMs: 20000,
      explain: program.log,
    });
    await page.execute('localStorage.setItem("probe", "a value only this user may read");');
    const storage = join(home.dataDir, 'webview', 'localstorage');
    await waitFor(() => existsSync(storage) && readdirSync(storage).some((name) => name.endsWith('.localstorage')), {
      what: 'the local storage on disk',
      timeoutMs: 20000,
    });
    // The page writes its store file at start; the log has lines of this run.
    await waitFor(() => readFileSync(earlier.store, 'utf8').includes('prompts-store-v3'), { what: 'a store write' });
    assert.match(program.log(), /Starting application/);
    assert.match(program.log(), /\[STARTUP\] Closed \d+ files and folders to other users/);

    const folders = [home.dataDir, home.configDir, join(home.XDG_STATE_HOME, identifier), join(home.XDG_RUNTIME_DIR, identifier)];
    const entries = folders.flatMap(walk);
    const names = entries.map((entry) => entry.path);
    for (const expected of [earlier.store, earlier.windowState, earlier.log, join(storage)]) {
      assert.ok(names.includes(expected), `${expected} is there`);
    }
    assert.ok(names.some((name) => name.startsWith(storage) && name.endsWith('.localstorage')));
    assert.ok(entries.some(({ path, kind }) => kind === 'socket' && path === join(home.dataDir, 'instance.sock')));
    // A socket's mode is what bind made of the umask; only the user may reach it.
    const open = entries.filter(({ kind, mode }) =>
      kind === 'folder' ? mode !== 0o700 : kind === 'socket' ? (mode & 0o077) !== 0 : kind !== 'link' && mode !== 0o600,
    );
    assert.deepEqual(open.map(({ path, mode }) => `${path} ${mode.toString(8)}`), []);

    // The web view's own processes make their files with the program's umask.
    const processes = programProcesses(home);
    assert.ok(processes.some(({ comm }) => comm.startsWith('WebKitNetwork')), JSON.stringify(processes));
    for (const { pid, comm } of processes) {
      const umask = /^Umask:\s*(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1];
      assert.equal(umask, '0077', comm);
    }
    // They run on the C library's allocator, which maps every large block of its own.
    for (const { pid, comm } of processes.filter(({ comm }) => comm.startsWith('WebKit'))) {
      const environment = readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      assert.ok(environment.includes('Malloc=1'), comm);
      assert.ok(environment.includes('MALLOC_MMAP_THRESHOLD_=4194304'), comm);
      assert.ok(environment.includes('MALLOC_TRIM_THRESHOLD_=8388608'), comm);
      assert.ok(environment.includes('WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR=1'), comm);
      assert.ok(environment.includes('WEBKIT_SKIA_ENABLE_CPU_RENDERING=1'), comm);
    }
  });

  it('starts the user\'s browser with the umask of the start, not its own', async () => {
    assert.deepEqual(await run.page.invoke('plugin:opener|open_url', { url: 'https://quillbox.app/help' }), { ok: true, value: null });
    const seen = await waitFor(() => existsSync(earlier.browserSaw) && readFileSync(earlier.browserSaw, 'utf8').trim(), {
      what: 'the browser stand-in',
      timeoutMs: 20000,
      explain: run.program.log,
    });
    // Nor any of the variables the program set for itself and its web engine.
    assert.equal(seen, '0022 unset unset unset unset unset');
  });
});
