import { describe, expect, it } from 'vitest';
import { createTimeSlicer, forEachPiece, forEachSliced } from './time-slicer';

/** A clock that moves only when told, and a probe of whether the page got a turn since the last look. */
function fixture() {
  let now = 0;
  const clock = () => now;
  let turns = 0;
  // A timer set before the work can only run when the work gives the page a turn.
  const watchTurns = () => {
    const tick = () => {
      turns += 1;
      timer = setTimeout(tick, 0);
    };
    let timer = setTimeout(tick, 0);
    return () => clearTimeout(timer);
  };
  return {
    clock,
    advance: (ms: number) => (now += ms),
    watchTurns,
    turnsSeen: () => turns,
  };
}

describe('createTimeSlicer', () => {
  it('is due only once its slice has passed, and starts a new slice after a turn or a restart', async () => {
    const time = fixture();
    const slicer = createTimeSlicer({ sliceMs: 10, clock: time.clock });

    time.advance(10);
    expect(slicer.due()).toBe(false);
    expect(await slicer.pause()).toBe(false);
    time.advance(1);
    expect(slicer.due()).toBe(true);
    expect(await slicer.pause()).toBe(true);
    expect(slicer.due()).toBe(false);

    time.advance(11);
    slicer.restart();
    expect(slicer.due()).toBe(false);
  });

  it('lets a waiting timer run at a pause that was due, and not at one that was not', async () => {
    const time = fixture();
    const slicer = createTimeSlicer({ sliceMs: 5, clock: time.clock });
    let fired = false;
    setTimeout(() => (fired = true), 0);

    await slicer.pause();
    expect(fired).toBe(false);
    time.advance(6);
    await slicer.pause();
    expect(fired).toBe(true);
  });
});

describe('forEachSliced', () => {
  it('takes every item in order, giving the page a turn each time a slice is used up', async () => {
    const time = fixture();
    const stop = time.watchTurns();
    const taken: number[] = [];
    const turnsAt: number[] = [];
    let lastTurns = 0;

    const done = await forEachSliced(
      [0, 1, 2, 3, 4, 5, 6, 7],
      (item) => {
        if (time.turnsSeen() !== lastTurns) turnsAt.push(item);
        lastTurns = time.turnsSeen();
        taken.push(item);
        time.advance(4);
      },
      { sliceMs: 10, clock: time.clock },
    );
    stop();

    expect(done).toBe(true);
    expect(taken).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    // 4 ms an item in 10 ms slices: a turn after every third item.
    expect(turnsAt).toEqual([3, 6]);
  });

  it('ends at the first turn after which its owner says stop, and answers so', async () => {
    const time = fixture();
    let current = true;
    const taken: number[] = [];

    const done = await forEachSliced(
      [0, 1, 2, 3, 4, 5],
      (item) => {
        taken.push(item);
        time.advance(20);
        if (item === 1) current = false;
      },
      { sliceMs: 10, clock: time.clock, proceed: () => current },
    );

    expect(done).toBe(false);
    // Item 0 used its slice (a turn, still current); item 1 did too, and after that turn it stops.
    expect(taken).toEqual([0, 1]);
  });
});

describe('forEachPiece', () => {
  it('sizes each piece from the last one to fill a slice, within its floor, and applies all in order', async () => {
    const time = fixture();
    const items = Array.from({ length: 1000 }, (_, i) => i);
    const sizes: number[] = [];
    const applied: number[] = [];
    // A cost per item that grows as the work goes on, like a list copied once per piece.
    let costPerItem = 0.1;

    const done = await forEachPiece(
      items,
      (piece) => {
        sizes.push(piece.length);
        applied.push(...piece);
        time.advance(piece.length * costPerItem);
        costPerItem *= 2;
      },
      { sliceMs: 10, firstPiece: 50, minPiece: 20, clock: time.clock },
    );

    expect(done).toBe(true);
    expect(applied).toEqual(items);
    // 50 items took 5 ms: 100 next (20 ms at 0.2), then 50 (20 ms at 0.4), 25, then the floor of 20.
    expect(sizes.slice(0, 5)).toEqual([50, 100, 50, 25, 20]);
    expect(sizes.slice(4).every((size, i, rest) => size === 20 || i === rest.length - 1)).toBe(true);
  });

  it('gives a turn between pieces, none after the last, and stops when its owner says so', async () => {
    const time = fixture();
    const stop = time.watchTurns();
    const turnsBefore: number[] = [];
    let pieces = 0;

    const done = await forEachPiece(
      Array.from({ length: 30 }, (_, i) => i),
      () => {
        turnsBefore.push(time.turnsSeen());
        pieces += 1;
        time.advance(10);
      },
      { sliceMs: 10, firstPiece: 10, clock: time.clock, proceed: () => pieces < 2 },
    );
    stop();

    expect(done).toBe(false);
    expect(pieces).toBe(2);
    expect(turnsBefore[1]).toBeGreaterThan(turnsBefore[0]!);

    // A single piece: answered with no turn at all.
    let turned = false;
    setTimeout(() => (turned = true), 0);
    expect(await forEachPiece([1, 2, 3], () => undefined, { firstPiece: 10 })).toBe(true);
    expect(turned).toBe(false);
  });
});
