import { describe, expect, it } from 'vitest';
import { imageDigestOf } from './content-identity';
import { compareForDisplay, createHistoryLists, displayOrder, HistoryList } from './history-list';
import type { ClipboardEntry } from './types';

/** A small seeded generator, so that a failing run can be replayed from its seed. */
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Few contents, ids and images, so that re-adds, shared ids and images with one thumbnail but
// different originals come up often.
const TEXTS = ['a', 'b', 'c', 'd', 'e'];
const THUMB = 'data:image/png;base64,THUMB';
const ORIGINALS = ['data:image/png;base64,ONE', 'data:image/png;base64,TWO'];

function keyOf(entry: ClipboardEntry): string {
  return entry.contentType === 'image' ? imageDigestOf(entry.content, entry.metadata) : entry.content;
}

/** What each lookup must answer, read from the plain array. */
function expectLookups(list: HistoryList, reference: readonly ClipboardEntry[], idsMade: number): void {
  // Entries as their place in the plain array: an entry that is not in it is told apart from none.
  const at = (entry: ClipboardEntry | undefined) => (entry === undefined ? 'none' : reference.indexOf(entry));
  const places = (entries: readonly ClipboardEntry[] | undefined) => entries?.map(at);
  expect(places(list.entries)).toEqual(reference.map((_, i) => i));
  // Ids of entries gone as well as of those held.
  const ids = [...Array.from({ length: idsMade }, (_, i) => `id-${i}`), ...reference.map((entry) => entry.id), 'absent'];
  expect(ids.map((id) => at(list.byId(id)))).toEqual(ids.map((id) => at(reference.find((other) => other.id === id))));
  const timestamps = [...reference.map((entry) => entry.timestamp), -1];
  expect(timestamps.map((timestamp) => at(list.byTimestamp(timestamp)))).toEqual(
    timestamps.map((timestamp) => at(reference.find((other) => other.timestamp === timestamp))),
  );
  const byContent = new Map<string, ClipboardEntry[]>();
  for (const entry of reference) {
    const key = `${entry.contentType} ${keyOf(entry)}`;
    byContent.set(key, [...(byContent.get(key) ?? []), entry]);
  }
  const keys = [...byContent.values()].map((same) => same[0]!);
  expect(keys.map((entry) => places(list.withContent(entry.contentType, keyOf(entry))))).toEqual(
    keys.map((entry) => places(byContent.get(`${entry.contentType} ${keyOf(entry)}`))),
  );
  expect(list.withContent('text', 'never held')).toBeUndefined();
  expect(list.largest()).toBe(Math.max(0, ...reference.map((entry) => entry.timestamp)));
  expect(places(list.pinned())).toEqual(places(reference.filter((entry) => entry.pinned)));
  expect(places(list.displayOrder())).toEqual(places([...reference].sort(compareForDisplay)));
}

/** The reference add: a plain sort and the oldest unpinned entries past the limit dropped. */
function referenceAdd(reference: readonly ClipboardEntry[], added: readonly ClipboardEntry[], replaced: readonly ClipboardEntry[], limit: number): ClipboardEntry[] {
  const joined = [...added, ...reference.filter((entry) => !replaced.includes(entry))].sort((a, b) => b.timestamp - a.timestamp);
  const unpinned = joined.filter((entry) => !entry.pinned).sort((a, b) => a.timestamp - b.timestamp);
  const dropped = unpinned.slice(0, Math.max(0, unpinned.length - limit));
  return joined.filter((entry) => !dropped.includes(entry));
}

