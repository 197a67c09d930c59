import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  confirmDialog,
  defaultImageFileName,
  getAppVersion,
  HostImage,
  invokeCheckAccessibilityPermissions,
  invokeExitApp,
  invokeHideAndPaste,
  invokeShowApp,
  isAutostartEnabled,
  openExternalUrl,
  readClipboardImage,
  saveImageAsFile,
  setAutostart,
  setPollingInterval,
} from './host-bridge';
import { installFakeHost, uninstallFakeHost, type FakeHost } from './testing/fakeHost';

let fake: FakeHost;

beforeEach(() => {
  fake = installFakeHost();
  vi.spyOn(console, 'trace').mockImplementation(() => undefined);
});

afterEach(() => {
  uninstallFakeHost();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function logged(level: number, message: string): boolean {
  return fake.logs.some((line) => line.level === level && line.message === message);
}

type Outcome = { value: unknown } | { rejects: string };

interface WrapperCase {
  name: string;
  run: () => Promise<unknown>;
  setup?: (fake: FakeHost) => void;
  command: string;
  args: unknown;
  success: Outcome;
  failure: Outcome;
  failureLog?: [level: number, message: string];
}

const ERROR = 5;
const DEBUG = 2;

const wrapperCases: WrapperCase[] = [
  {
    name: 'invokeShowApp',
    run: invokeShowApp,
    command: 'show_app',
    args: {},
    success: { value: undefined },
    failure: { value: undefined },
    failureLog: [ERROR, '[SHOW_APP] Failed to show app: boom'],
  },
  {
    name: 'invokeHideAndPaste',
    run: invokeHideAndPaste,
    command: 'hide_and_paste',
    args: {},
    success: { value: true },
    failure: { value: false },
    failureLog: [ERROR, '[HIDE_AND_PASTE] Failed to invoke hide and paste: boom'],
  },
  {
    name: 'invokeCheckAccessibilityPermissions',
    run: invokeCheckAccessibilityPermissions,
    command: 'check_accessibility_permissions',
    args: {},
    success: { value: true },
    failure: { value: false },
    failureLog: [DEBUG, '[ACCESSIBILITY] Permissions check failed (not granted): boom'],
  },
  {
    name: 'setPollingInterval',
    run: () => setPollingInterval(50),
    command: 'set_polling_interval',
    args: { intervalMs: 50 },
    success: { value: undefined },
    failure: { rejects: 'boom' },
    failureLog: [ERROR, '[POLLING_INTERVAL] Failed to set polling interval: boom'],
  },
  {
    name: 'isAutostartEnabled',
    run: isAutostartEnabled,
    setup: (host) => {
      host.autostart = true;
    },
    command: 'plugin:autostart|is_enabled',
    args: {},
    success: { value: true },
    failure: { value: false },
    failureLog: [ERROR, '[AUTOSTART] Error checking autostart status: boom'],
  },
  {
    name: 'setAutostart(true)',
    run: () => setAutostart(true),
    command: 'plugin:autostart|enable',
    args: {},
    success: { value: undefined },
    failure: { rejects: 'boom' },
    failureLog: [ERROR, '[AUTOSTART] Failed to set autostart to true: boom'],
  },
  {
    name: 'setAutostart(false)',
    run: () => setAutostart(false),
    command: 'plugin:autostart|disable',
    args: {},
    success: { value: undefined },
    failure: { rejects: 'boom' },
    failureLog: [ERROR, '[AUTOSTART] Failed to set autostart to false: boom'],
  },
  {
    name: 'confirmDialog with a title',
    run: () => confirmDialog('Delete everything?', 'Careful'),
    setup: (host) => {
      host.dialog.askAnswer = true;
    },
    command: 'plugin:dialog|ask',
    args: { message: 'Delete everything?', title: 'Careful', kind: 'warning' },
    success: { value: true },
    failure: { value: false },
    failureLog: [ERROR, '[DIALOG] Failed to show confirmation dialog: boom'],
  },
  {
    name: 'confirmDialog without a title',
    run: () => confirmDialog('Sign out?'),
    command: 'plugin:dialog|ask',
    args: { message: 'Sign out?', title: 'Confirm', kind: 'warning' },
    success: { value: false },
    failure: { value: false },
    failureLog: [ERROR, '[DIALOG] Failed to show confirmation dialog: boom'],
  },
  {
    name: 'getAppVersion',
    run: getAppVersion,
    command: 'plugin:app|version',
    args: {},
    success: { value: '0.0.8' },
    failure: { rejects: 'boom' },
  },
];

async function expectOutcome(promise: Promise<unknown>, outcome: Outcome): Promise<void> {
  if ('rejects' in outcome) await expect(promise).rejects.toBe(outcome.rejects);
  else await expect(promise).resolves.toEqual(outcome.value);
}

describe.each(wrapperCases)('$name inside the host', (c) => {
  it('sends its command with its arguments and answers', async () => {
    c.setup?.(fake);
    await expectOutcome(c.run(), c.success);
    expect(fake.calls).toEqual([{ command: c.command, args: c.args }]);
  });

  it('on failure logs and answers as documented', async () => {
    c.setup?.(fake);
    fake.fail(c.command, 'boom');
    await expectOutcome(c.run(), c.failure);
    if (c.failureLog) expect(logged(...c.failureLog)).toBe(true);
  });
});

describe('wrappers outside the desktop host', () => {
  beforeEach(() => uninstallFakeHost());

  it.each<[string, () => Promise<unknown>, Outcome]>([
    ['invokeShowApp', invokeShowApp, { value: undefined }],
    ['invokeHideAndPaste', invokeHideAndPaste, { value: false }],
    ['invokeCheckAccessibilityPermissions', invokeCheckAccessibilityPermissions, { value: false }],
    ['setPollingInterval', () => setPollingInterval(2000), { value: undefined }],
    ['isAutostartEnabled', isAutostartEnabled, { value: false }],
    ['readClipboardImage', readClipboardImage, { value: null }],
    ['saveImageAsFile', () => saveImageAsFile('data:image/png;base64,AA=='), { value: false }],
    ['openExternalUrl', () => openExternalUrl('https://site.test/'), { value: undefined }],
  ])('%s degrades without the host', async (_name, run, outcome) => {
    await expectOutcome(run(), outcome);
    expect(fake.calls).toEqual([]);
  });

  it.each<[string, () => Promise<unknown>]>([
    ['setAutostart', () => setAutostart(true)],
    ['getAppVersion', getAppVersion],
  ])('%s fails without the host', async (_name, run) => {
    await expect(run()).rejects.toThrow('The desktop host is not available');
  });

  it('confirmDialog asks the web view and shows no title', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    await expect(confirmDialog('Proceed?', 'Title')).resolves.toBe(true);
    expect(confirm).toHaveBeenCalledWith('Proceed?');
  });

  it('invokeExitApp closes the window', async () => {
    const close = vi.spyOn(window, 'close').mockImplementation(() => undefined);
    await invokeExitApp();
    expect(close).toHaveBeenCalledTimes(1);
  });
});

describe('invokeExitApp', () => {
  it('asks the host to exit and leaves the window alone', async () => {
    const close = vi.spyOn(window, 'close').mockImplementation(() => undefined);
    await invokeExitApp();
    expect(fake.exited).toBe(true);
    expect(close).not.toHaveBeenCalled();
  });

  it('closes the window when exit_app fails', async () => {
    const close = vi.spyOn(window, 'close').mockImplementation(() => undefined);
    fake.fail('exit_app', 'boom');
    await invokeExitApp();
    expect(close).toHaveBeenCalledTimes(1);
    expect(logged(ERROR, '[EXIT_APP] Failed to invoke exit_app: boom')).toBe(true);
  });
});

describe('readClipboardImage', () => {
  it('hands out an image handle whose size and pixels come from the host', async () => {
    const rgba = new Uint8Array([1, 2, 3, 255, 4, 5, 6, 128]);
    fake.clipboard.image = { width: 2, height: 1, rgba };

    const image = await readClipboardImage();
    expect(image).toBeInstanceOf(HostImage);
    await expect(image!.size()).resolves.toEqual({ width: 2, height: 1 });
    const pixels = await image!.rgba();
    expect(pixels).toBeInstanceOf(Uint8Array);
    expect([...pixels]).toEqual([...rgba]);

    await image!.close();
    await image!.close();
    expect(fake.openResources('image')).toEqual([]);
    expect(fake.callsTo('plugin:resources|close')).toHaveLength(1);
  });

  it('answers null for a clipboard without an image', async () => {
    await expect(readClipboardImage()).resolves.toBeNull();
    expect(logged(DEBUG, '[CLIPBOARD] readClipboardImage: no image (The clipboard holds no image)')).toBe(true);
  });
});

describe('saveImageAsFile', () => {
  const pngBytes = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff];
  const pngDataUrl = `data:image/png;base64,${btoa(String.fromCharCode(...pngBytes))}`;

  it('proposes the local date and time as the file name', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 2, 7, 9, 5, 3));
    fake.dialog.savePath = null;

    await expect(saveImageAsFile(pngDataUrl)).resolves.toBe(false);
    expect(fake.callsTo('plugin:dialog|save')[0]?.args).toEqual({
      options: {
        defaultPath: 'clipboard-2026-03-07-090503.png',
        filters: [{ name: 'PNG Image', extensions: ['png'] }],
      },
    });
  });

  it.each([
    [new Date(2026, 2, 7, 9, 5, 3), 'clipboard-2026-03-07-090503.png'],
    [new Date(2025, 11, 31, 23, 59, 59), 'clipboard-2025-12-31-235959.png'],
    [new Date(2030, 0, 1, 0, 0, 0), 'clipboard-2030-01-01-000000.png'],
  ])('names %s as %s', (date, name) => {
    expect(defaultImageFileName(date)).toBe(name);
  });

  it('writes the decoded bytes to the chosen path, sent raw with the path in a header', async () => {
    const path = '/home/user/My Pictures/shot #1.png';
    fake.dialog.savePath = path;

    await expect(saveImageAsFile(pngDataUrl)).resolves.toBe(true);
    const [write] = fake.callsTo('plugin:fs|write_file');
    expect(write?.headers).toEqual({ path: encodeURIComponent(path) });
    expect([...(write?.args as Uint8Array)]).toEqual(pngBytes);
    expect([...fake.files.get(path)!]).toEqual(pngBytes);
    expect(logged(3, `[SAVE_IMAGE] Successfully saved image to: ${path}`)).toBe(true);
  });

  it('answers false on cancel without checking the data', async () => {
    fake.dialog.savePath = null;
    await expect(saveImageAsFile('not a data url')).resolves.toBe(false);
    expect(fake.commandNames()).toEqual(['plugin:dialog|save']);
    expect(logged(DEBUG, '[SAVE_IMAGE] User cancelled save dialog')).toBe(true);
  });

  it.each([
    ['not a data url', 'Invalid image data URL format'],
    ['data:text/plain;base64,AAAA', 'Invalid image data URL format'],
    ['data:image/png,AAAA', 'Invalid image data URL format'],
    ['data:image/png;base64,', 'Base64 data missing from image URL'],
  ])('after a path was chosen, %j fails with "%s"', async (dataUrl, message) => {
    fake.dialog.savePath = '/tmp/out.png';
    await expect(saveImageAsFile(dataUrl)).rejects.toThrow(message);
    expect(fake.commandNames()).toEqual(['plugin:dialog|save']);
    expect(logged(ERROR, `[SAVE_IMAGE] Failed to save image: ${message}`)).toBe(true);
  });

  it('fails on base64 that does not decode', async () => {
    fake.dialog.savePath = '/tmp/out.png';
    await expect(saveImageAsFile('data:image/png;base64,@@@@')).rejects.toBeDefined();
    expect(fake.callsTo('plugin:fs|write_file')).toEqual([]);
  });

  it('passes a failed write on', async () => {
    fake.dialog.savePath = '/tmp/out.png';
    fake.fail('plugin:fs|write_file', 'No space left on device');
    await expect(saveImageAsFile(pngDataUrl)).rejects.toBe('No space left on device');
    expect(logged(ERROR, '[SAVE_IMAGE] Failed to save image: No space left on device')).toBe(true);
  });
});

