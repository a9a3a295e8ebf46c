// Double Float Pixel Data (7FE0,0009): the metadata's frame lookup knows Pixel
// Data and Float Pixel Data only, so the frames of a 64-bit float image are
// found here; the decoders narrow them to the 32-bit floats the display holds.
import { Enums as MetadataEnums, metaData as metadataApi } from '@cornerstonejs/metadata';

type Natural = Record<string, unknown>;

const COMPRESSED_FRAME_DATA = MetadataEnums.MetadataModules.COMPRESSED_FRAME_DATA;
const DOUBLE_FLOAT_KEYS = ['DoubleFloatPixelData', '7FE00009', '7fe00009'];
const FLOAT_KEYS = ['FloatPixelData', '7FE00008', '7fe00008'];
const BYTES_PER_SAMPLE = 8;
/** Below the naturalized-record lookup, above the metadata's own frame lookup. */
const PRIORITY = 100;

function num(v: unknown, fallback = 0): number {
  const n = Number(Array.isArray(v) ? v[0] : v);
  return Number.isFinite(n) ? n : fallback;
}

function bulk(natural: Natural, keys: string[]): unknown[] | undefined {
  for (const key of keys) {
    const v = natural[key];
    if (Array.isArray(v) && v.length > 0) return v;
  }
  return undefined;
}

/** Whether the record's pixels are Double Float Pixel Data. */
export function hasDoubleFloatPixels(natural: Natural): boolean {
  return bulk(natural, DOUBLE_FLOAT_KEYS) !== undefined;
}

/** Whether the record's pixels are Float Pixel Data or Double Float Pixel Data. */
export function hasFloatPixels(natural: Natural): boolean {
  return hasDoubleFloatPixels(natural) || bulk(natural, FLOAT_KEYS) !== undefined;
}

function asBytes(part: unknown): Uint8Array | null {
  if (part instanceof ArrayBuffer) return new Uint8Array(part);
  if (ArrayBuffer.isView(part)) return new Uint8Array(part.buffer, part.byteOffset, part.byteLength);
  return null;
}

/** The value as one run of bytes: the parser may hand a long value over in parts. */
function wholeValue(parts: unknown[]): Uint8Array | null {
  const list = parts.flat(2).map(asBytes);
  if (list.some((p) => p === null)) return null;
  const bytes = list as Uint8Array[];
  if (bytes.length === 1) return bytes[0];
  const out = new Uint8Array(bytes.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of bytes) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** The bytes of one frame of Double Float Pixel Data, or undefined when the value is shorter. */
function doubleFloatFrame(natural: Natural, frameIndex: number): Uint8Array | undefined {
  const parts = bulk(natural, DOUBLE_FLOAT_KEYS);
  const value = parts && wholeValue(parts);
  if (!value) return undefined;
  const size = num(natural.Rows) * num(natural.Columns) * num(natural.SamplesPerPixel, 1) * BYTES_PER_SAMPLE;
  if (!(size > 0) || (frameIndex + 1) * size > value.length) return undefined;
  return value.subarray(frameIndex * size, (frameIndex + 1) * size);
}

let installed = false;

/** Has the metadata answer the frames of Double Float Pixel Data; once per page. */
export function installDoubleFloatFrames(): void {
  if (installed) return;
  installed = true;
  metadataApi.addTypedProvider(
    COMPRESSED_FRAME_DATA,
    (
      next: (q: string, d: unknown, o: unknown) => unknown,
      query: string,
      natural: unknown,
      options: { frameIndex?: number } | undefined,
    ) => {
      const record = natural as Natural | undefined;
      if (record && hasDoubleFloatPixels(record) && record.TransferSyntaxUID) {
        const frameIndex = options?.frameIndex ?? 0;
        const pixelData = doubleFloatFrame(record, frameIndex);
        if (pixelData) {
          return { transferSyntaxUid: record.TransferSyntaxUID, frameOfInterest: frameIndex, frameNumber: frameIndex + 1, pixelData };
        }
      }
      return next(query, natural, options);
    },
    { priority: PRIORITY },
  );
}
