// What a cell shows besides its series, kept while MPR stands in for the grid
// and put back when the cell is built again: the image, the camera's zoom,
// pan, rotation and flips, a window the user set, inversion and the filter.
import type { StackViewport } from '@cornerstonejs/core';
import { filterOf, setFilter, type FilterKey } from '../tools/view';

export interface CellView {
  seriesKey: string;
  index: number;
  presentation: ReturnType<StackViewport['getViewPresentation']>;
  /** Only a window set on the viewport; a computed one follows each image as before. */
  voiRange: { lower: number; upper: number } | null;
  invert: boolean;
  filter: FilterKey;
}

export function captureCellView(vp: StackViewport, seriesKey: string): CellView | null {
  if (!vp.getCurrentImageId?.()) return null;
  const p = vp.getProperties() as { voiRange?: { lower: number; upper: number }; invert?: boolean; isComputedVOI?: boolean };
  return {
    seriesKey,
    index: vp.getCurrentImageIdIndex(),
    presentation: vp.getViewPresentation(),
    voiRange: p.voiRange && p.isComputedVOI === false ? { lower: p.voiRange.lower, upper: p.voiRange.upper } : null,
    invert: !!p.invert,
    filter: filterOf(vp),
  };
}

/** Puts a kept view back on a viewport that shows the view's image again. */
export function restoreCellView(vp: StackViewport, view: CellView): void {
  vp.setViewPresentation(view.presentation);
  if (view.voiRange) vp.setProperties({ voiRange: view.voiRange });
  if (!!vp.getProperties().invert !== view.invert) vp.setProperties({ invert: view.invert });
  if (view.filter !== 'none') setFilter(vp, view.filter);
  vp.render();
}