describe('HistoryList', () => {
  // Adds (with re-adds and the limit) mixed with the changes the store makes by setting a new list
  // (a pin toggled, an entry deleted, a manual order, a list shuffled or with an id twice), with
  // the lookups asked for at random between them: the lookups an add moves on must answer what
  // the plain array answers.
  it.each(Array.from({ length: 12 }, (_, i) => i + 1))('answers as the plain array does, run %i', (seed) => {
    const next = random(seed);
    const pick = <T,>(items: readonly T[]): T => items[Math.floor(next() * items.length)]!;
    const lists = createHistoryLists();
    // The store's list (the one an add made) and the plain array it must match.
    let state: readonly ClipboardEntry[] = [];
    let reference: ClipboardEntry[] = [];
    let clock = 0;
    let ids = 0;
    const make = (fields: Partial<ClipboardEntry> = {}): ClipboardEntry => {
      const image = next() < 0.25;
      return {
        id: next() < 0.1 && reference.length > 0 ? pick(reference).id : `id-${ids++}`,
        timestamp: ++clock,
        content: image ? THUMB : pick(TEXTS),
        contentType: image ? 'image' : 'text',
        pinned: next() < 0.3,
        obscured: false,
        metadata: image ? { originalImageData: pick(ORIGINALS) } : {},
        ...(next() < 0.2 ? { sortOrder: Math.floor(next() * 4) } : {}),
        ...fields,
      };
    };
    const setFromOutside = (entries: ClipboardEntry[]) => {
      reference = entries;
      state = entries;
    };

    for (let step = 0; step < 150; step += 1) {
      const list = lists.of(state);
      if (next() < 0.5) list.byId(pick(['id-0', 'id-1', 'absent']));
      if (next() < 0.5) list.pinned();
      if (next() < 0.5) list.displayOrder();
      const roll = next();
      if (roll < 0.6 || reference.length === 0) {
        const replaced = reference.filter(() => next() < 0.1);
        // A re-add is the entry moved up: new timestamps above every other, newest first.
        const added = [...replaced.map((entry) => ({ ...entry, timestamp: 0 })), ...Array.from({ length: Math.floor(next() * 4) }, () => make())]
          .map((entry) => ({ ...entry, timestamp: ++clock }))
          .reverse();
        const limit = Math.floor(next() * 8);
        const previous = state;
        const made = list.add(added, replaced, limit);
        lists.adopt(made);
        state = made.entries;
        reference = referenceAdd(reference, added, replaced, limit);
        // The list it came from still answers for its own entries.
        if (next() < 0.2) expect(list.byId(previous[0]?.id ?? 'absent')).toBe(previous.find((entry) => entry.id === previous[0]?.id));
      } else if (roll < 0.7) {
        const target = pick(reference);
        setFromOutside(reference.map((entry) => (entry === target ? { ...entry, pinned: !entry.pinned } : entry)));
      } else if (roll < 0.8) {
        const target = pick(reference);
        setFromOutside(reference.filter((entry) => entry !== target));
      } else if (roll < 0.87) {
        setFromOutside(reference.map((entry) => (entry.pinned && next() < 0.5 ? { ...entry, sortOrder: Math.floor(next() * 5) } : entry)));
      } else if (roll < 0.94) {
        setFromOutside([...reference].sort(() => next() - 0.5));
      } else {
        setFromOutside([...reference, make({ id: pick(reference).id, timestamp: -clock })]);
      }
      expectLookups(lists.of(state), reference, ids);
    }
  });

  it('puts a list out of timestamp order in display order by sorting it whole', () => {
    const entry = (id: string, timestamp: number, pinned: boolean, sortOrder?: number): ClipboardEntry => ({
      id,
      timestamp,
      content: id,
      contentType: 'text',
      pinned,
      obscured: false,
      metadata: {},
      ...(sortOrder === undefined ? {} : { sortOrder }),
    });
    const shuffled = [entry('u1', 5, false), entry('p1', 9, true), entry('u2', 7, false), entry('s1', 1, true, 1), entry('s0', 3, true, 0), entry('u3', 7, false)];
    expect(displayOrder(shuffled).map((e) => e.id)).toEqual(['s0', 's1', 'p1', 'u2', 'u3', 'u1']);
    expect(new HistoryList(shuffled).displayOrder()).toEqual(displayOrder(shuffled));
  });
});
