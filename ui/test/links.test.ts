import { describe, expect, it } from 'vitest';
import { Following, roundVoi, type FollowView } from '../app/follow';
import { HelloGate, listenLinkMessages, pairOfLabel, sendLinkMessage, setLinkTransport, takesMessage, type LinkMessage } from '../app/links';
import { nearestPlaneIndex, planesOf, type StackPlane } from '../tools/planes';

/** A bus that holds envelopes until flushed, optionally in reverse order. */
function simulatedBus() {
  const queue: LinkMessage[] = [];
  const handlers = new Set<(e: unknown) => void>();
  return {
    transport: {
      post: (e: LinkMessage) => queue.push(structuredClone(e)),
      subscribe: (h: (e: unknown) => void) => {
        handlers.add(h);
        return () => handlers.delete(h);
      },
    },
    flush(reverse = false) {
      const batch = queue.splice(0);
      if (reverse) batch.reverse();
      for (const e of batch) for (const h of handlers) h(e);
    },
  };
}

const axial = (n: number, spacing: number, z0 = 0) =>
  planesOf(Array.from({ length: n }, (_, i) => ({ row: [1, 0, 0], column: [0, 1, 0], position: [0, 0, z0 + i * spacing] })));

const view = (id: string, planes: StackPlane[], index: number, study: string, modality = 'CT'): FollowView => ({
  id,
  imageIds: Array.from({ length: Math.max(planes.length, 1) }, (_, i) => `${id}:${i}`),
  index,
  study,
  planes,
  modality,
});

describe('delivery rule', () => {
  it.each([
    ['main', 0],
    ['second', 0],
    ['p2', 2],
    ['p2-second', 2],
  ])('%s is set %i', (label, n) => expect(pairOfLabel(label)).toBe(n));

  it.each([
    [{ from: 'me', pair: 0, message: { type: 'scroll' } }, false],
    [{ from: 'x', pair: 0, message: { type: 'scroll' } }, true],
    [{ from: 'x', pair: 1, message: { type: 'scroll' } }, false],
    [{ from: 'x', pair: 1, message: { type: 'hidden', on: true } }, true],
    [{ from: 'x', pair: 2, message: { type: 'measured', sop: '1.2' } }, true],
    [{ from: 'x', pair: 0, message: { type: 'nonsense' } }, false],
    [{ from: 'x', pair: 0 }, false],
    ['junk', false],
  ])('%j taken: %s', (env, taken) => expect(takesMessage(env, 'me', 0)).toBe(taken));

  it('two pages on one bus hear each other, never themselves, whatever the order', () => {
    const bus = simulatedBus();
    setLinkTransport(bus.transport);
    const gotA: string[] = [];
    const gotB: string[] = [];
    const a = listenLinkMessages((m) => gotA.push(String(m.n)), 'A', 0);
    const b = listenLinkMessages((m) => gotB.push(String(m.n)), 'B', 0);
    const c = listenLinkMessages((m) => gotB.push('other set ' + m.n), 'C', 1);
    sendLinkMessage({ type: 'tool', n: 1 }, 'A', 0);
    sendLinkMessage({ type: 'tool', n: 2 }, 'A', 0);
    sendLinkMessage({ type: 'tool', n: 3 }, 'B', 0);
    bus.flush(true);
    expect(gotA).toEqual(['3']);
    expect(gotB.sort()).toEqual(['1', '2']);
    a.stop();
    b.stop();
    c.stop();
    setLinkTransport(null);
  });

  it('takes one state, only within 3 s of its hello', () => {
    let t = 0;
    const gate = new HelloGate(() => t);
    expect(gate.takeState()).toBe(false);
    gate.sentHello();
    t = 2999;
    expect(gate.takeState()).toBe(true);
    expect(gate.takeState()).toBe(false);
    gate.sentHello();
    t = 7000;
    expect(gate.takeState()).toBe(false);
  });
});

