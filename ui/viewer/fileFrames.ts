// A native frame the decoders would hand back unchanged is shown from the
// file's own bytes: a view of the kept file instead of a decoded copy, so a
// series of such frames costs its files once, not twice. Only a frame whose
// decoded values, array type and range are exactly what a decode worker would
// answer is taken here; every other frame goes to the workers as before. The
// view must never be written: the loader offers this path only to images whose
// overlays would not be burnt in, and whose kept file is guarded by its sum.

const NATIVE_LITTLE_ENDIAN = new Set(['1.2.840.10008.1.2', '1.2.840.10008.1.2.1']);
const MONOCHROME = new Set(['MONOCHROME1', 'MONOCHROME2']);

/** The image loader's description of one frame (getImageFrame), as the decoders take it. */
export interface LoaderFrame {
  samplesPerPixel?: number;
  photometricInterpretation?: string;
  rows: number;
  columns: number;
  bitsAllocated?: number;
  bitsStored?: number;
  pixelRepresentation?: number;
  decodeLevel?: unknown;
  [key: string]: unknown;
}

/** The options the image loader decodes a frame with. */
export interface LoaderDecodeOptions {
  targetBuffer?: unknown;
  decodeLevel?: unknown;
  preScale?: { enabled?: boolean };
}

type StoredArray = Uint8Array | Int8Array | Uint16Array | Int16Array;
type StoredArrayType = new (buffer: ArrayBuffer, byteOffset: number, length: number) => StoredArray;

/** The array type the decoders give a frame of this range (the loader's getPixelDataTypeFromMinMax for integers). */
function decodedArrayType(min: number, max: number): StoredArrayType | null {
  if (min >= 0) {
    if (max <= 0xff) return Uint8Array;
    if (max <= 0xffff) return Uint16Array;
    return null;
  }
  if (min >= -0x80 && max <= 0x7f) return Int8Array;
  if (min >= -0x8000 && max <= 0x7fff) return Int16Array;
  return null;
}

/** The stored array type of the frame's samples, or null when the decoders would change their values. */
function storedArrayType(frame: LoaderFrame): StoredArrayType | null {
  const bits = frame.bitsAllocated;
  const signed = frame.pixelRepresentation;
  if (bits !== 8 && bits !== 16) return null;
  if (signed === 0) return bits === 8 ? Uint8Array : Uint16Array;
  // Signed samples narrower than their word are sign-extended in place by the decoders.
  if (signed === 1 && frame.bitsStored === bits) return bits === 8 ? Int8Array : Int16Array;
  return null;
}

function shownAsStored(frame: LoaderFrame, transferSyntax: string, options: LoaderDecodeOptions): boolean {
  return (
    NATIVE_LITTLE_ENDIAN.has(transferSyntax) &&
    options.targetBuffer === undefined &&
    options.decodeLevel === undefined &&
    frame.decodeLevel === undefined &&
    // A modality rescale other than 1 and 0 enables pre-scaling, which writes new values.
    options.preScale?.enabled !== true &&
    frame.samplesPerPixel === 1 &&
    MONOCHROME.has(String(frame.photometricInterpretation ?? ''))
  );
}

function range(values: StoredArray): { min: number; max: number } {
  let min = values[0];
  let max = values[0];
  for (let i = 1; i < values.length; i++) {
    const v = values[i];
    if (v < min) min = v;
    else if (v > max) max = v;
  }
  return { min, max };
}

/**
 * The decoded frame as a view of `pixelData`'s own buffer, with the fields a
 * decode worker sets; null when the worker's answer could differ in any
 * value, type or range, or when the bytes do not fit the frame.
 */
export function frameOfFileBytes(
  frame: LoaderFrame,
  transferSyntax: string,
  pixelData: Uint8Array,
  options: LoaderDecodeOptions,
): LoaderFrame | null {
  if (!shownAsStored(frame, transferSyntax, options)) return null;
  const Stored = storedArrayType(frame);
  if (!Stored || !(pixelData instanceof Uint8Array) || !(pixelData.buffer instanceof ArrayBuffer)) return null;
  const samples = frame.rows * frame.columns;
  const bytes = frame.bitsAllocated === 16 ? 2 : 1;
  if (!(samples > 0) || pixelData.byteLength < samples * bytes || pixelData.byteOffset % bytes !== 0) return null;
  const values = new Stored(pixelData.buffer, pixelData.byteOffset, samples);
  const { min, max } = range(values);
  if (decodedArrayType(min, max) !== Stored) return null;
  return {
    ...frame,
    pixelData: values,
    pixelDataLength: values.length,
    smallestPixelValue: min,
    largestPixelValue: max,
    decodeTimeInMS: 0,
  };
}
