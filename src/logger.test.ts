import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushLogs, formatMessage, logger } from './logger';
import { invokeExitApp } from './lib/host-bridge';
import { installFakeHost, uninstallFakeHost } from './lib/testing/fakeHost';

afterEach(() => {
  uninstallFakeHost();
  vi.restoreAllMocks();
});

describe('formatMessage', () => {
  const circular: Record<string, unknown> = { name: 'loop' };
  circular.self = circular;

  it.each<[string, unknown, string]>([
    ['no context', undefined, 'Saved'],
    ['a null context', null, 'Saved'],
    ['a text', 'to disk', 'Saved to disk'],
    ['an empty text', '', 'Saved '],
    ['an error', new Error('disk full'), 'Saved disk full'],
    ['an object', { id: 7, pinned: true }, 'Saved {"id":7,"pinned":true}'],
    ['a number', 0, 'Saved 0'],
    ['an array', [1, 'a'], 'Saved [1,"a"]'],
    ['a circular object', circular, 'Saved [object Object]'],
    ['a BigInt', 10n, 'Saved 10'],
    ['a function', () => 1, 'Saved () => 1'],
  ])('with %s', (_name, context, line) => {
    expect(formatMessage('Saved', context)).toBe(line);
  });
});

describe('logger inside the host', () => {
  it.each([
    ['trace', 1],
    ['debug', 2],
    ['info', 3],
    ['warn', 4],
    ['error', 5],
  ] as const)('%s sends level %i with the formatted line and the calling place', (method, level) => {
    const fake = installFakeHost();
    logger[method]('[TEST] Something happened:', { count: 2 });
    expect(fake.logs).toHaveLength(1);
    const [line] = fake.logs;
    expect(line).toMatchObject({ level, message: '[TEST] Something happened: {"count":2}' });
    expect(line?.location).toMatch(/logger\.test\.ts:\d+:\d+$/);
  });

  it('names the calling function however deep the stack, and leaves the stack depth as it was', () => {
    const fake = installFakeHost();
    const limit = Error.stackTraceLimit;
    function reportingCaller(): void {
      logger.warn('[TEST] from deep down');
    }
    const descend = (depth: number): void => (depth === 0 ? reportingCaller() : descend(depth - 1));
    descend(40);
    expect(fake.logs[0]?.location).toMatch(/^reportingCaller@.*logger\.test\.ts:\d+:\d+$/);
    expect(Error.stackTraceLimit).toBe(limit);
  });

  it('never reports a refused line to its caller', async () => {
    const fake = installFakeHost();
    fake.fail('plugin:log|batch', 'log service gone');
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    expect(() => logger.error('[TEST] lost line')).not.toThrow();
    await new Promise((resolve) => setTimeout(resolve, 0));
    process.off('unhandledRejection', unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });
});

describe('the lines on their way to the host', () => {
  afterEach(() => vi.useRealTimers());

  it('go together in one batch, in their order, a moment after the first', async () => {
    vi.useFakeTimers();
    const fake = installFakeHost();
    const sent: string[][] = [];
    fake.handle('plugin:log|batch', ({ records }: { records: Array<{ message: string }> }) => {
      sent.push(records.map((record) => record.message));
      return null;
    });
    logger.debug('[TEST] one');
    logger.info('[TEST] two');
    logger.warn('[TEST] three');
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    logger.trace('[TEST] four');
    await vi.advanceTimersByTimeAsync(100);
    expect(sent).toEqual([['[TEST] one', '[TEST] two', '[TEST] three'], ['[TEST] four']]);
  });

  it('go at once with an error line, the lines before it first', () => {
    vi.useFakeTimers();
    const fake = installFakeHost();
    logger.info('[TEST] before');
    logger.error('[TEST] failed');
    expect(fake.logBatches).toBe(1);
    flushLogs();
    expect(fake.logBatches).toBe(1);
    expect(fake.logs.map((line) => [line.level, line.message])).toEqual([[3, '[TEST] before'], [5, '[TEST] failed']]);
  });

  it('go before the exit and when the page goes away', async () => {
    vi.useFakeTimers();
    const fake = installFakeHost();
    let batchesAtExit = -1;
    fake.handle('exit_app', () => {
      batchesAtExit = fake.logBatches;
      return null;
    });
    logger.info('[TEST] last words');
    await invokeExitApp();
    expect(batchesAtExit).toBe(1);
    logger.info('[TEST] at unload');
    window.dispatchEvent(new Event('pagehide'));
    expect(fake.logBatches).toBe(2);
  });

  it('are cut into batches of at most 200', () => {
    vi.useFakeTimers();
    const fake = installFakeHost();
    for (let i = 0; i < 450; i++) logger.debug(`[TEST] line ${i}`);
    expect(fake.logBatches).toBe(2);
    expect(fake.logs.map((line) => line.message)).toEqual(Array.from({ length: 450 }, (_, i) => `[TEST] line ${i}`));
    expect(fake.logBatches).toBe(3);
  });
});

describe('logger outside the host', () => {
  it('writes nothing anywhere', () => {
    const consoleSpies = (['log', 'debug', 'info', 'warn', 'error', 'trace'] as const).map((name) =>
      vi.spyOn(console, name).mockImplementation(() => undefined),
    );
    const fake = installFakeHost();
    uninstallFakeHost();
    for (const method of ['trace', 'debug', 'info', 'warn', 'error'] as const) logger[method]('[TEST] quiet', 'x');
    expect(fake.logs).toEqual([]);
    for (const spy of consoleSpies) expect(spy).not.toHaveBeenCalled();
  });
});

describe('console mirror of the host log', () => {
  async function loadLoggerInHost() {
    const fake = installFakeHost();
    vi.resetModules();
    await import('./logger');
    await vi.waitFor(() => expect(fake.listenerCount('log://log')).toBe(1), { interval: 2 });
    return fake;
  }

  it('writes each host record to the console at its level, without terminal colours', async () => {
    const spies = {
      log: vi.spyOn(console, 'log').mockImplementation(() => undefined),
      debug: vi.spyOn(console, 'debug').mockImplementation(() => undefined),
      info: vi.spyOn(console, 'info').mockImplementation(() => undefined),
      warn: vi.spyOn(console, 'warn').mockImplementation(() => undefined),
      error: vi.spyOn(console, 'error').mockImplementation(() => undefined),
    };
    const fake = await loadLoggerInHost();

    fake.emit('log://log', { level: 1, message: 'trace line' });
    fake.emit('log://log', { level: 2, message: '\u001b[2mdebug line\u001b[0m' });
    fake.emit('log://log', { level: 3, message: '\u001b[32mINFO\u001b[0m ready' });
    fake.emit('log://log', { level: 4, message: '\u001b[1;33mwarn line\u001b[0m' });
    fake.emit('log://log', { level: 5, message: '\u001b[31merror line\u001b[39m' });

    expect(spies.log).toHaveBeenCalledWith('trace line');
    expect(spies.debug).toHaveBeenCalledWith('debug line');
    expect(spies.info).toHaveBeenCalledWith('INFO ready');
    expect(spies.warn).toHaveBeenCalledWith('warn line');
    expect(spies.error).toHaveBeenCalledWith('error line');
  });

  it('reports a failed subscription on the console', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const fake = installFakeHost();
    fake.fail('plugin:event|listen', 'listen refused');
    vi.resetModules();
    await import('./logger');
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('Failed to attach console:', 'listen refused'), {
      interval: 2,
    });
  });
});
