// One bleed measurement on a stack viewport: the checks on the series, its
// geometry, the growth in its worker on the slices the viewer holds or
// loads, and the drawing of the result.
import { imageLoader, type StackViewport, type Types } from '@cornerstonejs/core';
import { cross, dot, filePixelSpacing, filePlane, type FilePlane } from '../tools/planes';
import { naturalOf } from '../tools/view';
import { GrowRefusal, type GrowResult, type SliceData } from './grow';
import { growInWorker } from './growClient';
import { clearBleed, drawArrow, drawAxes, removeDrawn, showRegion, storeBleedResult } from './display';
import { capVoxels, formatMl, namesContrast, openingRadius, otherBodyPart, sliceSpacing } from './rules';
import { BLEED_TEXT } from './texts';

export interface BleedMeasure {
  ml: number;
  abc2: number;
  slices: number;
  meanHu: number;
}

/** The arrow's text sits this many pixels right of and above the seed. */
const ARROW_OFFSET = 30;

// The volume is measured in the file's own geometry: the orientation,
// positions and pixel size it states. The image-plane metadata fills in a
// default plane and 1 mm pixels for files that state none, which would give a
// volume in made-up units.

/** The values of one image in HU terms, or null when it cannot take part (colour, another size). */
export function sliceData(image: Types.IImage | undefined, columns: number, rows: number): SliceData | null {
  if (!image || image.color || image.columns !== columns || image.rows !== rows) return null;
  const values = image.getPixelData() as ArrayLike<number>;
  // Values the loader has scaled already are HU as they are.
  const scaled = !!(image as { preScale?: { scaled?: boolean } }).preScale?.scaled;
  return {
    values,
    slope: scaled ? 1 : Number.isFinite(image.slope) && image.slope ? image.slope : 1,
    intercept: scaled ? 0 : Number.isFinite(image.intercept) ? image.intercept : 0,
  };
}

interface StackSnapshot {
  count: number;
  first: string;
  last: string;
}

const snapshot = (vp: StackViewport): StackSnapshot => {
  const ids = vp.getImageIds();
  return { count: ids.length, first: ids[0], last: ids[ids.length - 1] };
};
const sameStack = (vp: StackViewport, s: StackSnapshot) => {
  const now = snapshot(vp);
  return now.count === s.count && now.first === s.first && now.last === s.last;
};

/**
 * Measures the bleed at a clicked world point. Resolves to the numbers, or to
 * the text that says why it did not measure. A failed image load rejects.
 */
