import { describe, expect, it } from 'vitest';
import { frameOfFileBytes, type LoaderDecodeOptions, type LoaderFrame } from '../viewer/fileFrames';

const EXPLICIT_LE = '1.2.840.10008.1.2.1';

/** A 4×4 signed 16-bit frame at byte 2 of a larger buffer, as a file's pixel data sits in it. */
function fileWithFrame(values: number[] = [-5, 0, 7, 300, ...Array(12).fill(1)]): Uint8Array {
  const buffer = new ArrayBuffer(2 + values.length * 2 + 2);
  new Int16Array(buffer, 2, values.length).set(values);
  return new Uint8Array(buffer, 2, values.length * 2);
}

const FRAME: LoaderFrame = {
  rows: 4,
  columns: 4,
  samplesPerPixel: 1,
  photometricInterpretation: 'MONOCHROME2',
  bitsAllocated: 16,
  bitsStored: 16,
  pixelRepresentation: 1,
  decodeLevel: undefined,
};
const OPTIONS: LoaderDecodeOptions = { preScale: { enabled: false } };

describe('a frame shown from the file bytes', () => {
  it('is a view of the bytes with the decoded range', () => {
    const bytes = fileWithFrame();
    const out = frameOfFileBytes(FRAME, EXPLICIT_LE, bytes, OPTIONS)!;
    const px = out.pixelData as Int16Array;
    expect(px).toBeInstanceOf(Int16Array);
    expect([px.buffer === bytes.buffer, px.byteOffset, px.length]).toEqual([true, 2, 16]);
    expect([out.smallestPixelValue, out.largestPixelValue, out.pixelDataLength]).toEqual([-5, 300, 16]);
  });

  it.each<[string, Partial<LoaderFrame>, LoaderDecodeOptions, string, Uint8Array?]>([
    ['Big Endian', {}, OPTIONS, '1.2.840.10008.1.2.2'],
    ['a compressed syntax', {}, OPTIONS, '1.2.840.10008.1.2.4.70'],
    ['a volume target buffer', {}, { ...OPTIONS, targetBuffer: { type: 'Int16Array' } }, EXPLICIT_LE],
    ['a modality rescale to apply', {}, { preScale: { enabled: true } }, EXPLICIT_LE],
    ['a decode level', {}, { ...OPTIONS, decodeLevel: 1 }, EXPLICIT_LE],
    ['colour', { samplesPerPixel: 3, photometricInterpretation: 'RGB' }, OPTIONS, EXPLICIT_LE],
    ['a palette', { photometricInterpretation: 'PALETTE COLOR' }, OPTIONS, EXPLICIT_LE],
    ['signed samples narrower than their word', { bitsStored: 12 }, OPTIONS, EXPLICIT_LE],
    ['no Pixel Representation', { pixelRepresentation: undefined }, OPTIONS, EXPLICIT_LE],
    ['32-bit samples', { bitsAllocated: 32, bitsStored: 32 }, OPTIONS, EXPLICIT_LE],
    ['a signed frame without negatives (decoded unsigned)', {}, OPTIONS, EXPLICIT_LE, fileWithFrame(Array(16).fill(9))],
    ['an unsigned 16-bit frame within 0-255 (decoded to 8 bits)', { pixelRepresentation: 0 }, OPTIONS, EXPLICIT_LE, fileWithFrame(Array(16).fill(200))],
    ['fewer bytes than the frame needs', {}, OPTIONS, EXPLICIT_LE, fileWithFrame().subarray(0, 30)],
    ['16-bit samples at an odd offset', {}, OPTIONS, EXPLICIT_LE, new Uint8Array(fileWithFrame().buffer, 3, 32)],
  ])('is refused for %s', (_, frame, options, syntax, bytes) => {
    expect(frameOfFileBytes({ ...FRAME, ...frame }, syntax, bytes ?? fileWithFrame(), options)).toBeNull();
  });
});
