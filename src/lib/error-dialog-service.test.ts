import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ErrorDialogService, type ErrorDialogServiceApi, type MessageDialogKind } from './error-dialog-service';
import { installFakeHost, uninstallFakeHost, type FakeHost } from './testing/fakeHost';

const INFO = 3;
const WARN = 4;
const ERROR = 5;

interface DialogCase {
  operation: keyof ErrorDialogServiceApi;
  tag: string;
  level: number;
  kind: MessageDialogKind;
  consoleMethod: 'error' | 'warn' | 'info';
  consoleLine: string;
}

const dialogCases: DialogCase[] = [
  {
    operation: 'showError',
    tag: '[ERROR_DIALOG]',
    level: ERROR,
    kind: 'error',
    consoleMethod: 'error',
    consoleLine: 'Copy failed: disk full',
  },
  {
    operation: 'showPermissionWarning',
    tag: '[PERMISSION_WARNING_DIALOG]',
    level: WARN,
    kind: 'warning',
    consoleMethod: 'warn',
    consoleLine: '[PERMISSION_WARNING] Copy failed: disk full',
  },
  {
    operation: 'showFatalError',
    tag: '[FATAL_ERROR_DIALOG]',
    level: ERROR,
    kind: 'error',
    consoleMethod: 'error',
    consoleLine: '[FATAL] Copy failed: disk full',
  },
  {
    operation: 'showWarning',
    tag: '[WARNING_DIALOG]',
    level: WARN,
    kind: 'warning',
    consoleMethod: 'warn',
    consoleLine: 'Copy failed: disk full',
  },
  {
    operation: 'showInfo',
    tag: '[INFO_DIALOG]',
    level: INFO,
    kind: 'info',
    consoleMethod: 'info',
    consoleLine: 'Copy failed: disk full',
  },
];

const TITLE = 'Copy failed';
const MESSAGE = 'disk full';
const EXIT_LINE = '[FATAL_ERROR_DIALOG] Exiting application after fatal error';

function deferred(): { promise: Promise<null>; resolve: () => void } {
  let resolve!: () => void;
  const promise = new Promise<null>((done) => {
    resolve = () => done(null);
  });
  return { promise, resolve };
}

let alertSpy: ReturnType<typeof vi.spyOn>;
let closeSpy: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  alertSpy = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
  closeSpy = vi.spyOn(window, 'close').mockImplementation(() => undefined);
});

afterEach(() => {
  uninstallFakeHost();
  vi.restoreAllMocks();
});

