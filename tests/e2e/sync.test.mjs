// Cloud sync between two running programs (own folders, own displays) of one user against one
// backend stand-in. Each signs in as a user would: Sign In opens the browser (a stand-in registered
// for http in the run's XDG folders records the address), the test takes the state from it, gets
// tokens from the stand-in and hands the callback link over by a second start. Then a pinned text
// and a prompt travel between them, and a sign-out on one stops what reaches it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startBackend } from '../standins/backend.mjs';
import { freePort, launch, makeHome, screenshot, startDisplay, startPlain, waitFor } from './harness.mjs';
import { click, copyToClipboard, storedState, typeInto } from './support.mjs';

const EMAIL = 'ada@example.com';
const WAIT = { timeoutMs: 20000 };

function readJson(file) {
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
}

function storedEntries(home) {
  const state = storedState(home, 'session-clipboard-store');
  return state ? state.entries : [];
}

function storedPrompts(home) {
  const state = storedState(home, 'prompts-store-v3');
  return state ? state.prompts : [];
}

/** A browser for http and https that only writes down the address it was given. */
function installBrowserStandIn(home) {
  const apps = join(home.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  const opened = join(home.root, 'opened.txt');
  const script = join(home.root, 'browser.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  writeFileSync(
    join(apps, 'quillbox-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(home.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=quillbox-test-browser.desktop\nx-scheme-handler/https=quillbox-test-browser.desktop\n',
  );
  return opened;
}

describe('cloud sync between two programs', () => {
  let backend;
  let websitePort;
  const devices = [];
  const secrets = [];

  async function startDevice(name) {
    const display = await startDisplay();
    const home = makeHome();
    const opened = installBrowserStandIn(home);
    writeFileSync(join(home.root, 'dialogs.json'), JSON.stringify({ ask: true }));
    const env = {
      QUILLBOX_SUPABASE_URL: backend.url,
      QUILLBOX_SUPABASE_ANON_KEY: backend.anonKey,
      QUILLBOX_WEBSITE_URL: `http://127.0.0.1:${websitePort}`,
      QUILLBOX_DIALOG_SCRIPT: join(home.root, 'dialogs.json'),
    };
    const program = await launch({ display, home, env });
    const device = { name, display, home, opened, env, program, page: program.session, outputs: [] };
    device.log = () => (existsSync(home.logFile) ? readFileSync(home.logFile, 'utf8') : '');
    device.syncFile = () => readJson(join(home.dataDir, 'sync.json'));
    devices.push(device);
    await waitFor(() => device.page.execute('return !document.getElementById("loading-overlay");'), { what: `${name} started` });
    await device.page.invoke('set_polling_interval', { intervalMs: 100 });
    return device;
  }

  async function openSettings(device) {
    await device.page.invoke('show_app');
    await device.page.execute(
      'const modal = document.getElementById("settings-modal"); if (!modal.open) document.getElementById("titlebar-settings").click();',
    );
    await waitFor(() => device.page.execute('return document.getElementById("settings-modal").open;'), { what: 'the settings dialog' });
  }

  async function signIn(device) {
    await openSettings(device);
    await click(device.page, '#account-signed-out button');
    await waitFor(() => existsSync(device.opened), { what: `${device.name}'s browser to be opened`, explain: () => device.log(), ...WAIT });
    const address = new URL(readFileSync(device.opened, 'utf8').trim().split('\n').at(-1));
    assert.equal(address.origin, `http://127.0.0.1:${websitePort}`);
    assert.equal(address.pathname, '/en/pro');
    const state = address.searchParams.get('state');
    assert.ok(state, 'the sign-in address carries a state');
    const session = backend.issueSession(EMAIL);
    secrets.push(state, session.access_token, session.refresh_token);
    const link = `quillbox://auth/callback#${new URLSearchParams({
      access_token: session.access_token,
      refresh_token: session.refresh_token,
      token_type: 'bearer',
      state,
    })}`;
    const second = startPlain({ display: device.display, home: device.home, env: device.env, args: [link] });
    const { code } = await second.exited;
    device.outputs.push(second.stdout(), second.stderr());
    assert.equal(code, 0, second.stderr());
    await waitFor(() => device.log().includes('[SYNC] Sync enabled successfully'), { what: `${device.name}'s sync`, explain: () => device.log(), ...WAIT });
    await waitFor(() => device.log().includes('[SYNC] Realtime subscription status: SUBSCRIBED'), { what: `${device.name}'s feed`, ...WAIT });
    return session;
  }

  async function pinCopied(device, text) {
    await device.page.invoke('show_app');
    copyToClipboard(device.display, text);
    secrets.push(text);
    let id = null;
    await waitFor(
      async () =>
        (id = await device.page.execute(
          'return [...document.querySelectorAll(".clipboard-entry")].find((el) => el.querySelector("p")?.textContent === arguments[0])?.id ?? null;',
          [text],
        )) !== null,
      { what: `the entry on ${device.name}`, ...WAIT },
    );
    await click(device.page, `[id="${id}"] .menu-toggle-button`);
    await waitFor(() => device.page.execute('return !!document.querySelector("dialog.entry-dialog[open]");'), { what: 'the actions popup' });
    await click(device.page, 'dialog.entry-dialog [data-action="toggle-pin"]');
    await waitFor(() => storedEntries(device.home).some((entry) => entry.content === text && entry.pinned), { what: 'the pin stored' });
  }

  before(async () => {
    backend = await startBackend();
    websitePort = await freePort();
    await startDevice('A');
    await startDevice('B');
  });

  after(async () => {
    for (const device of devices) {
      await device.program?.stop();
      await device.display?.stop();
      device.home?.remove();
    }
    await backend?.close();
  });

  it('signs each program in through Sign In, the browser and the callback link', async () => {
    for (const device of devices) await signIn(device);

    for (const device of devices) {
      await openSettings(device);
      await waitFor(() => device.page.execute('return document.getElementById("sync-enabled").checked;'), { what: 'the box ticked' });
      const shown = await device.page.execute(
        'return { email: document.getElementById("user-email").textContent, status: document.getElementById("sync-status-text").textContent };',
      );
      assert.deepEqual(shown, { email: EMAIL, status: 'Synced' });
      if (process.env.QUILLBOX_SHOTS_DIR) {
        // Opened afresh in the shown window, as the user opens it.
        await device.page.execute('document.getElementById("settings-modal").close();');
        await click(device.page, '#titlebar-settings');
        await new Promise((resolve) => setTimeout(resolve, 700));
        screenshot(device.display, join(process.env.QUILLBOX_SHOTS_DIR, `sync-signed-in-${device.name}.png`));
      }
      assert.equal(device.syncFile().syncEnabled, true);
      await device.page.execute('document.getElementById("settings-modal").close();');
    }
    const [a, b] = devices;
    assert.notEqual(a.syncFile().deviceId, b.syncFile().deviceId);
    assert.deepEqual(
      backend.tables.rows('devices').map((row) => row.device_id).sort(),
      [a.syncFile().deviceId, b.syncFile().deviceId].sort(),
    );
  });

  it('a text copied and pinned on one reaches synced_items and appears pinned on the other', async () => {
    const [a, b] = devices;
    const text = `pinned on A ${process.pid}`;

    await pinCopied(a, text);

    await waitFor(() => backend.tables.rows('synced_items').some((row) => row.type === 'pinned-clip' && JSON.parse(row.content).content === text), {
      what: 'the row in synced_items',
      ...WAIT,
    });
    const row = backend.tables.rows('synced_items').find((candidate) => JSON.parse(candidate.content).content === text);
    assert.equal(row.device_id, a.syncFile().deviceId);
    await waitFor(() => storedEntries(b.home).some((entry) => entry.content === text), { what: 'the entry on B', explain: () => b.log(), ...WAIT });
    const arrived = storedEntries(b.home).find((entry) => entry.content === text);
    assert.equal(arrived.id, row.id);
    assert.equal(arrived.pinned, true);
    assert.equal(arrived.metadata.isSynced, true);
  });

  it('a prompt added on one arrives on the other and, deleted, goes from it', async () => {
    const [a, b] = devices;
    const description = `Prompt from A ${process.pid}`;
    await a.page.invoke('show_app');
    await click(a.page, '[data-view="prompts"]');
    await click(a.page, '#fab-add-prompt');
    await waitFor(() => a.page.execute('return document.getElementById("prompt-modal").open;'), { what: 'the prompt dialog' });
    await typeInto(a.page, '#prompt-description', description);
    await typeInto(a.page, '#prompt-content', 'Say {clipboard} twice');
    await click(a.page, '#prompt-save-btn');
    await waitFor(() => a.page.execute('return !document.getElementById("prompt-modal").open;'), { what: 'the dialog to close' });

    await waitFor(() => storedPrompts(b.home).some((prompt) => prompt.description === description), {
      what: 'the prompt on B',
      explain: () => b.log(),
      ...WAIT,
    });
    const id = storedPrompts(b.home).find((prompt) => prompt.description === description).id;
    await waitFor(() => a.page.execute('return !!document.querySelector(`.menu-toggle-button[data-prompt-id="${arguments[0]}"]`);', [id]), {
      what: 'the prompt drawn on A',
      explain: () => a.log().split('\n').filter((line) => line.includes('PROMPT')).slice(-20).join('\n'),
    });

    // The added prompt is listed last, below the fold.
    await a.page.execute('document.querySelector(`.menu-toggle-button[data-prompt-id="${arguments[0]}"]`).scrollIntoView({ block: "center" });', [id]);
    // The list draws the entries near the viewport a moment after the scroll: clicks until one lands.
    await waitFor(
      async () => {
        await click(a.page, `.menu-toggle-button[data-prompt-id="${id}"]`).catch(() => undefined);
        return a.page.execute('return !!document.querySelector("dialog.entry-dialog[open]");');
      },
      { what: 'the prompt popup', intervalMs: 300 },
    );
    await click(a.page, 'dialog.entry-dialog [data-action="delete-prompt"]');

    await waitFor(() => !storedPrompts(b.home).some((prompt) => prompt.id === id), { what: 'the prompt gone from B', explain: () => b.log(), ...WAIT });
    assert.ok(!backend.tables.rows('synced_items').some((row) => row.id === id));
  });

  it('a failed upload shows as an error in the account section until a later upload succeeds', async () => {
    try {
      const [a] = devices;
      const statusRow = () =>
        a.page.execute('return { dot: document.getElementById("sync-indicator").className, text: document.getElementById("sync-status-text").textContent };');
      await a.page.invoke('show_app');
      await click(a.page, '[data-view="clipboard"]');
      backend.tables.inject({ table: 'synced_items', method: 'POST', status: 500, body: { code: 'XX000', message: 'Internal Server Error', details: null, hint: null } });
      const failing = `refused upload ${process.pid}`;

      await pinCopied(a, failing);

      await waitFor(() => a.log().includes('[SYNC] Failed to sync pinned item: Internal Server Error (XX000)'), { what: 'the failure logged', ...WAIT });
      await openSettings(a);
      assert.deepEqual(await statusRow(), { dot: 'status-indicator error', text: 'Error: Internal Server Error (XX000)' });
      if (process.env.QUILLBOX_SHOTS_DIR) screenshot(a.display, join(process.env.QUILLBOX_SHOTS_DIR, 'sync-upload-failed.png'));
      assert.ok(!backend.tables.rows('synced_items').some((row) => JSON.parse(row.content).content === failing));
      await a.page.execute('document.getElementById("settings-modal").close();');

      const passing = `accepted upload ${process.pid}`;
      await pinCopied(a, passing);
      await waitFor(() => backend.tables.rows('synced_items').some((row) => JSON.parse(row.content).content === passing), { what: 'the next row', ...WAIT });
      await openSettings(a);
      await waitFor(async () => (await statusRow()).text === 'Synced', { what: 'the status back to Synced' });
      await a.page.execute('document.getElementById("settings-modal").close();');
    } finally {
      // A rule left by a failure here would refuse the next test's upload.
      backend.tables.clearInjected();
    }
  });

  it('after a sign-out on one, a pin on the other no longer reaches it', async () => {
    const [a, b] = devices;
    await openSettings(a);
    await click(a.page, '#btn-sign-out');
    await waitFor(() => a.syncFile()?.syncEnabled === false, { what: "A's sync.json turned off", explain: () => a.log(), ...WAIT });
    await waitFor(() => a.page.execute('return document.getElementById("account-signed-out").style.display === "block";'), { what: 'the signed-out row' });
    // What the status row said belonged to the sync that is off now, also once the dialog opens again.
    const statusRow = () =>
      a.page.execute(
        'return { hidden: document.getElementById("sync-status").hidden, text: document.getElementById("sync-status-text").textContent, last: document.getElementById("last-sync-time").textContent };',
      );
    await waitFor(async () => (await statusRow()).hidden, { what: "A's status row hidden" });
    assert.deepEqual(await statusRow(), { hidden: true, text: '', last: '' });
    await a.page.execute('document.getElementById("settings-modal").close();');
    await openSettings(a);
    assert.deepEqual(await statusRow(), { hidden: true, text: '', last: '' });
    await a.page.execute('document.getElementById("settings-modal").close();');
    const text = `pinned on B ${process.pid}`;

    await pinCopied(b, text);
    await waitFor(() => backend.tables.rows('synced_items').some((row) => JSON.parse(row.content).content === text), { what: "B's row", ...WAIT });
    await new Promise((resolve) => setTimeout(resolve, 1500));

    assert.ok(!storedEntries(a.home).some((entry) => entry.content === text), 'the pin reached the signed-out program');
    assert.equal(a.syncFile().syncEnabled, false);
  });

  it('a flood of 3,000 rows over the feed all reach the history while the page answers', async () => {
    // B alone is signed in now; the flood comes last, as it leaves B with 3,000 more pinned entries.
    const [, b] = devices;
    const userId = backend.tables.rows('devices')[0].user_id;
    const count = 3000;
    const ids = Array.from({ length: count }, (_, i) => `30000000-0000-4000-8000-${String(i).padStart(12, '0')}`);
    for (const [i, id] of ids.entries()) {
      const record = { id, timestamp: i, content: `flood row ${i}`, contentType: 'text', pinned: true, obscured: false, metadata: {} };
      backend.tables.put('synced_items', { id, user_id: userId, device_id: 'device-elsewhere', type: 'pinned-clip', content: JSON.stringify(record) });
    }
    // The page answers calls while the rows come in.
    assert.equal(await b.page.execute('return document.getElementById("app") !== null;'), true);

    await waitFor(
      () => {
        const stored = new Set(storedEntries(b.home).map((entry) => entry.id));
        return ids.every((id) => stored.has(id));
      },
      { what: 'every flood row in the stored history', explain: () => b.log().split('\n').filter((line) => line.includes('SYNC')).slice(-20).join('\n'), timeoutMs: 120000 },
    );
    assert.ok(!b.log().includes('[SYNC] Failed to process incoming sync'), 'a flood row failed');
  });

  it('after a restart the account shows the time of the last sync that was kept', async () => {
    const [, b] = devices;
    const kept = b.syncFile().lastSyncAt;
    assert.equal(typeof kept, 'number', 'the feed kept the time of its last record');
    b.outputs.push(b.program.driverOutput());
    await b.program.stop();
    b.program = await launch({ display: b.display, home: b.home, env: b.env });
    b.page = b.program.session;
    // Its 3,000 pinned entries from the flood load first.
    await waitFor(() => b.page.execute('return !document.getElementById("loading-overlay");'), { what: 'B started again', timeoutMs: 60000 });
    await openSettings(b);

    const expected = await b.page.execute('return "Last synced: " + new Date(arguments[0]).toLocaleString();', [kept]);
    await waitFor(async () => (await b.page.execute('return document.getElementById("last-sync-time").textContent;')) === expected, {
      what: 'the kept time in the status row',
      explain: () => b.page.execute('return document.getElementById("last-sync-time").textContent;'),
      ...WAIT,
    });
    assert.equal(b.syncFile().lastSyncAt, kept);
  });

  it('wrote no token, state or copied text into any log or output', async () => {
    for (const device of devices) {
      device.outputs.push(device.program.driverOutput());
      await device.program.stop();
      device.program = null;
      for (const [where, text] of [['Quillbox.log', device.log()], ['the output', device.outputs.join('\n')]]) {
        for (const secret of secrets) assert.ok(!text.includes(secret), `${device.name}'s ${where} holds a secret`);
      }
      assert.match(device.log(), /\[SYNC\] Initializing sync manager/);
    }
  });
});
