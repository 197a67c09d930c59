// The one test of a parsed value for a plain object, used by every reader of stored or received JSON.

/** Whether a parsed JSON value is an object that is neither null nor an array. */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
