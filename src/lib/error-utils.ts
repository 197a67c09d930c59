const DEFAULT_FALLBACK = 'Unknown error';

/** Turns anything caught into a message; `fallback` when there is nothing to say. */
export function toErrorMessage(value: unknown, fallback: string = DEFAULT_FALLBACK): string {
  if (typeof value === 'string') return value;
  if (value === null || value === undefined) return fallback;
  if (value instanceof Error) return value.message || fallback;
  if (typeof value === 'object' && typeof (value as { message?: unknown }).message === 'string') {
    return (value as { message: string }).message;
  }
  try {
    return String(value);
  } catch {
    return fallback;
  }
}

/**
 * The text of a failure in log lines: an error's message, otherwise its text form
 * (host commands fail with plain text).
 */
export function failureText(value: unknown): string {
  if (value instanceof Error) return value.message;
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}
