// The page's decoders, each on codestreams other toolkits wrote (DCMTK at test
// time, pydicom's encapsulation) against the values they were made from.
import { describe, expect, it } from 'vitest';
import dicomParser from 'dicom-parser';
import { ctSlice, dcmtk } from './fixtures/dicom.mjs';
import { decodeJpegLossless } from '../viewer/codecs/jpegLossless';
import { decodeRle } from '../viewer/codecs/rle';
import { decodeBigEndian } from '../viewer/codecs/native';
import { CODECS, codecFor, decodeWith } from '../viewer/codecs/registry';
import { framesByCodestreamStart } from '../viewer/codecs/fragments';
import { frameBudgetProblem } from '../viewer/codecs/budgets';
import type { ImageFrame } from '../viewer/codecs/frame';

const ROWS = 24;
const COLUMNS = 40;

/** Unsigned 16-bit values with edges, noise and every magnitude of difference. */
function picture(bits = 16): Uint16Array {
  let seed = 5;
  const max = (1 << bits) - 1;
  return Uint16Array.from({ length: ROWS * COLUMNS }, (_, i) => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    const c = i % COLUMNS;
    return Math.min(max, (c < COLUMNS / 2 ? 40 : max >> 1) + ((seed >>> 16) % (i % 7 === 0 ? max >> 2 : 9)));
  });
}

function file(pixels: Uint16Array, bitsStored = 16): Buffer {
  return ctSlice({ rows: ROWS, columns: COLUMNS, pixels, signed: false, bitsStored, position: null, orientation: null });
}

/** The first frame's bytes of an encapsulated file. */
function firstFrame(bytes: Buffer): Uint8Array {
  const b = new Uint8Array(bytes);
  const px = dicomParser.parseDicom(b).elements.x7fe00010;
  const f = px.fragments![0];
  return b.subarray(f.position, f.position + f.length);
}

const frameOf = (over: Partial<ImageFrame> = {}): ImageFrame => ({
  rows: ROWS,
  columns: COLUMNS,
  samplesPerPixel: 1,
  bitsAllocated: 16,
  bitsStored: 16,
  pixelRepresentation: 0,
  photometricInterpretation: 'MONOCHROME2',
  ...over,
});

describe('JPEG Lossless', () => {
  const px = picture();
  it.each([
    ['predictor 1', ['+e1']],
    ['predictor 4', ['+el', '+sv', '4']],
    ['predictor 5', ['+el', '+sv', '5']],
    ['predictor 6', ['+el', '+sv', '6']],
    ['predictor 7', ['+el', '+sv', '7']],
  ])('decodes DCMTK\u2019s %s stream to the values it was made from', (_, args) => {
    const out = decodeJpegLossless(firstFrame(dcmtk('dcmcjpeg', args, file(px))), 2);
    expect([out.columns, out.rows, out.components]).toEqual([COLUMNS, ROWS, 1]);
    expect(Array.from(out.samples)).toEqual(Array.from(px));
  });

  it('undoes a point transform, as DCMTK reads it', () => {
    const stream = firstFrame(dcmtk('dcmcjpeg', ['+el', '+sv', '1', '+pt', '3'], file(px)));
    expect(Array.from(decodeJpegLossless(stream, 2).samples)).toEqual(Array.from(px, (v) => v & ~7));
  });

  it('refuses a stream that ends before its samples, and one whose header claims more than its bytes can hold, before holding them', () => {
    const stream = firstFrame(dcmtk('dcmcjpeg', ['+e1'], file(px)));
    expect(() => decodeJpegLossless(stream.subarray(0, stream.length >> 1), 2)).toThrow(/truncated/);
    const claims = Uint8Array.from(stream);
    const sof = claims.findIndex((b, i) => b === 0xff && claims[i + 1] === 0xc3);
    claims.set([20000 >> 8, 20000 & 255, 20000 >> 8, 20000 & 255], sof + 5);
    expect(() => decodeJpegLossless(claims, 2)).toThrow(/truncated, \d+ bytes cannot hold 20000 × 20000/);
  });

  it('refuses a baseline stream rather than decode it as lossless', () => {
    const grey8 = file(Uint16Array.from(picture(8)), 8);
    const baseline = firstFrame(dcmtk('dcmcjpeg', ['+eb'], grey8));
    expect(() => decodeJpegLossless(baseline, 1)).toThrow(/frame marker is SOF0/);
  });
});

