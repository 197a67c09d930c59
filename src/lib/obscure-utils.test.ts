import { describe, expect, it } from 'vitest';
import {
  containsSensitiveData,
  containsSensitiveDataInSlices,
  obscureText,
  SENSITIVE_KEYWORDS,
  SENSITIVE_PATTERNS,
} from './obscure-utils';

const hasKeyword = (text: string) => SENSITIVE_KEYWORDS.some((keyword) => text.toLowerCase().includes(keyword));

describe('SENSITIVE_PATTERNS', () => {
  // Each pattern with a text it must find and a near miss it must not. The positives hold no
  // keyword (but for the PEM line, whose words are keywords), so they are sensitive through the
  // pattern alone.
  const rows: Array<{ name: string; index: number; match: string; nearMiss: string }> = [
    { name: 'e-mail', index: 0, match: 'write to Jane.Doe+tag@Example.CO.uk today', nearMiss: 'write to jane@example.c today' },
    { name: 'card, single spaces', index: 1, match: 'card 4111 1111 1111 1111 ok', nearMiss: 'card 4111  1111 1111 1111 ok' },
    { name: 'card, hyphens', index: 1, match: '4111-1111-1111-1111', nearMiss: '4111--1111-1111-1111' },
    { name: 'card, one run', index: 1, match: '4111111111111111', nearMiss: '41111111111111111' },
    { name: 'card, fifteen digits', index: 1, match: '4111-1111 11111111', nearMiss: '411111111111111' },
    { name: 'API key, any case', index: 2, match: 'SK_ABCDEFGHIJ0123456789', nearMiss: 'sk_abcdefghij012345678' },
    { name: 'API key, bounded', index: 2, match: 'pk_abcdefghij0123456789', nearMiss: 'xpk_abcdefghij0123456789' },
    {
      name: 'JSON Web Token',
      index: 3,
      match: 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJl',
      nearMiss: 'eyJhbGciOiJIUzI1NiJ9.eyjzdWIiOiIxMjM0In0.c2lnbmF0dXJl',
    },
    { name: 'JSON Web Token, three runs', index: 3, match: 'eyJ.eyJ.x', nearMiss: 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0' },
    { name: 'UUID, lower case', index: 4, match: 'id 0f8fad5b-d9cb-469f-a165-70867728950e', nearMiss: 'id 0f8fad5b-d9cb-469f-a165-70867728950' },
    { name: 'UUID, upper case', index: 4, match: '0F8FAD5B-D9CB-469F-A165-70867728950E', nearMiss: '0F8FAD5B-D9CB-469F-A165-70867728950EF' },
    {
      name: 'GitHub token',
      index: 5,
      match: 'ghp_0123456789abcdefghijklmnopqrstuvwxyz',
      nearMiss: 'ghp_0123456789abcdefghijklmnopqrstuvwxy',
    },
    { name: 'GitHub token, as written', index: 5, match: 'ghr_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ', nearMiss: 'GHR_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ' },
    { name: 'PEM private key', index: 6, match: 'x-----BEGIN PRIVATE KEY-----y', nearMiss: '-----BEGIN PUBLIC KEY-----' },
    { name: 'PEM, OpenSSH form', index: 6, match: '-----BEGIN OPENSSH PRIVATE KEY-----', nearMiss: '-----BEGIN DSA PRIVATE KEY-----' },
    { name: 'AWS access key ID', index: 7, match: 'AKIAIOSFODNN7EXAMPLE', nearMiss: 'AKIAIOSFODNN7EXAMPLES' },
    { name: 'AWS, upper case only', index: 7, match: 'id=AKIA0123456789ABCDEF;', nearMiss: 'id=AKIA0123456789abcdef;' },
    {
      name: 'Google API key',
      index: 8,
      match: 'AIza0123456789ABCDEFGHIJKLMNOPQRSTUVWXY',
      nearMiss: 'AIza0123456789ABCDEFGHIJKLMNOPQRSTUVWX',
    },
    {
      name: 'Google API key, exactly 35',
      index: 8,
      match: 'k=AIza0123456789_-CDEFGHIJKLMNOPQRSTUVWXY.',
      nearMiss: 'AIza0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ',
    },
  ];

  it.each(rows)('$name: finds the match, not the near miss', ({ index, match, nearMiss }) => {
    const pattern = SENSITIVE_PATTERNS[index]!;
    expect(pattern.test(match)).toBe(true);
    expect(pattern.test(nearMiss)).toBe(false);
    expect(containsSensitiveData(match)).toBe(true);
    // Where the near miss holds no keyword, no other rule finds it either.
    if (!hasKeyword(nearMiss)) expect(containsSensitiveData(nearMiss)).toBe(false);
  });
});

describe('containsSensitiveData', () => {
  it.each([
    ...SENSITIVE_KEYWORDS.map((keyword) => ({ text: `a ${keyword} here`, sensitive: true })),
    { text: 'the capital of France', sensitive: true },
    { text: 'the author wrote', sensitive: true },
    { text: 'a new keyboard', sensitive: true },
    { text: 'spoken privately', sensitive: true },
    { text: 'MY PASSWORD IS HUNTER2', sensitive: true },
    { text: 'Bearer abc', sensitive: true },
    { text: 'SK-live', sensitive: true },
    { text: 'the quick brown fox jumps over the lazy dog', sensitive: false },
    { text: '', sensitive: false },
    { text: 'sk_live', sensitive: false },
    { text: 'call me at 555 1234', sensitive: false },
  ])('"$text" → $sensitive', ({ text, sensitive }) => {
    expect(containsSensitiveData(text)).toBe(sensitive);
  });
});

describe('obscureText', () => {
  it.each([
    { text: '', masked: '' },
    { text: 'a', masked: 'a' },
    { text: 'abcde', masked: 'a░░░░' },
    { text: 'abcdef', masked: 'ab░░ef' },
    { text: 'hunter2-secret', masked: 'hu░░░░░░░░░░et' },
    // Counted in UTF-16 code units: the emoji is the first two units.
    { text: '😀abcd', masked: '😀░░cd' },
  ])('"$text" → "$masked"', ({ text, masked }) => {
    expect(obscureText(text)).toBe(masked);
    expect(obscureText(text)).toHaveLength(text.length);
  });
});

describe('containsSensitiveDataInSlices', () => {
  // Windows of 8 units end only where two white-space characters meet; each text is checked whole and
  // in windows, and both must agree with what the text holds.
  const cases: Array<{ name: string; text: string; sensitive: boolean }> = [
    { name: 'a keyword in a later window', text: 'plain words  here  and  then the api', sensitive: true },
    { name: 'a keyword where no window can end', text: 'longwordsinarowwithoutbreaksapikeyend', sensitive: true },
    { name: 'a pattern at a window start', text: 'some text  AKIAIOSFODNN7EXAMPLE  more', sensitive: true },
    { name: 'a pattern after a letter, not a match', text: 'some text  xAKIAIOSFODNN7EXAMPLE  more', sensitive: false },
    { name: 'a card number over single line breaks', text: 'numbers  4111\n1111\n1111\n1111  end', sensitive: true },
    { name: 'a card number over a double break', text: 'numbers  4111\n\n1111 1111 1111  end', sensitive: false },
    { name: 'a PEM line with its single spaces', text: 'x  y  -----BEGIN RSA PRIVATE KEY-----', sensitive: true },
    { name: 'a keyword in capitals, found lower-cased', text: 'one  two  three  PASSWORD', sensitive: true },
    { name: 'nothing sensitive', text: 'nothing  here\n\n  but plain  words  only', sensitive: false },
  ];

  it.each(cases)('$name', async ({ text, sensitive }) => {
    expect(containsSensitiveData(text)).toBe(sensitive);
    expect(await containsSensitiveDataInSlices(text, 8)).toBe(sensitive);
  });

  it("lets the window's timers run between windows", async () => {
    let ran = false;
    setTimeout(() => (ran = true), 0);
    const checked = containsSensitiveDataInSlices(`${'words  '.repeat(10)}secret`, 8);
    expect(ran).toBe(false);
    expect(await checked).toBe(true);
    expect(ran).toBe(true);
  });
});