describe('following a scroll', () => {
  it('same study follows by position; another orientation stays', () => {
    let t = 0;
    const a = new Following(() => t);
    const b = new Following(() => t);
    a.flags.slice = b.flags.slice = true;
    const src = view('a', axial(50, 2), 10, 'S');
    a.rememberIndex('a', 10);
    const msg = a.localScroll(src, 12)!;
    expect(msg).toMatchObject({ steps: 2, from: 20, to: 24, study: 'S' });
    const sag = planesOf(Array.from({ length: 20 }, (_, i) => ({ row: [0, 1, 0], column: [0, 0, -1], position: [i, 0, 0] })));
    const moves = b.applyScroll(msg, [view('b', axial(100, 1), 0, 'S'), view('s', sag, 5, 'S')]);
    expect(moves).toEqual([{ id: 'b', index: 24 }]);
  });

  it('a prior follows by distance: ten 1 mm steps move a 5 mm stack two slices', () => {
    let t = 0;
    const a = new Following(() => t);
    const b = new Following(() => t);
    a.flags.slice = b.flags.slice = true;
    const src = view('a', axial(200, 1), 50, 'NEW');
    const prior = view('p', axial(40, 5), 10, 'OLD');
    a.rememberIndex('a', 50);
    for (let i = 1; i <= 10; i++) {
      const msg = a.localScroll(src, 50 + i)!;
      src.index = 50 + i;
      t += 1000;
      for (const m of b.applyScroll(msg, [prior])) prior.index = m.index;
    }
    expect(prior.index).toBe(12);
  });

  it('echo guard: a followed change is not sent back for 250 ms', () => {
    let t = 0;
    const b = new Following(() => t);
    b.flags.slice = true;
    const v = view('b', axial(10, 1), 0, 'S');
    b.rememberIndex('b', 0);
    b.applyScroll({ type: 'scroll', normal: [0, 0, 1], from: 0, to: 3, steps: 3, study: 'S' }, [v]);
    t = 100;
    expect(b.localScroll(v, 3)).toBeNull();
    t = 400;
    expect(b.localScroll(v, 4)).not.toBeNull();
  });

  it('nothing is sent with slice off or when the index did not change', () => {
    const a = new Following(() => 0);
    const v = view('a', axial(10, 1), 0, 'S');
    expect(a.localScroll(v, 1)).toBeNull();
    a.flags.slice = true;
    expect(a.localScroll(v, 1)).toBeNull();
    expect(a.localScroll(v, 1)).toBeNull();
    expect(a.localScroll(v, 2)).not.toBeNull();
  });
});

describe('camera and window/level', () => {
  it('camera goes only from the source viewport and only when its rounded form changes', () => {
    const a = new Following(() => 0);
    a.flags.slice = true;
    a.cameraSource = 'a';
    expect(a.localCamera('b', 2, [10, 0], 500, 500)).toBeNull();
    expect(a.localCamera('a', 2.000001, [10, 0], 500, 500)).toEqual({ type: 'camera', zoom: 2, pan: [0.02, 0] });
    expect(a.localCamera('a', 2.00001, [10, 0], 500, 500)).toBeNull();
  });

  it('W/L keeps float precision and reaches only the same modality', () => {
    const a = new Following(() => 0);
    a.flags.voi = true;
    const msg = a.localVoi(0.00012, 0.00037, 'PT')!;
    expect(msg.upper - msg.lower).toBeCloseTo(0.00025, 10);
    expect(roundVoi(-1024.0000001)).toBe(-1024);
    const b = new Following(() => 0);
    b.flags.voi = true;
    const ids = b.applyVoi(msg, [view('ct', axial(3, 1), 0, 'S', 'CT'), view('pt', axial(3, 1), 0, 'S', 'PT')]);
    expect(ids).toEqual(['pt']);
    expect(a.localVoi(0.00012, 0.00037, 'PT')).toBeNull();
  });
});

describe('stack planes', () => {
  it('keeps the dominant orientation and finds the nearest plane', () => {
    const inputs = [
      ...Array.from({ length: 5 }, (_, i) => ({ row: [1, 0, 0], column: [0, 1, 0], position: [0, 0, i * 2] })),
      { row: [0, 1, 0], column: [0, 0, -1], position: [0, 0, 0] },
      { row: null, column: null, position: null },
    ];
    const planes = planesOf(inputs);
    expect(planes.map((p) => p.index)).toEqual([0, 1, 2, 3, 4]);
    expect(planes[3].offset).toBe(6);
    expect(nearestPlaneIndex(planes, [0, 0, 4.9], 0)).toBe(2);
    expect(nearestPlaneIndex(planes, [0, 0, 5], 2)).toBe(2);
    expect(nearestPlaneIndex([], [0, 0, 5], 2)).toBeUndefined();
  });
});
