import { afterEach, describe, expect, it } from 'vitest';
import { invoke } from '../bridge';
import { installFakeHost, uninstallFakeHost } from './fakeHost';

afterEach(() => uninstallFakeHost());

describe('fake host', () => {
  it('keeps store values in memory until save writes them to its file', async () => {
    const fake = installFakeHost();
    fake.store.seed('app-store.json', { kept: 'old' });

    const rid = await invoke<number>('plugin:store|load', { path: 'app-store.json' });
    await expect(invoke('plugin:store|load', { path: 'app-store.json' })).resolves.toBe(rid);
    await expect(invoke('plugin:store|get', { rid, key: 'kept' })).resolves.toEqual(['old', true]);
    await expect(invoke('plugin:store|get', { rid, key: 'missing' })).resolves.toEqual([null, false]);

    await invoke('plugin:store|set', { rid, key: 'new', value: 'v' });
    expect(fake.store.saved('app-store.json')).toEqual({ kept: 'old' });
    await expect(invoke('plugin:store|delete', { rid, key: 'kept' })).resolves.toBe(true);
    await expect(invoke('plugin:store|delete', { rid, key: 'kept' })).resolves.toBe(false);
    await invoke('plugin:store|save', { rid });
    expect(fake.store.saved('app-store.json')).toEqual({ new: 'v' });

    await expect(invoke('plugin:store|get', { rid: 999, key: 'k' })).rejects.toBe('resource id 999 is invalid');
  });

  it('answers with the bridge texts for unknown and refused commands', async () => {
    installFakeHost();
    await expect(invoke('Hide_And_Paste')).rejects.toBe('Command Hide_And_Paste not found');
    await expect(invoke('plugin:fs|read_file')).rejects.toBe('Command plugin:fs|read_file not allowed by ACL');
    await expect(invoke('plugin:store')).rejects.toBe('Command plugin:store not allowed by ACL');
  });

  it('grants what the host grants, from the same permission data', async () => {
    const fake = installFakeHost({ version: '2.0.0' });
    await expect(invoke('plugin:app|shell_version')).resolves.toBe(fake.hostObject.version);
    await expect(invoke('plugin:clipboard-manager|write_html')).rejects.toBe(
      'Command plugin:clipboard-manager|write_html not allowed by ACL',
    );
  });

  it('refuses arguments the bridge cannot send and goes on with the next call', async () => {
    installFakeHost();
    const cycle: Record<string, unknown> = {};
    cycle.self = cycle;
    const cmd = 'check_accessibility_permissions';
    await expect(invoke(cmd, null as never)).rejects.toBe(`invalid args for command \`${cmd}\`: not a JSON object`);
    await expect(invoke(cmd, [1] as never)).rejects.toBe(`invalid args for command \`${cmd}\`: not a JSON object`);
    await expect(invoke(cmd, { n: 1n })).rejects.toMatch(/^invalid args for command `check_accessibility_permissions`: /);
    await expect(invoke(cmd, cycle)).rejects.toMatch(/^invalid args for command `check_accessibility_permissions`: /);
    await expect(invoke(cmd)).resolves.toBeNull();
  });

  it.each<[unknown, string | number]>([
    [{ intervalMs: 50 }, 100],
    [{ intervalMs: 60000 }, 50000],
    [{ intervalMs: 1500 }, 1500],
    [{ intervalMs: 1500.5 }, 'invalid args `intervalMs` for command `set_polling_interval`: invalid type: 1500.5, expected u64'],
    [{ intervalMs: '1500' }, 'invalid args `intervalMs` for command `set_polling_interval`: invalid type: "1500", expected u64'],
    [{}, 'invalid args `intervalMs` for command `set_polling_interval`: command set_polling_interval missing required key intervalMs'],
  ])('set_polling_interval %j gives %j', async (args, expected) => {
    const fake = installFakeHost();
    const call = invoke('set_polling_interval', args as Record<string, unknown>);
    if (typeof expected === 'number') {
      await expect(call).resolves.toBeNull();
      expect(fake.pollingIntervalMs).toBe(expected);
    } else {
      await expect(call).rejects.toBe(expected);
    }
  });

  it('writes files only to a path the save dialog returned', async () => {
    const fake = installFakeHost();
    const body = new Uint8Array([1, 2, 3]);
    const headers = { path: encodeURIComponent('/tmp/a b.png') };
    await expect(invoke('plugin:fs|write_file', body, { headers })).rejects.toBe('forbidden path: /tmp/a b.png');

    fake.dialog.savePath = '/tmp/a b.png';
    await invoke('plugin:dialog|save', { options: {} });
    await invoke('plugin:fs|write_file', body, { headers });
    expect([...fake.files.get('/tmp/a b.png')!]).toEqual([1, 2, 3]);
  });

  it('answers raw image bytes as an ArrayBuffer and scripted failures a limited number of times', async () => {
    const fake = installFakeHost();
    fake.clipboard.image = { width: 1, height: 1, rgba: new Uint8Array([9, 8, 7, 6]) };
    fake.fail('plugin:clipboard-manager|read_image', 'busy', 1);
    await expect(invoke('plugin:clipboard-manager|read_image')).rejects.toBe('busy');
    const rid = await invoke<number>('plugin:clipboard-manager|read_image');
    const bytes = await invoke('plugin:image|rgba', { rid });
    expect(bytes).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(bytes as ArrayBuffer)]).toEqual([9, 8, 7, 6]);
  });

  it('records calls in the order they were made and scripts answers', async () => {
    const fake = installFakeHost();
    fake.handle('plugin:dialog|ask', (args: { message: string }) => args.message.startsWith('Yes'));
    const answers = await Promise.all([
      invoke('plugin:dialog|ask', { message: 'Yes please' }),
      invoke('plugin:dialog|ask', { message: 'No thanks' }),
      invoke('show_app'),
    ]);
    expect(answers).toEqual([true, false, null]);
    expect(fake.commandNames()).toEqual(['plugin:dialog|ask', 'plugin:dialog|ask', 'show_app']);
  });
});
