import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { readLookupTable, lookUp } from '../viewer/lookupTables';
import { expandSegmentedTable } from '../viewer/segmentedPalette';

const bytes = (words: number[]) => Uint16Array.from(words).buffer;

describe('lookup table items', () => {
  it.each([
    // [what, item, signed input, first, entries, bits]
    ['a descriptor count of 0 means 65536 entries', { LUTDescriptor: [0, 0, 16], LUTData: bytes(Array.from({ length: 65536 }, (_, i) => i)) }, false, 0, 65536, 16],
    ['a negative first value read as US (Implicit VR) is signed for signed input', { LUTDescriptor: [4, 63488, 16], LUTData: [1, 2, 3, 4] }, true, -2048, 4, 16],
    ['a first value read as SS is unsigned for unsigned input', { LUTDescriptor: [4, -25536, 16], LUTData: [1, 2, 3, 4] }, false, 40000, 4, 16],
    ['8-bit entries packed two to a word, low byte first', { LUTDescriptor: [4, 0, 8], LUTData: [0x0201, 0x0403] }, false, 0, 4, 8],
    ['8-bit entries a byte each in OW', { LUTDescriptor: [3, 0, 8], LUTData: [Uint8Array.from([7, 8, 9, 0]).buffer] }, false, 0, 3, 8],
  ])('%s', (_what, item, signed, first, count, bits) => {
    const lut = readLookupTable(item, signed);
    expect(typeof lut).toBe('object');
    const t = lut as Exclude<typeof lut, string | null>;
    expect([t.first, t.values.length, t.bits]).toEqual([first, count, bits]);
  });

  it('unpacks 8-bit entries in order and clamps inputs outside the table to its ends', () => {
    const t = readLookupTable({ LUTDescriptor: [4, 10, 8], LUTData: [0x0201, 0x0403] }, false);
    expect(typeof t).toBe('object');
    const lut = t as Exclude<typeof t, string | null>;
    expect(Array.from(lut.values)).toEqual([1, 2, 3, 4]);
    expect([5, 10, 12, 13, 99].map((v) => lookUp(lut, v))).toEqual([1, 1, 3, 4, 4]);
  });

  it('names a table shorter than its descriptor', () => {
    expect(readLookupTable({ LUTDescriptor: [4096, 0, 16], LUTData: [1, 2, 3] }, false)).toBe('3 LUT Data values for 4096 entries');
  });
});

/** pydicom's own expansion of the same segments. */
function pydicomExpansion(words: number[]): number[] {
  const script = 'import sys,json;from pydicom.pixel_data_handlers.util import _expand_segmented_lut as e;print(json.dumps(e(tuple(json.loads(sys.argv[1])),"H")))';
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, JSON.stringify(words)]).toString());
}

describe('segmented palette tables', () => {
  it.each([
    ['discrete, then linear up (rounding halves to even), then linear down', [0, 3, 10, 20, 30, 1, 4, 40, 1, 4, 34]],
    ['an indirect segment copying the first two segments again', [0, 3, 10, 20, 30, 1, 4, 40, 2, 2, 0, 0, 1, 3, 11]],
    ['a flat linear segment and a trailing padding word', [0, 2, 5, 6, 1, 4, 6, 1, 4, 0, 0]],
  ])('%s, as pydicom expands it', (_what, words) => {
    const ours = expandSegmentedTable([bytes(words)]);
    expect(typeof ours).not.toBe('string');
    expect(Array.from(ours as Uint16Array)).toEqual(pydicomExpansion(words));
  });

  it.each([
    ['a linear first segment', [1, 4, 40], 'a linear segment with no value before it'],
    ['an unknown segment type', [0, 1, 5, 7, 1, 1], 'segment type 7'],
    ['a discrete segment longer than the data', [0, 9, 1, 2], 'a discrete segment runs past the table'],
    ['an indirect segment pointing past the table', [0, 1, 5, 2, 1, 99, 0], 'an indirect segment pointing past the table'],
    ['indirect segments that point at themselves', [0, 1, 5, 2, 1, 3, 0], 'indirect segments nested too deep'],
  ])('refuses %s', (_what, words, problem) => {
    expect(expandSegmentedTable([bytes(words)])).toBe(problem);
  });
});
