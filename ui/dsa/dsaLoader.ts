// Subtracted frames as images of their own "dsa:" scheme, computed from the
// live frame and the file's mask frame, beside the page's in-memory loader.
import { cache, imageLoader, metaData, utilities as coreUtils, type Types } from '@cornerstonejs/core';
import { findShift, subtractFrames } from './subtract';

export const DSA_SCHEME = 'dsa:';
const METADATA_PRIORITY = 20000;
const WIDTH_BEFORE_FIRST = 400;
export const DSA_OFF = 'DSA is off for this run';
export const DSA_UNSUITABLE = 'DSA ใช้ได้กับภาพขาวดำแบบ MONOCHROME2 เท่านั้น';

export interface DsaEntry {
  mask: string;
  dx: number;
  dy: number;
  width?: number;
}

const masks = new Map<string, DsaEntry>();
let registered = false;

const fileKey = (imageId: string) => imageId.split('?')[0];
export const dsaId = (imageId: string) => `${DSA_SCHEME}${encodeURIComponent(imageId)}`;
const underlying = (dsa: string) => decodeURIComponent(dsa.slice(DSA_SCHEME.length));

/** Pixels a subtraction can use: one component, not inverted (MONOCHROME1 would subtract the wrong way round). */
function grey(img: Types.IImage): boolean {
  return !img.color && (img.numberOfComponents ?? 1) === 1 && img.photometricInterpretation !== 'MONOCHROME1' && !img.invert;
}

async function load(imageId: string): Promise<Types.IImage> {
  return (cache.getImage(imageId) as Types.IImage | undefined) ?? imageLoader.loadAndCacheImage(imageId);
}

function subtracted(dsa: string): Types.IImageLoadObject {
  const promise = (async () => {
    const live = underlying(dsa);
    const entry = masks.get(fileKey(live));
    if (!entry) throw new Error(DSA_OFF);
    const [a, m] = await Promise.all([load(live), load(entry.mask)]);
    if (!grey(a) || !grey(m)) throw new Error(DSA_UNSUITABLE);
    const { columns, rows } = a;
    const r = subtractFrames(a.getPixelData(), m.getPixelData(), columns, rows, entry.dx, entry.dy);
    entry.width = r.width;
    const voxelManager = coreUtils.VoxelManager.createImageVoxelManager({ width: columns, height: rows, scalarData: r.pixels, numberOfComponents: 1 });
    const image: Types.IImage = {
      ...a,
      imageId: dsa,
      getPixelData: () => r.pixels,
      voxelManager,
      minPixelValue: r.min,
      maxPixelValue: r.max,
      windowCenter: 0,
      windowWidth: r.width,
      slope: 1,
      intercept: 0,
      invert: false,
      photometricInterpretation: 'MONOCHROME2',
      voiLUTFunction: undefined,
      sizeInBytes: r.pixels.byteLength,
      dataType: 'Float32Array',
      numberOfComponents: 1,
      preScale: undefined,
    } as unknown as Types.IImage;
    return image;
  })();
  return { promise };
}

function provider(type: string, imageId: string): unknown {
  if (typeof imageId !== 'string' || !imageId.startsWith(DSA_SCHEME)) return undefined;
  const live = underlying(imageId);
  if (type === 'voiLutModule') return { windowCenter: [0], windowWidth: [masks.get(fileKey(live))?.width ?? WIDTH_BEFORE_FIRST] };
  if (type === 'modalityLutModule') return { rescaleSlope: 1, rescaleIntercept: 0 };
  return metaData.get(type, live);
}

function ensureRegistered(): void {
  if (registered) return;
  registered = true;
  imageLoader.registerImageLoader('dsa', subtracted as never);
  metaData.addProvider(provider as never, METADATA_PRIORITY);
}

function dropCached(frames: string[]): void {
  for (const f of frames) {
    const id = dsaId(f);
    if (cache.getImageLoadObject(id)) cache.removeImageLoadObject(id, { force: true });
  }
}

/** Turns DSA on for the frames' file with `mask` and no shift; the DSA ids of the frames. */
export function dsaSeriesIds(frames: string[], mask: string): string[] {
  ensureRegistered();
  if (frames.length) {
    dropCached(frames);
    masks.set(fileKey(frames[0]), { mask, dx: 0, dy: 0 });
  }
  return frames.map(dsaId);
}

export function dsaEntry(imageId: string): DsaEntry | undefined {
  const id = imageId.startsWith(DSA_SCHEME) ? underlying(imageId) : imageId;
  return masks.get(fileKey(id));
}

/** Merges a new mask or shift into the file's entry and drops its computed frames. */
export function updateDsa(frames: string[], change: Partial<Pick<DsaEntry, 'mask' | 'dx' | 'dy'>>): DsaEntry | undefined {
  if (!frames.length) return undefined;
  const key = fileKey(frames[0]);
  const entry = masks.get(key);
  if (!entry) return undefined;
  const next = { ...entry, ...change };
  masks.set(key, next);
  dropCached(frames);
  return next;
}

export function endDsa(frames: string[]): void {
  if (!frames.length) return;
  dropCached(frames);
  masks.delete(fileKey(frames[0]));
}

export function clearDsa(): void {
  masks.clear();
}

/** The shift of the mask that best matches this frame; 0, 0 without an entry or usable pixels. */
export async function findDsaShift(imageId: string, reach = 6): Promise<{ dx: number; dy: number }> {
  const live = imageId.startsWith(DSA_SCHEME) ? underlying(imageId) : imageId;
  const entry = masks.get(fileKey(live));
  if (!entry) return { dx: 0, dy: 0 };
  const [a, m] = await Promise.all([load(live), load(entry.mask)]);
  if (!grey(a) || !grey(m) || a.columns !== m.columns || a.rows !== m.rows) return { dx: 0, dy: 0 };
  return findShift(a.getPixelData(), m.getPixelData(), a.columns, a.rows, reach);
}
