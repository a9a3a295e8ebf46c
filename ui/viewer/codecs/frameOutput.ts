// What the worker hands cornerstone3D for a decoded frame: exactly what the
// data set describes, in the narrowest type that holds its values (or the
// caller's target buffer), rescaled when the caller asks, with its min and max.
import { applyModalityLut, bilinear, getMinMax, replicate } from './loaderDecoders';
import { refuse, type ImageFrame, type Samples } from './frame';

const COLOUR = new Set(['RGB', 'PALETTE COLOR', 'YBR_FULL', 'YBR_FULL_422', 'YBR_PARTIAL_422', 'YBR_PARTIAL_420', 'YBR_RCT', 'YBR_ICT']);

type SamplesType = new (n: number | ArrayBufferLike, offset?: number, length?: number) => Samples;

const SIGNED_VIEW = new Map<unknown, SamplesType>([
  [Uint8Array, Int8Array],
  [Uint16Array, Int16Array],
  [Uint32Array, Int32Array],
]);
const UNSIGNED_VIEW = new Map<unknown, SamplesType>([
  [Int8Array, Uint8Array],
  [Int16Array, Uint16Array],
  [Int32Array, Uint32Array],
]);
const TARGET_TYPES: Record<string, SamplesType> = { Uint8Array, Uint16Array, Int16Array, Float32Array, Uint32Array };

export function isColour(photometric: string): boolean {
  return COLOUR.has(photometric);
}

/**
 * What a decoder answers must be what the data set describes: the data set's
 * Pixel Representation holds over a codestream's own sign, a frame shorter than
 * Rows x Columns x Samples is an error (never a 0x0 image), padding after the
 * last pixel is not a pixel, and colour wider than 8 bits is shown as DCMTK
 * shows it, by its 8 most significant stored bits.
 */
export function conformDecodedPixels(f: ImageFrame, rows: number, columns: number): ImageFrame {
  let pd = f.pixelData;
  const trueColour = isColour(f.photometricInterpretation) && f.photometricInterpretation !== 'PALETTE COLOR';
  const expected = rows * columns * (trueColour ? 3 : 1);
  if (!pd || !expected || pd.length < expected) refuse(`decoded frame holds ${pd ? pd.length : 0} samples, the image needs ${expected}`);
  if (pd.length > expected) pd = pd.subarray(0, expected);
  if (trueColour) {
    if (pd.BYTES_PER_ELEMENT > 1) {
      const stored = f.bitsStored || pd.BYTES_PER_ELEMENT * 8;
      const divisor = 2 ** Math.max(0, stored - 8);
      const out = new Uint8Array(pd.length);
      for (let i = 0; i < pd.length; i++) out[i] = Math.floor(pd[i] / divisor);
      pd = out;
      f.bitsAllocated = 8;
      f.bitsStored = 8;
    }
  } else if (f.pixelRepresentation === 1 && SIGNED_VIEW.has(pd.constructor)) {
    pd = new (SIGNED_VIEW.get(pd.constructor)!)(pd.buffer, pd.byteOffset, pd.length);
  } else if (f.pixelRepresentation === 0 && UNSIGNED_VIEW.has(pd.constructor)) {
    pd = new (UNSIGNED_VIEW.get(pd.constructor)!)(pd.buffer, pd.byteOffset, pd.length);
  }
  f.pixelData = pd;
  f.rows = rows;
  f.columns = columns;
  return f;
}

interface Scaling {
  rescaleSlope?: number;
  rescaleIntercept?: number;
  modality?: string;
  doseGridScaling?: number;
  suvbw?: number;
}

export interface OutputOptions {
  preScale?: { enabled?: boolean; scalingParameters?: Scaling; [key: string]: unknown };
  targetBuffer?: { arrayBuffer?: ArrayBufferLike; type?: string; offset?: number; length?: number | null; rows?: number; columns?: number; scalingType?: string };
  allowFloatRendering?: boolean;
  /** The decoded samples are in a buffer of this worker's own, which may be handed on as it is. */
  ownsPixelBuffer?: boolean;
  decodeLevel?: number;
}

/** The narrowest integer type holding [min, max], else floats. */
export function typeForRange(min: number, max: number): SamplesType {
  if (Number.isInteger(min) && Number.isInteger(max)) {
    if (min >= 0) {
      if (max <= 255) return Uint8Array;
      if (max <= 65535) return Uint16Array;
      if (max <= 4294967295) return Uint32Array;
    } else {
      if (min >= -128 && max <= 127) return Int8Array;
      if (min >= -32768 && max <= 32767) return Int16Array;
    }
  }
  return Float32Array;
}

function scaledRange(min: number, max: number, p: Scaling): { min: number; max: number } {
  const { rescaleSlope, rescaleIntercept, modality, doseGridScaling, suvbw } = p;
  if (modality === 'PT' && typeof suvbw === 'number' && !isNaN(suvbw)) {
    return { min: suvbw * (min * (rescaleSlope ?? 1) + (rescaleIntercept ?? 0)), max: suvbw * (max * (rescaleSlope ?? 1) + (rescaleIntercept ?? 0)) };
  }
  if (modality === 'RTDOSE' && typeof doseGridScaling === 'number' && !isNaN(doseGridScaling)) return { min: min * doseGridScaling, max: max * doseGridScaling };
  if (typeof rescaleSlope === 'number' && typeof rescaleIntercept === 'number') {
    return { min: rescaleSlope * min + rescaleIntercept, max: rescaleSlope * max + rescaleIntercept };
  }
  return { min, max };
}

