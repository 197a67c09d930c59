import { afterEach, describe, expect, it, vi } from 'vitest';
import { hostPlatform, invoke, isHostAvailable, listen } from './bridge';
import { installFakeHost, uninstallFakeHost } from './testing/fakeHost';

afterEach(() => uninstallFakeHost());

describe('bridge', () => {
  it('without the host: not available, and calls fail', async () => {
    expect(isHostAvailable()).toBe(false);
    await expect(invoke('show_app')).rejects.toThrow('The desktop host is not available');
    await expect(listen('clipboard-changed', () => undefined)).rejects.toThrow('The desktop host is not available');
    expect(() => hostPlatform()).toThrow('The host reported no platform name');
  });

  it('passes the host error text through unchanged', async () => {
    installFakeHost();
    expect(isHostAvailable()).toBe(true);
    await expect(invoke('no_such_command')).rejects.toBe('Command no_such_command not found');
    await expect(invoke('plugin:dialog|confirm', { message: 'x' })).rejects.toBe(
      'Command plugin:dialog|confirm not allowed by ACL',
    );
  });

  it('delivers events until unlisten, and detaches even when the host cannot unlisten', async () => {
    const fake = installFakeHost();
    const handler = vi.fn();
    const unlisten = await listen('clipboard-changed', handler);

    fake.emit('clipboard-changed', null);
    expect(handler).toHaveBeenCalledWith(expect.objectContaining({ event: 'clipboard-changed', payload: null }));

    fake.fail('plugin:event|unlisten', 'unlisten refused');
    await expect(unlisten()).resolves.toBeUndefined();
    fake.emit('clipboard-changed', null);
    expect(handler).toHaveBeenCalledTimes(1);
    await unlisten();
    expect(fake.callsTo('plugin:event|unlisten')).toHaveLength(1);
  });

  it('reads the platform name the host put in the page', () => {
    installFakeHost({ platform: 'linux' });
    expect(hostPlatform()).toBe('linux');
  });
});
