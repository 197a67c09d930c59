// The fast check held against zod itself: for every record it must take what zod takes, give what
// zod gives, and refuse what zod refuses.
import { describe, expect, it } from 'vitest';
import { z } from '../lib/zod';
import { fastCheckOf, REFUSED } from './record-check';
import { SyncedClipboardEntrySchema, SyncedPromptEntrySchema } from './schemas';

const VALUES: unknown[] = [
  undefined, null, 0, -1.5, 1e300, Infinity, -Infinity, NaN, '', 'x', 'text', 'image', 'video', true, false, [], ['text'], {}, { a: 1 },
];

const CLIP = {
  id: 'clip-1',
  timestamp: 5,
  content: 'hello',
  contentType: 'text',
  pinned: true,
  obscured: false,
  metadata: { mimeType: 'text/plain', imageWidth: 3, isSynced: true, planted: 'x' },
  label: 'L',
  sortOrder: 0,
  extra: 1,
};
const PROMPT = { id: 'p-1', timestamp: 2, description: 'D', content: 'C', sortOrder: 1, metadata: { isSynced: false, planted: 1 }, extra: true };

/** The record with one key set to each value, or dropped; and with each metadata key so. */
function variants(base: Record<string, unknown>): unknown[] {
  const out: unknown[] = [base, ...VALUES];
  for (const key of Object.keys(base)) {
    const { [key]: _dropped, ...without } = base;
    out.push(without);
    for (const value of VALUES) out.push({ ...base, [key]: value });
  }
  const metadata = base.metadata as Record<string, unknown>;
  for (const key of ['mimeType', 'imageWidth', 'isSynced', 'isThumbnail', 'originalImageData']) {
    for (const value of VALUES) out.push({ ...base, metadata: { ...metadata, [key]: value } });
  }
  // A key named like the prototype, as JSON.parse makes it.
  out.push(JSON.parse(`{"__proto__": {"pinned": true}, ${JSON.stringify(base).slice(1)}`));
  return out;
}

describe('fastCheckOf', () => {
  it.each([
    { name: 'a synced pinned entry', schema: SyncedClipboardEntrySchema, base: CLIP },
    { name: 'a synced prompt', schema: SyncedPromptEntrySchema, base: PROMPT },
  ])('answers as zod does for $name and every variant of it', ({ schema, base }) => {
    const check = fastCheckOf(schema as z.ZodType)!;
    expect(check).not.toBeNull();
    const cases = variants(base);
    const differing = cases.filter((value) => {
      const byZod = schema.safeParse(value);
      const fast = check(value);
      if (!byZod.success) return fast !== REFUSED;
      return fast === REFUSED || JSON.stringify(fast) !== JSON.stringify(byZod.data);
    });
    expect(differing).toEqual([]);
    // Both answers occur, so the comparison covers each side.
    expect(cases.some((value) => check(value) === REFUSED)).toBe(true);
    expect(cases.some((value) => check(value) !== REFUSED)).toBe(true);
  });

  it('leaves to zod a schema with a part it does not know', () => {
    expect(fastCheckOf(z.object({ id: z.string().min(1) }))).toBeNull();
    expect(fastCheckOf(z.object({ id: z.string(), when: z.date() }))).toBeNull();
    expect(fastCheckOf(z.looseObject({ id: z.string() }))).toBeNull();
    expect(fastCheckOf(z.object({ id: z.string().nullable() }))).toBeNull();
  });
});