describe('the decoder of a frame', () => {
  const px = picture();
  const lossless = firstFrame(dcmtk('dcmcjpeg', ['+e1'], file(px)));
  const grey8 = file(Uint16Array.from(picture(8)), 8);
  const baseline = firstFrame(dcmtk('dcmcjpeg', ['+eb'], grey8));
  const ls = firstFrame(dcmtk('dcmcjpls', ['+el'], file(px)));
  const arithmetic = Uint8Array.from(baseline);
  arithmetic[arithmetic.findIndex((b, i) => b === 0xff && arithmetic[i + 1] === 0xc0) + 1] = 0xc9;

  it.each([
    ['a baseline stream under JPEG Lossless', '1.2.840.10008.1.2.4.70', baseline, 'libjpeg-turbo'],
    ['a lossless stream under JPEG Baseline', '1.2.840.10008.1.2.4.50', lossless, 'JPEG Lossless'],
    ['a JPEG-LS stream under JPEG Lossless', '1.2.840.10008.1.2.4.57', ls, 'CharLS'],
    ['a lossless stream under JPEG-LS', '1.2.840.10008.1.2.4.80', lossless, 'JPEG Lossless'],
  ])('is chosen by the frame marker: %s', (_, syntax, stream, name) => {
    expect(codecFor(syntax, frameOf(), stream).name).toBe(name);
  });

  it('is none for a marker no decoder reads, and each decoder refuses the markers it does not read', async () => {
    expect(() => codecFor('1.2.840.10008.1.2.4.70', frameOf(), arithmetic)).toThrow(/no decoder reads JPEG frame marker SOF9/);
    await expect(decodeWith(CODECS.charls, frameOf(), baseline)).rejects.toThrow(/CharLS decoder does not read JPEG frame marker SOF0/);
    await expect(decodeWith(CODECS.libjpegTurbo, frameOf(), lossless)).rejects.toThrow(/libjpeg-turbo decoder does not read JPEG frame marker SOF3/);
  });
});

describe('RLE', () => {
  it('decodes DCMTK\u2019s frame to its values', () => {
    const px = picture();
    const f = decodeRle(frameOf(), firstFrame(dcmtk('dcmcrle', [], file(px))));
    expect(Array.from(f.pixelData!)).toEqual(Array.from(px));
  });

  it('refuses a frame whose segments are not its samples\u2019 bytes', () => {
    const frame = Uint8Array.from(firstFrame(dcmtk('dcmcrle', [], file(picture()))));
    frame[0] = 3;
    expect(() => decodeRle(frameOf(), frame)).toThrow(/3 segments, expected 2/);
  });
});

describe('Big Endian', () => {
  it('swaps 16-bit samples, and keeps a 32-bit sample\u2019s words in order as DCMTK reads OW', () => {
    expect(Array.from(decodeBigEndian(frameOf({ rows: 1, columns: 2 }), Uint8Array.from([0x01, 0x02, 0xff, 0xfe])).pixelData!)).toEqual([0x0102, 0xfffe]);
    const f = decodeBigEndian(frameOf({ rows: 1, columns: 1, bitsAllocated: 32 }), Uint8Array.from([0x02, 0x01, 0x04, 0x03]));
    expect(Array.from(f.pixelData!)).toEqual([0x04030201]);
  });
});

describe('encapsulated frames without an offset table', () => {
  const soi = (n: number) => Uint8Array.from([0xff, 0xd8, n]);
  const rest = (n: number) => Uint8Array.from([0x12, n]);
  it.each([
    ['split where a fragment begins a codestream', [[soi(1)], [rest(1)], [soi(2)], [rest(2)], [rest(3)]], 2, [2, 3]],
    ['left as they are when as many as the frames', [[soi(1)], [rest(1)]], 2, null],
    ['left as they are when the starts make other frames', [[soi(1)], [rest(1)], [rest(2)]], 2, null],
    ['one frame of all fragments for a single frame', [[soi(1)], [rest(1)]], 1, [2]],
  ])('are %s', (_, fragments, frames, sizes) => {
    const got = framesByCodestreamStart(fragments, frames, '1.2.840.10008.1.2.4.70');
    expect(got && got.map((f) => f.length)).toEqual(sizes);
  });

  it('are never regrouped for RLE, whose frames are one fragment each', () => {
    expect(framesByCodestreamStart([[soi(1)], [rest(1)], [soi(2)]], 2, '1.2.840.10008.1.2.5')).toBeNull();
  });
});

describe('the frame budget', () => {
  it('refuses a frame larger than the image cache, and passes one that fits', () => {
    expect(frameBudgetProblem(30000, 30000, 1, 16)).toMatch(/1717 MB is larger than the image cache \(1024 MB\)/);
    expect(frameBudgetProblem(20000, 20000, 1, 16)).toBeNull();
    expect(frameBudgetProblem(16384, 16384, 3, 8)).toBeNull();
  });
});