export async function measureBleed(vp: StackViewport, world: Types.Point3, status: (text: string) => void): Promise<BleedMeasure | string> {
  // 1. A CT series of several slices, grey.
  const currentId = vp.getCurrentImageId();
  const imageIds = vp.getImageIds();
  const image = vp.getCornerstoneImage?.();
  if (!currentId || !image) return BLEED_TEXT.ctOnly;
  const meta = naturalOf(currentId);
  if (String(meta.Modality ?? '').trim().toUpperCase() !== 'CT') return BLEED_TEXT.ctOnly;
  if (imageIds.length < 3) return BLEED_TEXT.wholeSeries;
  if (image.color) return BLEED_TEXT.ctOnly;

  // 2. The click and the current image's pixel-to-world mapping.
  const data = vp.getImageData?.() as { imageData?: { worldToIndex(p: number[]): number[]; indexToWorld(p: number[]): number[] } } | undefined;
  const mapping = data?.imageData;
  const index = mapping?.worldToIndex([...world]);
  const w00 = mapping?.indexToWorld([0, 0, 0]);
  const w10 = mapping?.indexToWorld([1, 0, 0]);
  const w01 = mapping?.indexToWorld([0, 1, 0]);
  if (!index || !w00 || !w10 || !w01 || ![...index, ...w00, ...w10, ...w01].every(Number.isFinite)) return BLEED_TEXT.clickOnImage;

  // 3–4. No contrast study, and a head.
  if (namesContrast(meta.ContrastBolusAgent, meta.ContrastBolusAgentSequence)) return BLEED_TEXT.contrast;
  const part = otherBodyPart(meta.BodyPartExamined);
  if (part) return BLEED_TEXT.bodyPart(part);

  // 5. Images not yet loaded have no planes: load them, all at once.
  const missing = imageIds.filter((id) => !filePlane(id));
  if (missing.length) {
    status(BLEED_TEXT.loadingMissing(missing.length));
    await Promise.allSettled(missing.map((id) => imageLoader.loadAndCacheImage(id)));
  }

  // 6. Slices ordered along the normal, evenly spaced.
  const planes = imageIds.map(filePlane);
  if (!planes.every((p): p is FilePlane => !!p)) return BLEED_TEXT.noPositions;
  const normal = cross(planes[0].rowCosines, planes[0].columnCosines);
  const order = planes.map((p, stackIndex) => ({ stackIndex, at: dot(normal, p.imagePositionPatient) })).sort((a, b) => a.at - b.at);
  const d = sliceSpacing(order.map((o) => o.at));
  if (d === null) return BLEED_TEXT.unevenSpacing;

  // 7–8. Pixel size and the opening radius.
  const spacing = filePixelSpacing(imageIds[0]);
  if (!spacing) return BLEED_TEXT.noPixelSize;
  const x = spacing.column;
  const y = spacing.row;

  status(BLEED_TEXT.searching);
  const before = snapshot(vp);
  const currentIndex = vp.getCurrentImageIdIndex();
  const current = order.findIndex((o) => o.stackIndex === currentIndex);
  const columns = image.columns;
  const rows = image.rows;
  const source = async (position: number): Promise<SliceData | null> => {
    const stackIndex = order[position].stackIndex;
    if (stackIndex === currentIndex) return sliceData(image, columns, rows);
    return sliceData(await imageLoader.loadAndCacheImage(imageIds[stackIndex]), columns, rows);
  };

  let grown: GrowResult;
  try {
    grown = await growInWorker(
      { width: columns, height: rows, slices: order.length, current, column: index[0], row: index[1], x, y, d, radius: openingRadius(x, y), cap: capVoxels(x, y, d) },
      source,
    );
  } catch (e) {
    if (e instanceof GrowRefusal) return e.message;
    throw e;
  }

  // 21. The cell may have been given another series meanwhile.
  if (!sameStack(vp, before)) {
    clearBleed(vp);
    return BLEED_TEXT.seriesChanged;
  }

  // 22. Display: the previous result goes, the region, the axes and the arrow come.
  clearBleed(vp);
  const positionOf = (stackIndex: number) => planes[stackIndex].imagePositionPatient;
  const here = positionOf(currentIndex);
  /** Pixel (column, row) of the slice at a sorted position, as a world point. */
  const toWorld = (c: number, r: number, position: number): Types.Point3 => {
    const shift = positionOf(order[position].stackIndex).map((v, i) => v - here[i]);
    return [0, 1, 2].map((i) => w00[i] + c * (w10[i] - w00[i]) + r * (w01[i] - w00[i]) + shift[i]) as Types.Point3;
  };
  const regionById = new Map<string, Uint8Array>();
  for (const [position, mask] of grown.region) regionById.set(imageIds[order[position].stackIndex], mask);
  const images = showRegion(vp, regionById);
  const lines: string[] = [];
  const abandon = (): string => {
    removeDrawn(vp, lines, images);
    return BLEED_TEXT.seriesChanged;
  };
  if (!sameStack(vp, before)) return abandon();

  const largestImage = imageIds[order[grown.largest].stackIndex];
  const { long, cross: across } = grown.axes;
  lines.push(
    drawAxes(
      vp,
      largestImage,
      [toWorld(long[0][0], long[0][1], grown.largest), toWorld(long[1][0], long[1][1], grown.largest)],
      [toWorld(across[0][0], across[0][1], grown.largest), toWorld(across[1][0], across[1][1], grown.largest)],
    ),
  );
  const [sc, sr] = grown.seed;
  const tail: [number, number] = [Math.min(sc + ARROW_OFFSET, columns - 2), Math.max(sr - ARROW_OFFSET, 1)];
  lines.push(drawArrow(vp, currentId, toWorld(sc, sr, current), toWorld(tail[0], tail[1], current), BLEED_TEXT.arrow(formatMl(grown.ml), formatMl(grown.abc2))));

  // 23. Shown and kept.
  vp.render();
  const measured = { ml: grown.ml, abc2: grown.abc2, slices: grown.slices, meanHu: grown.meanHu };
  storeBleedResult({ ...measured, largest: order[grown.largest].stackIndex, largestImage, vp, lines, images });
  return measured;
}

/** The status line for a measured bleed. */
export function bleedResultText(m: BleedMeasure): string {
  return BLEED_TEXT.result(formatMl(m.ml), formatMl(m.abc2), Math.round(m.meanHu), m.slices);
}
