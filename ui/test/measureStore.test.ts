import { describe, expect, it } from 'vitest';
import { mergeFrame, parseRecord, sameForm, type StoredAnnotation } from '../viewer/measureStore';

const a = (id: string, x = 0): StoredAnnotation => ({ id, toolName: 'Length', points: [[x, 0], [x + 1, 0]] });

describe('merging a frame per stored annotation', () => {
  const cases: [string, StoredAnnotation[], StoredAnnotation[], string[], string[]][] = [
    ['another window’s new one stays, mine follows', [a('theirs')], [a('mine')], [], ['theirs', 'mine']],
    ['my edit replaces in place', [a('x'), a('y')], [a('x', 5)], ['x', 'y'], ['x']],
    ['my deletion of a known one removes it', [a('x'), a('y')], [a('y')], ['x', 'y'], ['y']],
    ['their deletion of one I knew is not undone', [a('y')], [a('x'), a('y')], ['x', 'y'], ['y']],
    ['one I drew and never wrote is added', [a('y')], [a('y'), a('new')], ['y'], ['y', 'new']],
    ['an entry without id gives way to my list', [{ toolName: 'Length', points: [[1, 1]] }], [a('m')], [], ['m']],
  ];
  it.each(cases)('%s', (_n, stored, mine, known, want) => {
    const out = mergeFrame(stored, mine, new Set(known));
    expect(out.map((s) => s.id)).toEqual(want);
    if (_n.startsWith('my edit')) expect(out[0].points[0]).toEqual([5, 0]);
  });
});

describe('whether a save has anything of its own to write', () => {
  // 10 + 1/32 sits on a rounding boundary: the round trip through world coordinates may land on either side.
  const line = (x: number, more: Partial<StoredAnnotation> = {}): StoredAnnotation => ({ id: 'x', toolName: 'Length', points: [[x, 2], [50, 2]], ...more });
  const cases: [string, StoredAnnotation[], StoredAnnotation[], boolean][] = [
    ['the coordinate round trip’s noise', [line(10.03125)], [line(10.03125 - 1e-12)], true],
    ['a moved point', [line(10)], [line(10.1)], false],
    ['a new label', [line(10)], [line(10, { label: 'A' })], false],
    ['one more drawing', [line(10)], [line(10), line(20, { id: 'y' })], false],
    ['nothing and nothing', [], [], true],
  ];
  it.each(cases)('%s', (_n, synced, mine, same) => expect(sameForm(synced, mine)).toBe(same));
});

describe('reading a record', () => {
  it.each([
    ['not JSON', '{'],
    ['another version', JSON.stringify({ v: 2, frames: { 1: { annotations: [a('x')] } } })],
    ['no frames', JSON.stringify({ v: 1 })],
    ['nothing', null],
  ])('%s reads as empty', (_n, text) => expect(parseRecord(text as string | null)).toEqual({ v: 1, frames: {} }));

  it('keeps good frames, drops broken entries and bad calibrations', () => {
    const r = parseRecord(
      JSON.stringify({
        v: 1,
        frames: {
          1: { annotations: [a('x'), { points: [] }, 'junk'], calibration: { row: 0, column: 1 } },
          2: { annotations: [], calibration: { row: 0.25, column: 0.25, size: [64, 64] } },
          3: { annotations: [] },
        },
      }),
    );
    expect(r.frames['1']).toEqual({ annotations: [a('x')] });
    expect(r.frames['2']).toEqual({ annotations: [], calibration: { row: 0.25, column: 0.25, size: [64, 64] } });
    expect(r.frames['3']).toBeUndefined();
  });
});
