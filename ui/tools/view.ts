// Overlay data and view operations on a live stack viewport.
import { metaData, utilities as coreUtils, type StackViewport, type Types } from '@cornerstonejs/core';
import { LengthTool, annotation, utilities as toolUtils, type Types as ToolTypes } from '@cornerstonejs/tools';
import { sizeTrust } from '../viewer/calibration';
import { baseId, textFormatter } from '../viewer/text';
import { markersFor, overlayText, type Markers, type Meta, type OverlayData } from './overlayText';
import {
  presetEntries,
  rangeOfWindow,
  readUserPresets,
  windowOfRange,
  addUserPreset,
  deleteUserPreset as deleteStoredPreset,
  type PresetEntry,
} from './presets';

export function naturalOf(imageId: string): Meta {
  return (metaData.get('naturalized', baseId(imageId)) as Meta | undefined) ?? {};
}

function sub(a: Types.Point3, b: Types.Point3): [number, number, number] {
  return [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
}

export function orientationLetters(vp: StackViewport, meta: Meta): Markers | null {
  const canvas = vp.canvas;
  if (!canvas) return null;
  const c: Types.Point2 = [canvas.clientWidth / 2, canvas.clientHeight / 2];
  const w0 = vp.canvasToWorld(c);
  const wr = vp.canvasToWorld([c[0] + 1, c[1]]);
  const wd = vp.canvasToWorld([c[0], c[1] + 1]);
  return markersFor(sub(wr, w0), sub(wd, w0), meta);
}

export function orientationMarkers(vp: StackViewport): Markers | null {
  const id = vp.getCurrentImageId();
  return id ? orientationLetters(vp, naturalOf(id)) : null;
}

export function devicePixelsPerImagePixel(vp: StackViewport): number | null {
  const data = vp.getImageData?.();
  if (!data?.imageData) return null;
  const img = data.imageData as unknown as { indexToWorld(i: number[]): Types.Point3 };
  const a = img.indexToWorld([0, 0, 0]);
  const b = img.indexToWorld([1, 0, 0]);
  const ca = vp.worldToCanvas(a);
  const cb = vp.worldToCanvas(b);
  const d = Math.hypot(cb[0] - ca[0], cb[1] - ca[1]) * (window.devicePixelRatio || 1);
  return d > 0 && Number.isFinite(d) ? d : null;
}

interface Filters {
  sharpening?: number;
  smoothing?: number;
}

function filters(vp: StackViewport): Filters {
  return (vp.getProperties?.() as Filters | undefined) ?? {};
}

export function currentWindow(vp: StackViewport): { ww: number; wl: number } | null {
  const r = vp.getProperties?.().voiRange;
  return r ? windowOfRange(r.lower, r.upper) : null;
}

export function applyWindow(vp: StackViewport, ww: number, wl: number): void {
  vp.setProperties({ voiRange: rangeOfWindow(ww, wl) });
  vp.render();
}

export function buildOverlay(vp: StackViewport, width?: number, level?: number): OverlayData | null {
  const imageId = vp.getCurrentImageId();
  if (!imageId) return null;
  const meta = naturalOf(imageId);
  const f = filters(vp);
  const data = overlayText(meta, textFormatter(imageId), {
    imageId,
    index: vp.getCurrentImageIdIndex(),
    count: vp.getImageIds().length,
    width,
    level,
    devicePixels: devicePixelsPerImagePixel(vp),
    zoom: vp.getZoom(),
    sharpening: f.sharpening ?? 0,
    smoothing: f.smoothing ?? 0,
  });
  data.markers = orientationLetters(vp, meta);
  data.trust = sizeTrust(imageId, meta, textFormatter(imageId)(meta.Modality));
  return data;
}

function pixelRange(vp: StackViewport): { min: number; max: number } | null {
  const image = (vp as unknown as { csImage?: { minPixelValue?: number; maxPixelValue?: number } }).csImage;
  if (!image || !Number.isFinite(image.minPixelValue) || !Number.isFinite(image.maxPixelValue)) return null;
  return { min: image.minPixelValue!, max: image.maxPixelValue! };
}

export function presetList(vp: StackViewport | undefined, modality: string): PresetEntry[] {
  const id = vp?.getCurrentImageId();
  if (!vp || !id) return [];
  return presetEntries(modality, naturalOf(id), readUserPresets(), pixelRange(vp));
}

export function saveUserPreset(vp: StackViewport, modality: string, label: string): boolean {
  const w = currentWindow(vp);
  if (!w || !label) return false;
  return addUserPreset({ label, ww: Math.round(w.ww), wl: Math.round(w.wl), modality });
}

export function deleteUserPreset(index: number): void {
  deleteStoredPreset(index);
}

export type FilterKey = 'none' | 'sharpen' | 'sharpen2' | 'smooth' | 'smooth2';

export const FILTERS: readonly { key: FilterKey; label: string }[] = [
  { key: 'none', label: 'Off' },
  { key: 'sharpen', label: 'Sharpen' },
  { key: 'sharpen2', label: 'Sharpen +' },
  { key: 'smooth', label: 'Smooth' },
  { key: 'smooth2', label: 'Smooth +' },
];

const SHARPENING: Partial<Record<FilterKey, number>> = { sharpen: 0.5, sharpen2: 1.5 };
const SMOOTHING: Partial<Record<FilterKey, number>> = { smooth: 3, smooth2: 7 };

export function setFilter(vp: StackViewport, key: string): void {
  const k = key as FilterKey;
  vp.setProperties({ sharpening: SHARPENING[k] ?? 0, smoothing: SMOOTHING[k] ?? 0 } as never);
  vp.render();
}

export function filterOf(vp: StackViewport): FilterKey {
  const f = filters(vp);
  const sharp = f.sharpening ?? 0;
  const smooth = f.smoothing ?? 0;
  if (sharp > 1) return 'sharpen2';
  if (sharp > 0) return 'sharpen';
  if (smooth > 5) return 'smooth2';
  if (smooth > 0) return 'smooth';
  return 'none';
}

interface Presentation {
  rotation?: number;
  flipHorizontal?: boolean;
  flipVertical?: boolean;
}

function presentation(vp: StackViewport): Presentation {
  return (vp.getViewPresentation?.() as Presentation | undefined) ?? {};
}

export function toggleInvert(vp: StackViewport): void {
  vp.setProperties({ invert: !vp.getProperties().invert });
  vp.render();
}

export function rotateBy(vp: StackViewport, degrees: number): void {
  const rotation = ((((presentation(vp).rotation ?? 0) + degrees) % 360) + 360) % 360;
  vp.setViewPresentation({ rotation } as never);
  vp.render();
}

export function flip(vp: StackViewport, axis: 'h' | 'v'): void {
  const cam = vp.getCamera();
  vp.setCamera(axis === 'h' ? { flipHorizontal: !cam.flipHorizontal } : { flipVertical: !cam.flipVertical });
  vp.render();
}

export function resetView(vp: StackViewport): void {
  setFilter(vp, 'none');
  vp.resetProperties();
  // An image shown inverted by default (MONOCHROME1) must get its inversion applied again after the reset.
  if (vp.getProperties().invert) {
    vp.setProperties({ invert: false });
    vp.setProperties({ invert: true });
  }
  vp.setCamera({ flipHorizontal: false, flipVertical: false });
  vp.setViewPresentation({ rotation: 0 } as never);
  // The file's own orientation, whatever the camera went through (the flip
  // flags alone do not say that the camera faces the image's front).
  const own = ownOrientation(vp);
  if (own) vp.setCamera(own);
  vp.resetCamera();
  vp.render();
}

/** The camera a stack shows its image with, from the image's direction (as cornerstone3D sets it up). */
function ownOrientation(vp: StackViewport): { viewPlaneNormal: Types.Point3; viewUp: Types.Point3 } | null {
  const d = vp.getImageData?.()?.direction;
  if (!d || d.length < 9) return null;
  return { viewPlaneNormal: [-d[6], -d[7], -d[8]], viewUp: [-d[3], -d[4], -d[5]] };
}

export function oneToOne(vp: StackViewport): void {
  const d = devicePixelsPerImagePixel(vp);
  if (!d) return;
  vp.setZoom(clampZoom(vp.getZoom() / d));
  vp.render();
}

const clampZoom = (z: number) => Math.max(0.05, Math.min(20, z));

export function zoomBy(vp: StackViewport, factor: number): void {
  vp.setZoom(clampZoom(vp.getZoom() * factor));
  vp.render();
}

export function zoomAt(vp: StackViewport, factor: number, point: Types.Point2): void {
  const before = vp.canvasToWorld(point);
  vp.setZoom(clampZoom(vp.getZoom() * factor));
  const after = vp.canvasToWorld(point);
  const cam = vp.getCamera();
  const d = sub(before, after);
  if (cam.focalPoint && cam.position) {
    vp.setCamera({
      focalPoint: [cam.focalPoint[0] + d[0], cam.focalPoint[1] + d[1], cam.focalPoint[2] + d[2]],
      position: [cam.position[0] + d[0], cam.position[1] + d[1], cam.position[2] + d[2]],
    });
  }
  vp.render();
}

export function panBy(vp: StackViewport, dx: number, dy: number): void {
  const a = vp.canvasToWorld([0, 0]);
  const b = vp.canvasToWorld([dx, dy]);
  const d = sub(a, b);
  const cam = vp.getCamera();
  if (!cam.focalPoint || !cam.position) return;
  vp.setCamera({
    focalPoint: [cam.focalPoint[0] + d[0], cam.focalPoint[1] + d[1], cam.focalPoint[2] + d[2]],
    position: [cam.position[0] + d[0], cam.position[1] + d[1], cam.position[2] + d[2]],
  });
  vp.render();
}

export function wlBy(vp: StackViewport, dx: number, dy: number): void {
  const w = currentWindow(vp);
  if (!w) return;
  const range = pixelRange(vp) ?? { min: 0, max: 1024 };
  let step = Math.max(0.1, (range.max - range.min) / 1024);
  step = Math.min(step, Math.max(w.ww / 250, step * 0.05));
  applyWindow(vp, Math.max(1, w.ww + dx * step), w.wl + dy * step);
}

export interface DragAction {
  move(point: Types.Point2, dx: number, dy: number): void;
  end(): void;
}

export function startDragAction(vp: StackViewport, action: string, press: Types.Point2): DragAction | null {
  switch (action) {
    case 'zoom':
      return {
        move: (_p, _dx, dy) => zoomAt(vp, Math.exp((1.5 * dy) / Math.max(200, vp.canvas?.clientHeight ?? 0)), press),
        end: () => {},
      };
    case 'wl':
      return { move: (_p, dx, dy) => wlBy(vp, dx, dy), end: () => {} };
    case 'pan':
      return { move: (_p, dx, dy) => panBy(vp, dx, dy), end: () => {} };
    case 'scroll': {
      let sum = 0;
      return {
        move: (_p, _dx, dy) => {
          sum += dy;
          const count = vp.getImageIds().length;
          const per = Math.max(2, (vp.element?.clientHeight ?? 0) / Math.max(count, 8));
          const whole = Math.trunc(sum / per);
          if (whole !== 0) {
            sum -= whole * per;
            vp.scroll(whole);
          }
        },
        end: () => {},
      };
    }
    case 'length':
      return lengthDrag(vp, press);
    default:
      return null;
  }
}

/** Pixels the pointer must travel from the press before a drawn length starts. */
const LENGTH_START_DISTANCE = 3;

/** Draws a `Length` measurement from the press point to the pointer on the current image. */
function lengthDrag(vp: StackViewport, press: Types.Point2): DragAction {
  let drawn: ToolTypes.Annotation | undefined;
  const render = () => toolUtils.triggerAnnotationRenderForViewportIds([vp.id]);
  return {
    move: (point) => {
      if (!drawn) {
        if (Math.hypot(point[0] - press[0], point[1] - press[1]) < LENGTH_START_DISTANCE) return;
        const uid = coreUtils.uuidv4();
        LengthTool.hydrate(vp.id, [vp.canvasToWorld(press), vp.canvasToWorld(point)], { annotationUID: uid } as never);
        drawn = annotation.state.getAnnotation(uid);
        return;
      }
      const points = drawn.data.handles?.points;
      if (!points) return;
      points[1] = vp.canvasToWorld(point);
      drawn.invalidated = true;
      render();
    },
    end: () => {
      if (!drawn) return;
      annotation.state.triggerAnnotationCompleted(drawn);
      render();
    },
  };
}
