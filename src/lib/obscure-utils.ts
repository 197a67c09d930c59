// Detection of text that looks like a secret or personal data, and the masked form the clipboard
// view shows for a masked entry. Pure functions: masking never changes what is stored.

/** Matched anywhere in the lower-cased text, also inside longer words. */
export const SENSITIVE_KEYWORDS: readonly string[] = Object.freeze([
  'password',
  'secret',
  'token',
  'sk-',
  'pk-',
  'api',
  'apikey',
  'api_key',
  'api-key',
  'bearer',
  'auth',
  'credential',
  'private',
  'key',
]);

// No `u` flag: with it, `\b` under `i` would count the long s and the Kelvin sign as word
// characters. Word boundaries here are between [A-Za-z0-9_] and anything else. No `g` flag
// either, so `test` keeps no state between calls.
export const SENSITIVE_PATTERNS: readonly RegExp[] = Object.freeze([
  // e-mail address
  /\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b/,
  // payment card number: four groups of four digits, each gap empty, a hyphen or one white space
  /\b\d{4}[-\s]?\d{4}[-\s]?\d{4}[-\s]?\d{4}\b/,
  // secret or public API key
  /\b(?:sk|pk)[-_][A-Za-z0-9]{20,}\b/i,
  // JSON Web Token: header and payload are encoded objects, so each begins with `{"` and a letter
  /\beyJ[A-Za-z0-9_-]*\.eyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+\b/,
  // UUID
  /\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b/i,
  // GitHub personal-access, OAuth, user-to-server, server-to-server and refresh tokens
  /\bgh[pousr]_[A-Za-z0-9_]{36,}\b/,
  // begin line of a PEM private key
  /-----BEGIN (?:RSA |EC |OPENSSH )?PRIVATE KEY-----/,
  // AWS access key ID
  /\bAKIA[0-9A-Z]{16}\b/,
  // Google API key
  /\bAIza[0-9A-Za-z_-]{35}\b/,
]);

/** True when the text holds one of the keywords (in any letter case) or matches a pattern. */
export function containsSensitiveData(text: string): boolean {
  const lower = text.toLowerCase();
  if (SENSITIVE_KEYWORDS.some((keyword) => lower.includes(keyword))) return true;
  return SENSITIVE_PATTERNS.some((pattern) => pattern.test(text));
}

/**
 * `containsSensitiveData` for a long text, a window at a time with the window's timers and events
 * between windows. A window ends where two white-space characters meet: no keyword and no pattern
 * match holds two in a row, white space is no word character for `\b`, and lower-casing goes
 * character by character, so the windows find exactly what the whole text would. A text without such
 * a place is checked at once.
 */
export async function containsSensitiveDataInSlices(text: string, windowUnits = 1 << 20): Promise<boolean> {
  const cut = /\s\s/g;
  for (let start = 0; start < text.length; ) {
    cut.lastIndex = Math.min(text.length, start + windowUnits);
    const found = cut.exec(text);
    const end = found ? found.index + 1 : text.length;
    if (containsSensitiveData(text.slice(start, end))) return true;
    start = end;
    if (start < text.length) await new Promise((resolve) => setTimeout(resolve, 0));
  }
  return false;
}

const SHADE = '\u2591';

/**
 * The masked form of a text, as long as the text in UTF-16 code units: a short text keeps its
 * first unit, a longer one its first two and last two.
 */
export function obscureText(text: string): string {
  const length = text.length;
  if (length === 0) return '';
  if (length < 6) return text.slice(0, 1) + SHADE.repeat(length - 1);
  return text.slice(0, 2) + SHADE.repeat(length - 4) + text.slice(length - 2);
}