describe('openExternalUrl', () => {
  it('opens the address in the default browser, then hides the window', async () => {
    await openExternalUrl('https://site.test/en/pro?state=1234');
    expect(fake.calls).toEqual([
      { command: 'plugin:opener|open_url', args: { url: 'https://site.test/en/pro?state=1234' } },
      { command: 'plugin:window|hide', args: { label: 'main' } },
    ]);
    expect(fake.opened).toEqual(['https://site.test/en/pro?state=1234']);
    expect(fake.window.visible).toBe(false);
  });

  it.each([
    ['https://site.test/en/pro?state=5f1c-secret', 'https://site.test/en/pro'],
    ['https://site.test/page#access_token=secret', 'https://site.test/page'],
    ['https://site.test/a?x=1#secret', 'https://site.test/a'],
    ['mailto:help@site.test', 'mailto:help@site.test'],
  ])('logs %s as %s', async (url, shown) => {
    await openExternalUrl(url);
    expect(logged(3, `[OPENER] Opening external URL: ${shown}`)).toBe(true);
    expect(fake.logs.some((line) => line.message.includes('secret'))).toBe(false);
  });

  it.each([
    { name: 'a browser that does not start', url: 'https://site.test/', fail: 'Failed to open https://site.test/: Failed to execute child process "nobrowser"' },
    { name: 'an address the opener refuses', url: 'ftp://site.test/file', fail: null },
  ])('passes on $name and leaves the window shown', async ({ url, fail }) => {
    if (fail) fake.fail('plugin:opener|open_url', fail);
    const reason = fail ?? `Not allowed to open url ${url}`;
    await expect(openExternalUrl(url)).rejects.toBe(reason);
    expect(fake.callsTo('plugin:window|hide')).toEqual([]);
    expect(fake.window.visible).toBe(true);
    expect(logged(ERROR, `[OPENER] Failed to open URL: ${reason}`)).toBe(true);
  });

  it('has opened the address when the window then cannot be hidden, and does not fail', async () => {
    fake.fail('plugin:window|hide', 'window is gone');
    await expect(openExternalUrl('https://site.test/')).resolves.toBeUndefined();
    expect(fake.opened).toEqual(['https://site.test/']);
    expect(logged(ERROR, '[OPENER] Failed to hide the window after opening URL: window is gone')).toBe(true);
  });
});

describe('wrapper log lines', () => {
  it('setPollingInterval logs before and after the command, with the number unclamped', async () => {
    await setPollingInterval(60000);
    expect(fake.logs.map((line) => line.message)).toEqual([
      '[POLLING_INTERVAL] Setting polling interval to 60000ms',
      '[POLLING_INTERVAL] Successfully updated polling interval to 60000ms',
    ]);
    expect(fake.pollingIntervalMs).toBe(50000);
  });

  it('isAutostartEnabled and setAutostart log their progress', async () => {
    await isAutostartEnabled();
    await setAutostart(true);
    expect(fake.logs.map((line) => line.message)).toEqual([
      '[AUTOSTART] isAutostartEnabled called',
      '[AUTOSTART] Checking autostart status...',
      '[AUTOSTART] Autostart status: false',
      '[AUTOSTART] setAutostart called with enabled: true',
      '[AUTOSTART] Autostart enabled successfully',
    ]);
  });

  it('invokeHideAndPaste writes a stack trace to the console', async () => {
    await invokeHideAndPaste();
    expect(console.trace).toHaveBeenCalledWith('[HIDE_AND_PASTE] Trace for hide_and_paste call');
  });
});
