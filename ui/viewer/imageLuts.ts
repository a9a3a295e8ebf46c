// What a loaded grey image takes from its file's lookup tables and windows:
// the Modality LUT becomes its values (what probes and regions read, what the
// window applies to), the first VOI LUT its initial presentation, and a window
// DICOM's linear function cannot draw (width below 1) is no window at all, as
// DCMTK and pydicom treat it.
import { utilities } from '@cornerstonejs/core';
import { lookUp, modalityLookupTable, voiLookupTable, type LookupTable } from './lookupTables';

type Natural = Record<string, unknown>;

export interface LutImage {
  color?: boolean;
  rows: number;
  columns: number;
  minPixelValue: number;
  maxPixelValue: number;
  windowCenter?: number;
  windowWidth?: number;
  voiLUTFunction?: string;
  slope?: number;
  intercept?: number;
  dataType?: string;
  sizeInBytes?: number;
  preScale?: { enabled?: boolean; scaled?: boolean; scalingParameters?: Record<string, unknown> };
  imageFrame?: { pixelData?: unknown; smallestPixelValue?: number; largestPixelValue?: number };
  voxelManager?: unknown;
  getPixelData(): ArrayLike<number> & { [i: number]: number; length: number };
}

/** The VOI LUT an image is first shown through, and the VOI range that stands for it. */
export interface DisplayTable {
  lut: LookupTable;
  lower: number;
  upper: number;
}

const displayTables = new WeakMap<object, DisplayTable>();

/** The VOI LUT to draw this image with while its VOI range is `lower`…`upper`, if it has one. */
export function displayTableOf(image: object | undefined | null): DisplayTable | undefined {
  return image ? displayTables.get(image) : undefined;
}

interface TargetBuffer {
  arrayBuffer?: ArrayBufferLike;
  type?: string;
}

const INTEGER_LIMITS: Record<string, [number, number]> = {
  Uint8Array: [0, 255],
  Int8Array: [-128, 127],
  Uint16Array: [0, 65535],
  Int16Array: [-32768, 32767],
  Uint32Array: [0, 2 ** 32 - 1],
  Int32Array: [-(2 ** 31), 2 ** 31 - 1],
};

/** Puts the Modality LUT's output in place of the stored values; the image then holds rescaled values, as with slope and intercept. */
function applyModalityTable(image: LutImage, lut: LookupTable, target: TargetBuffer | undefined): void {
  const stored = image.getPixelData();
  const n = image.rows * image.columns;
  let min = Infinity;
  let max = -Infinity;
  for (let v = 0; v < lut.values.length; v++) {
    min = Math.min(min, lut.values[v]);
    max = Math.max(max, lut.values[v]);
  }
  let out: ArrayLike<number> & { [i: number]: number; length: number };
  if (target?.arrayBuffer) {
    // A volume's slice: the values go where the volume reads them.
    const limits = INTEGER_LIMITS[target.type ?? ''];
    if (limits && (min < limits[0] || max > limits[1])) {
      throw new Error(`the Modality LUT's values ${min}…${max} do not fit the volume's ${target.type}`);
    }
    out = stored;
  } else {
    out = new Uint16Array(n);
  }
  min = Infinity;
  max = -Infinity;
  for (let i = 0; i < n; i++) {
    const v = lookUp(lut, stored[i]);
    out[i] = v;
    if (v < min) min = v;
    if (v > max) max = v;
  }
  const frame = image.imageFrame;
  if (frame) {
    frame.pixelData = out;
    frame.smallestPixelValue = min;
    frame.largestPixelValue = max;
  }
  image.getPixelData = () => out;
  image.voxelManager = utilities.VoxelManager.createImageVoxelManager({
    scalarData: out as never,
    width: image.columns,
    height: image.rows,
    numberOfComponents: 1,
  });
  image.minPixelValue = min;
  image.maxPixelValue = max;
  image.slope = 1;
  image.intercept = 0;
  image.dataType = out.constructor.name;
  image.sizeInBytes = (out as unknown as ArrayBufferView).byteLength ?? image.sizeInBytes;
  image.preScale = { ...(image.preScale ?? {}), enabled: true, scaled: true, scalingParameters: { rescaleSlope: 1, rescaleIntercept: 0 } };
}

function first(v: unknown): unknown {
  return Array.isArray(v) ? v[0] : v;
}

/** Whether the values the VOI LUT maps can be negative: stored signed or rescaled below zero, and no Modality LUT in between. */
function signedVoiInput(natural: Natural, modalityTable: boolean): boolean {
  if (modalityTable) return false;
  return Number(first(natural.PixelRepresentation)) === 1 || Number(first(natural.RescaleIntercept)) < 0;
}

/** A window DICOM's functions can draw: linear and sigmoid need a width of at least 1, linear-exact one above 0. */
export function drawableWidth(width: number, fn: string | undefined): boolean {
  return Number.isFinite(width) && (fn === 'LINEAR_EXACT' ? width > 0 : width >= 1);
}

/**
 * Step one, before overlays are burnt in: the Modality LUT becomes the values.
 * Throws the reason when the file's table cannot be read, so the load fails
 * with it rather than showing stored values as if they were the table's.
 */
export function applyModalityLookupTable(image: LutImage, natural: Natural | undefined, target?: TargetBuffer): void {
  if (!natural || image.color) return;
  const lut = modalityLookupTable(natural);
  if (typeof lut === 'string') throw new Error(`Modality LUT: ${lut}`);
  if (!lut) return;
  const fileWindow = Number.isFinite(image.windowWidth) && (natural.WindowWidth !== undefined || natural.WindowCenter !== undefined);
  applyModalityTable(image, lut, target);
  if (!fileWindow) setFullRange(image);
}

/**
 * The window over the values' full range. A constant image gets one that puts
 * its value at the black end, as DCMTK's min-max window does: the range of one
 * value alone would have no width to draw and comes out white.
 */
function setFullRange(image: LutImage): void {
  const low = image.minPixelValue;
  const high = image.maxPixelValue > low ? image.maxPixelValue : low + 1;
  const w = utilities.windowLevel.toWindowLevel(low, high);
  image.windowCenter = w.windowCenter;
  image.windowWidth = w.windowWidth;
}

/**
 * Step two, once the VOI LUT function is set: the first VOI LUT is the initial
 * presentation (its input range is the VOI range that stands for it), else a
 * window that cannot be drawn gives way to the values' full range.
 */
export function chooseInitialPresentation(image: LutImage, natural: Natural | undefined): void {
  if (!natural || image.color) return;
  const lut = voiLookupTable(natural, signedVoiInput(natural, !!modalityLookupTable(natural)));
  if (typeof lut === 'string') throw new Error(`VOI LUT: ${lut}`);
  if (lut) {
    const n = lut.values.length;
    image.windowWidth = n;
    image.windowCenter = lut.first + n / 2;
    image.voiLUTFunction = undefined;
    displayTables.set(image, { lut, lower: lut.first, upper: lut.first + n - 1 });
    return;
  }
  const constant = image.minPixelValue === image.maxPixelValue;
  const fileWindow = natural.WindowWidth !== undefined && natural.WindowCenter !== undefined;
  if ((constant && !fileWindow) || (image.windowWidth !== undefined && !drawableWidth(Number(image.windowWidth), image.voiLUTFunction))) {
    setFullRange(image);
  }
}