function scalingRequired(p: Scaling): boolean {
  return (
    (typeof p.rescaleSlope === 'number' && typeof p.rescaleIntercept === 'number') ||
    (p.modality === 'RTDOSE' && typeof p.doseGridScaling === 'number') ||
    (p.modality === 'PT' && typeof p.suvbw === 'number')
  );
}

function scalingOf(options: OutputOptions): Scaling {
  const p = options.preScale?.scalingParameters;
  if (!p) {
    refuse('options.preScale.scalingParameters must be defined if preScale.enabled is true, and scalingParameters cannot be derived from the metadata providers.');
  }
  return p;
}

/** Samples wide as their integer elements are sign extended already (or, unsigned, wrap back to what they were). */
function signExtensionChangesNone(pd: Samples, shift: number): boolean {
  return (pd instanceof Int16Array || pd instanceof Uint16Array || pd instanceof Int8Array || pd instanceof Uint8Array) && shift === 32 - 8 * pd.BYTES_PER_ELEMENT;
}

/** The samples in the type their range needs; a frame this worker owns whole is used as it is when it already has it. */
function inRangeType(min: number, max: number, f: ImageFrame, options: OutputOptions): Samples {
  const pd = f.pixelData!;
  // Float pixels stay floats: whole-number extremes say nothing of the values between.
  const Type = pd instanceof Float32Array ? Float32Array : typeForRange(min, max);
  if (options.ownsPixelBuffer && pd instanceof Type && pd.byteOffset === 0 && pd.byteLength === pd.buffer.byteLength) return pd;
  const out = new Type(pd.length);
  out.set(pd as ArrayLike<number> & Samples, 0);
  return out;
}

function intoTarget(options: OutputOptions, f: ImageFrame): Samples {
  const target = options.targetBuffer!;
  const Type = TARGET_TYPES[target.type ?? ''];
  if (!Type) refuse(`target array ${target.type} is not supported, or doesn't exist.`);
  if (target.rows && target.rows != f.rows) resample(f, target, Type);
  const offset = target.offset ?? 0;
  const length = target.length ?? (f.pixelDataLength as number) - offset;
  const pd = f.pixelData!;
  if (length !== pd.length) refuse(`target array for image does not have the same length (${length}) as the decoded image length (${pd.length}).`);
  const out = target.arrayBuffer ? new Type(target.arrayBuffer, offset, length) : new Type(length);
  out.set(pd as ArrayLike<number> & Samples, 0);
  return out;
}

/** The frame resampled to the target's rows and columns (a lower decode level's size). */
function resample(f: ImageFrame, target: NonNullable<OutputOptions['targetBuffer']>, Type: SamplesType): void {
  const rows = target.rows!;
  const columns = target.columns!;
  const length = rows * columns * f.samplesPerPixel;
  const pixelData = new Type(length);
  const dest = {
    pixelData,
    rows,
    columns,
    frameInfo: { ...(f.frameInfo as object), rows, columns },
    imageInfo: { ...(f.imageInfo as object), rows, columns, bytesPerPixel: pixelData.byteLength / length },
  };
  (target.scalingType === 'bilinear' ? bilinear : replicate)(f, dest);
  Object.assign(f, dest);
  f.pixelDataLength = f.pixelData!.length;
}

export function postProcessDecodedPixels(f: ImageFrame, options: OutputOptions, start: number): ImageFrame {
  const signed = f.pixelRepresentation === 1;
  const shift = signed && f.bitsStored !== undefined ? 32 - f.bitsStored : undefined;
  const pd0 = f.pixelData!;
  if (signed && shift !== undefined && !signExtensionChangesNone(pd0, shift)) {
    for (let i = 0; i < pd0.length; i++) pd0[i] = (pd0[i] << shift) >> shift;
  }
  f.pixelDataLength = pd0.length;
  const { min: minBefore, max: maxBefore } = getMinMax(pd0 as never);
  const canRenderFloat = options.allowFloatRendering ?? true;
  const preScale = options.preScale ?? {};
  let invalidType = isColour(f.photometricInterpretation) && options.targetBuffer?.offset === undefined;
  const hasFloatRescale =
    !!preScale.enabled && Object.values(preScale.scalingParameters ?? {}).some((v) => typeof v === 'number' && !Number.isInteger(v));
  const disableScale = !preScale.enabled || (!canRenderFloat && hasFloatRescale);
  const type = options.targetBuffer?.type;
  if (type && preScale.enabled && !disableScale) {
    const scaled = scaledRange(minBefore, maxBefore, scalingOf(options));
    invalidType = typeForRange(scaled.min, scaled.max) !== TARGET_TYPES[type];
  }
  let out: Samples;
  if (type && !invalidType) out = intoTarget(options, f);
  else if (preScale.enabled && !disableScale) {
    const scaled = scaledRange(minBefore, maxBefore, scalingOf(options));
    out = inRangeType(scaled.min, scaled.max, f, options);
  } else out = inRangeType(minBefore, maxBefore, f, options);
  let minAfter = minBefore;
  let maxAfter = maxBefore;
  if (preScale.enabled && !disableScale) {
    const p = scalingOf(options);
    if (scalingRequired(p)) {
      applyModalityLut(out as never, p);
      f.preScale = { ...preScale, scaled: true };
      ({ min: minAfter, max: maxAfter } = scaledRange(minBefore, maxBefore, p));
    }
  }
  f.pixelData = out;
  f.smallestPixelValue = minAfter;
  f.largestPixelValue = maxAfter;
  f.decodeTimeInMS = Date.now() - start;
  return f;
}
