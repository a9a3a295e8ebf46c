// Native 1-bit pixel data is one run of bits for all frames: a frame whose
// pixel count is not a multiple of 8 ends inside a byte, so the next frame
// starts inside it too (PS3.5 8.1.1; DCMTK and pydicom read it so). The
// decoders unpack a frame from the first bit of its buffer, so each frame is
// given a buffer of its own that starts with its first pixel. The metadata
// parser is not asked for these frames: it refuses a value padded to even
// length whose bits end inside a byte.
import { EXPLICIT_BE, nativeLittleEndianSyntax, type HeaderInfo } from './header';

type Natural = Record<string, unknown>;

const DEFLATED = '1.2.840.10008.1.2.1.99';

function num(v: unknown, fallback = 0): number {
  const n = Number(Array.isArray(v) ? v[0] : v);
  return Number.isFinite(n) ? n : fallback;
}

/** Bits `start` to `start + count` of `bits` (least significant bit first), from bit 0 of a buffer of their own. */
export function bitRun(bits: Uint8Array, start: number, count: number): Uint8Array {
  const out = new Uint8Array(Math.ceil(count / 8));
  const shift = start & 7;
  const first = start >> 3;
  if (shift === 0) {
    out.set(bits.subarray(first, first + out.length));
  } else {
    for (let i = 0; i < out.length; i++) {
      out[i] = ((bits[first + i] ?? 0) >> shift) | (((bits[first + i + 1] ?? 0) << (8 - shift)) & 0xff);
    }
  }
  const spare = out.length * 8 - count;
  if (spare) out[out.length - 1] &= 0xff >> spare;
  return out;
}

/**
 * Whether the file's pixel data is native 1-bit data that closes the file, so
 * that the data set before it is all the metadata parser needs to read.
 */
export function nativeBitPixels(header: HeaderInfo, fileLength: number): boolean {
  const px = header.pixelData;
  const ts = header.transferSyntax;
  const native = nativeLittleEndianSyntax(ts) || ts === EXPLICIT_BE || ts === DEFLATED;
  return header.bitsAllocated === 1 && native && !!px && !px.encapsulated && px.dataOffset + px.length === fileLength;
}

/**
 * One buffer per frame of native 1-bit pixel data in `bytes` (the file in
 * byte order: Big Endian OW words already put back, a deflated data set
 * inflated), placed in the naturalized record. Answers false, changing
 * nothing, when the layout is not that or the value is shorter than its frames.
 */
export function splitBitFrames(natural: Natural, bytes: Uint8Array, header: HeaderInfo): boolean {
  const px = header.pixelData;
  const frames = Math.max(1, Math.floor(num(natural.NumberOfFrames, 1)));
  if (num(natural.BitsAllocated) !== 1 || !px || !nativeBitPixels(header, bytes.length)) return false;
  const count = num(natural.Rows) * num(natural.Columns) * num(natural.SamplesPerPixel, 1);
  if (!(count > 0) || px.dataOffset + px.length > bytes.length || px.length * 8 < count * frames) return false;
  const bits = bytes.subarray(px.dataOffset, px.dataOffset + px.length);
  natural.PixelData = Array.from({ length: frames }, (_, k) => [bitRun(bits, k * count, count).buffer]);
  return true;
}