describe('ErrorDialogService inside the host', () => {
  let fake: FakeHost;

  beforeEach(() => {
    fake = installFakeHost();
  });

  it.each(dialogCases)('$operation logs its line and shows a "$kind" message dialog', async (c) => {
    await ErrorDialogService[c.operation](TITLE, MESSAGE);

    expect(fake.logs[0]).toMatchObject({ level: c.level, message: `${c.tag} ${TITLE}: ${MESSAGE}` });
    const dialogs = fake.callsTo('plugin:dialog|message');
    expect(dialogs.map((call) => call.args)).toEqual([{ message: MESSAGE, title: TITLE, kind: c.kind }]);
    expect(alertSpy).not.toHaveBeenCalled();
  });

  it.each(dialogCases)('$operation falls back to the alert box when the dialog fails', async (c) => {
    fake.fail('plugin:dialog|message', 'no display');

    await ErrorDialogService[c.operation](TITLE, MESSAGE);

    expect(fake.logs).toContainEqual(
      expect.objectContaining({
        level: ERROR,
        message: `${c.tag} Failed to show dialog, using alert fallback: no display`,
      }),
    );
    expect(alertSpy).toHaveBeenCalledTimes(1);
    expect(alertSpy).toHaveBeenCalledWith(`${TITLE}: ${MESSAGE}`);
  });

  it.each(dialogCases)('$operation resolves only once the dialog has been closed', async (c) => {
    const closing = deferred();
    fake.handle('plugin:dialog|message', () => closing.promise);
    let settled = false;

    const shown = ErrorDialogService[c.operation](TITLE, MESSAGE).then(() => {
      settled = true;
    });
    await vi.waitFor(() => expect(fake.callsTo('plugin:dialog|message')).toHaveLength(1));
    await new Promise((done) => setTimeout(done, 0));
    expect(settled).toBe(false);

    closing.resolve();
    await shown;
    expect(settled).toBe(true);
  });

  it('showPermissionWarning brings the main window back before its dialog', async () => {
    fake.window.visible = false;
    fake.handle('plugin:dialog|message', () => {
      expect(fake.window.visible).toBe(true);
      return null;
    });

    await ErrorDialogService.showPermissionWarning(TITLE, MESSAGE);

    expect(fake.commandNames()).toEqual(['show_app', 'plugin:dialog|message']);
  });

  it('showPermissionWarning still shows its dialog when the window cannot be shown', async () => {
    fake.fail('show_app', 'Failed to get main window');

    await ErrorDialogService.showPermissionWarning(TITLE, MESSAGE);

    expect(fake.callsTo('plugin:dialog|message')).toHaveLength(1);
  });

  it('only showFatalError ends the program', async () => {
    for (const c of dialogCases.filter((entry) => entry.operation !== 'showFatalError')) {
      await ErrorDialogService[c.operation](TITLE, MESSAGE);
    }
    expect(fake.callsTo('exit_app')).toHaveLength(0);
    expect(fake.exited).toBe(false);
  });

  describe('showFatalError', () => {
    it('ends the program after the dialog has been closed', async () => {
      const closing = deferred();
      fake.handle('plugin:dialog|message', () => closing.promise);

      const shown = ErrorDialogService.showFatalError('Application Error', 'stores failed');
      await vi.waitFor(() => expect(fake.callsTo('plugin:dialog|message')).toHaveLength(1));
      await new Promise((done) => setTimeout(done, 0));
      expect(fake.callsTo('exit_app')).toHaveLength(0);

      closing.resolve();
      await shown;
      expect(fake.commandNames()).toEqual(['plugin:dialog|message', 'exit_app']);
      expect(fake.exited).toBe(true);
      expect(fake.logs.map((line) => [line.level, line.message])).toEqual([
        [ERROR, '[FATAL_ERROR_DIALOG] Application Error: stores failed'],
        [INFO, EXIT_LINE],
      ]);
      expect(closeSpy).not.toHaveBeenCalled();
    });

    it('shows the alert box and still ends the program when the dialog fails', async () => {
      fake.fail('plugin:dialog|message', 'no display');
      const order: string[] = [];
      alertSpy.mockImplementation(() => order.push('alert'));
      fake.handle('exit_app', () => {
        order.push('exit_app');
        fake.exited = true;
        return null;
      });

      await ErrorDialogService.showFatalError(TITLE, MESSAGE);

      expect(order).toEqual(['alert', 'exit_app']);
      expect(fake.exited).toBe(true);
      expect(fake.logs.map((line) => line.message)).toEqual([
        `[FATAL_ERROR_DIALOG] ${TITLE}: ${MESSAGE}`,
        '[FATAL_ERROR_DIALOG] Failed to show dialog, using alert fallback: no display',
        EXIT_LINE,
      ]);
    });

    it('closes the window when exit_app fails', async () => {
      fake.fail('exit_app', 'exit refused');

      await ErrorDialogService.showFatalError(TITLE, MESSAGE);

      expect(fake.callsTo('exit_app')).toHaveLength(1);
      expect(closeSpy).toHaveBeenCalledTimes(1);
    });
  });
});

describe('ErrorDialogService outside the host', () => {
  it.each(dialogCases)('$operation writes $consoleMethod: "$consoleLine" and shows nothing', async (c) => {
    const methods = {
      error: vi.spyOn(console, 'error').mockImplementation(() => undefined),
      warn: vi.spyOn(console, 'warn').mockImplementation(() => undefined),
      info: vi.spyOn(console, 'info').mockImplementation(() => undefined),
    };

    await ErrorDialogService[c.operation](TITLE, MESSAGE);

    for (const [name, spy] of Object.entries(methods)) {
      if (name === c.consoleMethod) expect(spy.mock.calls).toEqual([[c.consoleLine]]);
      else expect(spy).not.toHaveBeenCalled();
    }
    expect(alertSpy).not.toHaveBeenCalled();
    expect(closeSpy).not.toHaveBeenCalled();
  });
});
