// The page's logger: every line goes to the host's log at its level. Outside the desktop host
// it writes nothing.
import { invoke, isHostAvailable, listen } from './lib/bridge';

export type LogLevel = 'trace' | 'debug' | 'info' | 'warn' | 'error';

const LEVEL_NUMBERS: Record<LogLevel, number> = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 };

export interface Logger {
  trace(message: string, context?: unknown): void;
  debug(message: string, context?: unknown): void;
  info(message: string, context?: unknown): void;
  warn(message: string, context?: unknown): void;
  error(message: string, context?: unknown): void;
}

/** The line the logger sends: the message, then a space and the context when there is one. */
export function formatMessage(message: string, context?: unknown): string {
  if (context === null || context === undefined) return message;
  if (context instanceof Error) return `${message} ${context.message}`;
  if (typeof context === 'string') return `${message} ${context}`;
  let json: string | undefined;
  try {
    json = JSON.stringify(context);
  } catch {
    json = undefined; // circular or BigInt: its text form below
  }
  return `${message} ${json ?? safeText(context)}`;
}

function safeText(value: unknown): string {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

// Frames between the caller and the stack capture: captureLocation, send, the level method. The
// level methods call `send` as a statement: a call in tail position of strict code leaves no frame
// of its own in JavaScriptCore (proper tail calls), which would name the caller's caller instead.
const LOGGER_FRAMES = 3;
const V8_FRAME = /^at\s+(?:(.*?)\s+\()?(.+?):(\d+):(\d+)\)?$/;
const JSC_FRAME = /^(.*?)@(.+?):(\d+):(\d+)$/;

/** The calling place as "function@file:line:column", read from the call stack. */
function captureLocation(): string | undefined {
  // Only the frames up to the caller's are made: a deep stack costs no more than a shallow one.
  const limit = Error.stackTraceLimit;
  Error.stackTraceLimit = LOGGER_FRAMES + 1;
  let stack: string | undefined;
  try {
    stack = new Error().stack;
  } finally {
    Error.stackTraceLimit = limit;
  }
  if (!stack) return undefined;
  const frames = stack
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '' && !/^\w*Error\b/.test(line));
  const frame = frames[LOGGER_FRAMES];
  if (!frame) return undefined;
  const match = V8_FRAME.exec(frame) ?? JSC_FRAME.exec(frame);
  if (!match) return undefined;
  const [, name, file, line, column] = match;
  return `${name || '<anonymous>'}@${file}:${line}:${column}`;
}

interface LogRecord {
  level: number;
  message: string;
  location?: string;
}

// Lines wait a moment and go to the host together: one bridge call for the many lines of one piece
// of work instead of one call each. An error line goes at once, with everything before it.
const FLUSH_DELAY_MS = 100;
const MAX_BATCH = 200;
let pending: LogRecord[] = [];
let flushTimer: ReturnType<typeof setTimeout> | undefined;

/**
 * Sends the waiting lines to the host now, in their order. The bridge handles calls in the order they
 * are made, so the lines reach the log before any command sent after this (`exit_app` included).
 */
export function flushLogs(): void {
  if (flushTimer !== undefined) {
    clearTimeout(flushTimer);
    flushTimer = undefined;
  }
  if (pending.length === 0) return;
  const records = pending;
  pending = [];
  if (!isHostAvailable()) return;
  // Not waited for: lines the host refuses are lost without notice.
  invoke('plugin:log|batch', { records }).catch(() => undefined);
}

function send(level: LogLevel, message: string, context?: unknown): void {
  if (!isHostAvailable()) return;
  const record: LogRecord = { level: LEVEL_NUMBERS[level], message: formatMessage(message, context) };
  const location = captureLocation();
  if (location) record.location = location;
  pending.push(record);
  if (level === 'error' || pending.length >= MAX_BATCH) flushLogs();
  else flushTimer ??= setTimeout(flushLogs, FLUSH_DELAY_MS);
}

export const logger: Logger = {
  trace(message, context) {
    send('trace', message, context);
  },
  debug(message, context) {
    send('debug', message, context);
  },
  info(message, context) {
    send('info', message, context);
  },
  warn(message, context) {
    send('warn', message, context);
  },
  error(message, context) {
    send('error', message, context);
  },
};

export default logger;

// Terminal control sequences (ESC or CSI introducer, parameters, final character).
const CONTROL_SEQUENCE = /(?:\u001b\[|\u009b)[0-?]*[ -/]*[@-~]|\u001b[@-Z\\-_]/g;

interface HostLogRecord {
  level: number;
  message: string;
}

/** Writes one record of the host's log to the web view's console. */
export function mirrorToConsole(record: HostLogRecord): void {
  const text = String(record.message ?? '').replace(CONTROL_SEQUENCE, '');
  switch (record.level) {
    case 1:
      console.log(text);
      break;
    case 2:
      console.debug(text);
      break;
    case 3:
      console.info(text);
      break;
    case 4:
      console.warn(text);
      break;
    case 5:
      console.error(text);
      break;
    default:
      console.log(text);
  }
}

/**
 * A window event that makes the logger send its waiting lines at once; it reaches every loaded copy
 * of this module (tests load it afresh), where `flushLogs` reaches only its own.
 */
export const FLUSH_LOGS_EVENT = 'quillbox:flush-logs';

if (typeof window !== 'undefined') {
  // Whatever waits is sent before the page goes away.
  window.addEventListener('pagehide', flushLogs);
  window.addEventListener(FLUSH_LOGS_EVENT, flushLogs);
}

// Decided once, when the module loads: the host's log records are mirrored to the console.
if (isHostAvailable()) {
  listen<HostLogRecord>('log://log', (event) => mirrorToConsole(event.payload)).catch((error) => {
    console.error('Failed to attach console:', error);
  });
}
