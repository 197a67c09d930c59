import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, uninstallFakeHost } from './testing/fakeHost';

// Detection keeps its record in module state: each case loads a fresh module.
async function loadPlatform() {
  vi.resetModules();
  return import('./platform');
}

function setAddress(search: string): void {
  window.history.replaceState(null, '', `/${search}`);
}

function setWidth(width: number): void {
  Object.defineProperty(window, 'innerWidth', { value: width, configurable: true });
}

beforeEach(() => {
  document.body.className = '';
  setAddress('');
  setWidth(1024);
});

afterEach(() => {
  uninstallFakeHost();
});

describe('initializePlatform', () => {
  it.each([
    {
      name: 'inside the host on this system',
      host: 'linux',
      search: '',
      width: 1024,
      info: { platform: 'linux', isMobile: false, isDesktop: true, isWeb: false },
      classes: ['desktop-platform', 'platform-linux'],
    },
    {
      name: 'a host that reports android',
      host: 'android',
      search: '',
      width: 1024,
      info: { platform: 'android', isMobile: true, isDesktop: false, isWeb: false },
      classes: ['mobile-platform', 'platform-android'],
    },
    {
      name: 'the address override IOS, in capitals',
      host: 'linux',
      search: '?platform=IOS',
      width: 1024,
      info: { platform: 'ios', isMobile: true, isDesktop: false, isWeb: true },
      classes: ['mobile-platform', 'platform-ios', 'web-platform'],
    },
    {
      name: 'the address override macos outside the host',
      host: null,
      search: '?platform=macos',
      width: 400,
      info: { platform: 'macos', isMobile: false, isDesktop: true, isWeb: true },
      classes: ['desktop-platform', 'platform-macos', 'web-platform'],
    },
    {
      name: 'an unknown override, ignored',
      host: 'linux',
      search: '?platform=tablet',
      width: 1024,
      info: { platform: 'linux', isMobile: false, isDesktop: true, isWeb: false },
      classes: ['desktop-platform', 'platform-linux'],
    },
    {
      name: 'an empty override, ignored',
      host: null,
      search: '?platform=',
      width: 1024,
      info: { platform: 'linux', isMobile: false, isDesktop: true, isWeb: true },
      classes: ['desktop-platform', 'platform-linux', 'web-platform'],
    },
    {
      name: 'outside the host, 768 pixels wide',
      host: null,
      search: '',
      width: 768,
      info: { platform: 'linux', isMobile: true, isDesktop: false, isWeb: true },
      classes: ['mobile-platform', 'platform-linux', 'web-platform'],
    },
    {
      name: 'outside the host, 769 pixels wide',
      host: null,
      search: '',
      width: 769,
      info: { platform: 'linux', isMobile: false, isDesktop: true, isWeb: true },
      classes: ['desktop-platform', 'platform-linux', 'web-platform'],
    },
  ])('$name', async ({ host, search, width, info, classes }) => {
    if (host) installFakeHost({ platform: host });
    setAddress(search);
    setWidth(width);
    const platform = await loadPlatform();

    await platform.initializePlatform();

    expect(platform.getPlatformInfo()).toEqual(info);
    expect(platform.isMobile()).toBe(info.isMobile);
    expect([...document.body.classList]).toEqual(classes);
  });

  it('falls back to the default desktop record when the host reports no platform', async () => {
    const fake = installFakeHost({ platform: '' });
    const platform = await loadPlatform();

    await platform.initializePlatform();

    expect(platform.getPlatformInfo()).toEqual({ platform: 'linux', isMobile: false, isDesktop: true, isWeb: false });
    expect([...document.body.classList]).toEqual(['desktop-platform', 'platform-linux']);
    const messages = fake.logs.map((line) => line.message);
    expect(messages).toContain('[PLATFORM] Failed to detect platform: The host reported no platform name');
    expect(messages).toContain('[PLATFORM] Using default desktop platform as fallback');
  });

  it('logs the steps of a detection inside the host', async () => {
    const fake = installFakeHost();
    const platform = await loadPlatform();
    await platform.initializePlatform();
    expect(fake.logs.map((line) => [line.level, line.message])).toEqual([
      [3, '[PLATFORM] Starting platform initialization...'],
      [2, '[PLATFORM] Host platform: linux'],
      [3, '[PLATFORM] Detected: linux (desktop)'],
      [2, '[PLATFORM] Applied CSS classes: desktop-platform, platform-linux'],
      [3, '[PLATFORM] Platform initialization complete: {"platform":"linux","isMobile":false,"isDesktop":true,"isWeb":false}'],
    ]);
    expect(fake.calls.filter((call) => call.command.startsWith('plugin:os'))).toEqual([]);
  });

  it('logs an override and an unknown override', async () => {
    const fake = installFakeHost();
    setAddress('?platform=Android');
    let platform = await loadPlatform();
    await platform.initializePlatform();
    expect(fake.logs.map((line) => line.message)).toEqual(
      expect.arrayContaining([
        '[PLATFORM] Override detected: ?platform=Android',
        '[PLATFORM] Using override: android (mobile)',
        '[PLATFORM] Platform initialization complete (override): {"platform":"android","isMobile":true,"isDesktop":false,"isWeb":true}',
      ]),
    );

    fake.logs.length = 0;
    setAddress('?platform=tablet');
    platform = await loadPlatform();
    await platform.initializePlatform();
    expect(fake.logs).toContainEqual(expect.objectContaining({ level: 4, message: '[PLATFORM] Unknown platform override: tablet' }));
  });
});

describe('isMobile before detection', () => {
  it('answers false with a warning', async () => {
    const fake = installFakeHost();
    const platform = await loadPlatform();
    expect(platform.isMobile()).toBe(false);
    expect(fake.logs).toContainEqual(
      expect.objectContaining({ level: 4, message: '[PLATFORM] Platform not initialized, returning default desktop' }),
    );
  });
});
