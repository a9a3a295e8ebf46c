// One window for all frames of a file that gives none: without a window the
// image loader takes each frame's own value range, so scrolling and cine
// through a multi-frame file change the window from frame to frame. The first
// frame of the file to load decides; a window the file gives (for all frames
// or per frame) is left as it is.
import { metaData } from '@cornerstonejs/core';
import { baseId } from './text';

interface Windowed {
  color?: boolean;
  windowCenter?: number;
  windowWidth?: number;
}

interface VoiModule {
  windowCenter?: number | number[];
  windowWidth?: number | number[];
  voiLUTSequence?: unknown[];
}

const held = new Map<string, { center: number; width: number }>();

function fileGivesWindow(imageId: string): boolean {
  const voi = metaData.get('voiLutModule', imageId) as VoiModule | undefined;
  const given = (v: number | number[] | undefined) => (Array.isArray(v) ? v.length > 0 : v !== undefined && v !== null);
  return (given(voi?.windowCenter) && given(voi?.windowWidth)) || !!voi?.voiLUTSequence?.length;
}

/** Gives a loaded frame the window its file's frames share. */
export function holdFileWindow(imageId: string, image: Windowed): void {
  if (!imageId.includes('?frame=') || image.color || fileGivesWindow(imageId)) return;
  const base = baseId(imageId);
  const kept = held.get(base);
  if (kept) {
    image.windowCenter = kept.center;
    image.windowWidth = kept.width;
  } else if (Number.isFinite(image.windowCenter) && Number.isFinite(image.windowWidth)) {
    held.set(base, { center: image.windowCenter!, width: image.windowWidth! });
  }
}

export function forgetFileWindow(base: string): void {
  held.delete(base);
}

export function forgetAllFileWindows(): void {
  held.clear();
}
