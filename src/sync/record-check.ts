// A fast check of a record from another device against its schema, for the plain shapes the synced
// records have (objects of strings, finite numbers, booleans, enums and such objects, any of them
// optional). zod runs without its compiled parsers here (the page's policy refuses eval), and its
// interpreted check of a row took about twice as long as parsing the row's JSON. The answer is the one
// zod's parse gives for a record it takes (unlisted keys dropped, the keys in the schema's order);
// a record the fast check refuses goes to zod, which says why.
import type { z } from '../lib/zod';

export const REFUSED: unique symbol = Symbol('refused');

/** The checked value (a fresh object for an object), or REFUSED. */
export type FastCheck = (value: unknown) => unknown;

interface Definition {
  type: string;
  checks?: unknown[];
  shape?: Record<string, z.ZodType>;
  catchall?: unknown;
  innerType?: z.ZodType;
  entries?: Record<string, unknown>;
}

/**
 * The schema's definition, read from zod's private `_zod.def`: no public call gives it. Its shape
 * may change in any release of zod, so an upgrade of zod must rerun the differential test in
 * `record-check.test.ts` (the fast check against zod's own parse) before it is taken.
 */
function definitionOf(schema: z.ZodType): Definition {
  return (schema as unknown as { _zod: { def: Definition } })._zod.def;
}

function objectCheck(shape: Record<string, z.ZodType>): FastCheck | null {
  const fields: { key: string; optional: boolean; check: FastCheck }[] = [];
  for (const [key, field] of Object.entries(shape)) {
    const definition = definitionOf(field);
    const optional = definition.type === 'optional';
    const check = compile(optional ? definition.innerType! : field);
    if (!check) return null;
    fields.push({ key, optional, check });
  }
  return (value) => {
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return REFUSED;
    const record = value as Record<string, unknown>;
    const out: Record<string, unknown> = {};
    for (const { key, optional, check } of fields) {
      const given = record[key];
      if (given === undefined) {
        if (optional) continue;
        return REFUSED;
      }
      const checked = check(given);
      if (checked === REFUSED) return REFUSED;
      out[key] = checked;
    }
    return out;
  };
}

/** The fast check of a schema, or null when it has a part this check does not know. */
function compile(schema: z.ZodType): FastCheck | null {
  const definition = definitionOf(schema);
  if (definition.checks && definition.checks.length > 0) return null;
  switch (definition.type) {
    case 'string':
      return (value) => (typeof value === 'string' ? value : REFUSED);
    case 'number':
      return (value) => (typeof value === 'number' && Number.isFinite(value) ? value : REFUSED);
    case 'boolean':
      return (value) => (typeof value === 'boolean' ? value : REFUSED);
    case 'enum': {
      const allowed = new Set(Object.values(definition.entries ?? {}));
      return (value) => (allowed.has(value) ? value : REFUSED);
    }
    case 'object':
      return definition.catchall === undefined && definition.shape ? objectCheck(definition.shape) : null;
    default:
      return null;
  }
}

const compiled = new WeakMap<z.ZodType, FastCheck | null>();

/** The schema's fast check, made once per schema; null when the schema needs zod itself. */
export function fastCheckOf(schema: z.ZodType): FastCheck | null {
  if (!compiled.has(schema)) compiled.set(schema, compile(schema));
  return compiled.get(schema)!;
}
