import { describe, expect, it } from 'vitest';
import {
  CHANGED_IN_MEMORY,
  isPart10,
  guardSum,
  keepFileBytes,
  maskHighBits,
  readHeaderInfo,
  rebuildKeptFile,
} from '../viewer/header';
import { ctSlice, IMPLICIT_LE } from './fixtures/dicom.mjs';

const u8 = (b: Buffer) => new Uint8Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength));

function pixelOffset(bytes: Uint8Array): number {
  // The tests' files end with the pixel data element; its value is the last rows×columns×2 bytes.
  return bytes.length - 8 * 8 * 2;
}

describe('Part 10 test', () => {
  const file = u8(ctSlice({ rows: 8, columns: 8 }));
  it.each([
    ['a real file', file, true],
    ['131 bytes', file.slice(0, 131), false],
    ['DICM one byte off', (() => {
      const b = file.slice();
      b.copyWithin(129, 128, 132);
      b[128] = 0;
      return b;
    })(), false],
  ])('%s', (_n, bytes, want) => expect(isPart10(bytes)).toBe(want));
});

describe('header read', () => {
  it('reads the fields the loader needs', () => {
    const h = readHeaderInfo(u8(ctSlice({ rows: 8, columns: 8, charset: 'ISO_IR 166', signed: false, bitsStored: 12 })))!;
    expect(h).toMatchObject({ rows: 8, charset: 'ISO_IR 166', bitsAllocated: 16, bitsStored: 12, signed: false });
    expect(h.transferSyntax).toBe('1.2.840.10008.1.2.1');
    expect(h.sopUID).not.toBe('');
  });

  it('answers null for bytes that do not parse', () => {
    const b = new Uint8Array(200);
    b.set([0x44, 0x49, 0x43, 0x4d], 128);
    b.fill(0xff, 132);
    expect(readHeaderInfo(b)).toBeNull();
  });

  const overlay = (extra: unknown[]) =>
    readHeaderInfo(u8(ctSlice({ rows: 8, columns: 8, extra })))!.overlays;
  it('takes an overlay without origin at the top-left pixel', () => {
    const planes = overlay([
      [0x60000010, 'US', 4],
      [0x60000011, 'US', 4],
      [0x60003000, 'OW', Uint8Array.from([0xff, 0xff])],
    ]);
    expect(planes).toHaveLength(1);
    expect(planes[0]).toMatchObject({ rows: 4, columns: 4, top: 0, left: 0, frames: 1 });
  });
  it('reads the origin as signed values and ignores data shorter than declared', () => {
    const planes = overlay([
      [0x60000010, 'US', 4],
      [0x60000011, 'US', 4],
      [0x60000050, 'SS', [3, -1]],
      [0x60003000, 'OW', Uint8Array.from([0xff, 0xff])],
      [0x60020010, 'US', 8],
      [0x60020011, 'US', 8],
      [0x60023000, 'OW', Uint8Array.from([0xff, 0xff])],
    ]);
    expect(planes).toHaveLength(1);
    expect(planes[0]).toMatchObject({ top: 2, left: -2 });
  });
});

describe('maskHighBits', () => {
  const stray = () => {
    const px = new Uint16Array(64).fill(100);
    px[5] = 0xf123;
    return px;
  };
  it('clears bits above Bits Stored in place and answers the untouched copy', () => {
    const file = u8(ctSlice({ rows: 8, columns: 8, signed: false, bitsStored: 12, pixels: stray() }));
    const before = file.slice();
    const copy = maskHighBits(file, readHeaderInfo(file)!);
    expect(copy).not.toBeNull();
    expect(copy).toEqual(before);
    const words = new Uint16Array(file.buffer.slice(pixelOffset(file)));
    expect(words[5]).toBe(0x123);
    expect(words[0]).toBe(100);
  });
  it.each([
    ['no word above the mask', { pixels: new Uint16Array(64).fill(4095) }],
    ['signed pixels', { signed: true, pixels: new Int16Array(64).fill(-5) }],
    ['16 bits stored', { bitsStored: 16, pixels: stray() }],
    ['High Bit not Bits Stored − 1 (bits sit low)', { highBit: 15, pixels: stray() }],
  ])('leaves the file alone: %s', (_n, opts) => {
    const file = u8(ctSlice({ rows: 8, columns: 8, signed: false, bitsStored: 12, ...opts }));
    const before = file.slice();
    expect(maskHighBits(file, readHeaderInfo(file)!)).toBeNull();
    expect(file).toEqual(before);
  });
  it('leaves implicit little endian alone only when nothing is above the mask', () => {
    const file = u8(ctSlice({ rows: 8, columns: 8, signed: false, bitsStored: 12, pixels: stray(), transferSyntax: IMPLICIT_LE }));
    expect(maskHighBits(file, readHeaderInfo(file)!)).not.toBeNull();
  });
});

describe('kept file bytes', () => {
  const file = u8(ctSlice({ rows: 8, columns: 8 }));
  const frames = () => [file.slice(pixelOffset(file)).buffer];

  it('splits native pixel data around buffers shared with the metadata and rebuilds it byte for byte', () => {
    const px = frames();
    const kept = keepFileBytes(file, [px], '1.2.840.10008.1.2.1');
    expect('head' in kept).toBe(true);
    if (!('head' in kept)) return;
    expect(kept.frames[0]).toBe(px[0]);
    expect(new Uint8Array(rebuildKeptFile(kept))).toEqual(file);
  });

  it('accepts frames one byte shorter than an odd value padded to even', () => {
    const px = file.slice(pixelOffset(file), file.length - 1).buffer;
    const kept = keepFileBytes(file, [px], '1.2.840.10008.1.2.1');
    expect('head' in kept).toBe(true);
    expect(new Uint8Array(rebuildKeptFile(kept))).toEqual(file);
  });

  it.each([
    ['a compressed syntax', frames(), '1.2.840.10008.1.2.4.80'],
    ['big endian', frames(), '1.2.840.10008.1.2.2'],
    ['buffers that differ from the file', [new ArrayBuffer(128)], '1.2.840.10008.1.2.1'],
    ['no buffers', [], '1.2.840.10008.1.2.1'],
  ])('keeps the whole file for %s', (_n, px, ts) => {
    expect('whole' in keepFileBytes(file, px, ts)).toBe(true);
  });

  it('guards with a sum that ignores where the bytes sit and sees words swapped', () => {
    const bytes = Uint8Array.from({ length: 202 }, (_, i) => (i * 37 + 11) & 255);
    const placed = (offset: number, spare: number) => {
      const room = new Uint8Array(offset + bytes.length + spare);
      room.set(bytes, offset);
      return guardSum(room, offset, offset + bytes.length);
    };
    // Every alignment, and bytes that end where their buffer ends.
    const sums = [placed(0, 0), placed(1, 8), placed(2, 8), placed(3, 8), placed(2, 0), placed(6, 0)];
    expect(new Set(sums).size).toBe(1);
    const swapped = bytes.slice();
    swapped.set(bytes.subarray(0, 4), 4);
    swapped.set(bytes.subarray(4, 8), 0);
    expect(guardSum(swapped)).not.toBe(guardSum(bytes));
  });

  it('refuses to export when the shared pixels changed in memory', () => {
    const px = frames();
    const kept = keepFileBytes(file, [px], '1.2.840.10008.1.2.1');
    new Uint8Array(px[0])[3] ^= 1;
    expect(() => rebuildKeptFile(kept)).toThrow(CHANGED_IN_MEMORY);
  });
});
