// The bleed-volume tool and its results, reachable from the browser tests as window.clvBleed.
import { cache, type StackViewport } from '@cornerstonejs/core';
import { annotation, segmentation } from '@cornerstonejs/tools';
import { setToolStatus } from '../../tools/registry';
import { bleedResultOf, clearAllBleeds, clearBleed, onBleedResults, segmentationIdOf } from '../../bleed/display';
import { bleedSummary } from '../../bleed/summary';
import { imagingEngine } from '../../viewer/engine';
import { viewportPixels } from './canvasPixels';
import { makeSummaryImage, type SummaryRequest } from '../../clinical/summaryImage';

const statuses: string[] = [];
setToolStatus((t) => statuses.push(t));
let notices = 0;
onBleedResults(() => notices++);

const current = () => imagingEngine().getViewports()[0] as StackViewport;

/** What the viewport's result left on screen and in the stores. */
function state() {
  const vp = current();
  const r = bleedResultOf(vp);
  const all = annotation.state.getAllAnnotations() as { annotationUID: string; metadata: { toolName: string; referencedImageId: string }; data: { label?: string } }[];
  return {
    result: r ? { ml: r.ml, abc2: r.abc2, slices: r.slices, meanHu: r.meanHu, largest: r.largest, lines: r.lines.length, images: r.images.length } : null,
    annotations: all.map((a) => ({ uid: a.annotationUID, tool: a.metadata.toolName, ref: a.metadata.referencedImageId, label: a.data.label ?? '' })),
    segmentation: !!segmentation.state.getSegmentation(segmentationIdOf(vp.id)),
    representations: segmentation.state.getSegmentationRepresentations(vp.id).length,
    images: r ? [...r.images] : [],
    notices,
  };
}

/** Pixels of the viewport's canvas drawn red (the counted region). */
function redPixels(): number {
  const d = viewportPixels().data;
  let n = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i] > d[i + 1] + 40 && d[i] > d[i + 2] + 40) n++;
  return n;
}

/** The Bleed summary from another slice, through the real summary picture; what the step was given and drew. */
async function summarise(fromIndex: number) {
  const vp = current();
  await vp.setImageIdIndex(fromIndex);
  vp.render();
  await new Promise((r) => setTimeout(r, 300));
  const said: string[] = [];
  let asked: { fileName: string; request: SummaryRequest; index: number; red: number; bytes: number } | null = null;
  await bleedSummary(vp, (t) => said.push(t), async (fileName, viewport, request) => {
    const made = await makeSummaryImage(viewport!, request);
    // Red pixels in the captured picture (left of the 680-pixel panel).
    const ctx = made.canvas.getContext('2d')!;
    const d = ctx.getImageData(0, 44, made.canvas.width - 680, 980).data;
    let red = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] > d[i + 1] + 40 && d[i] > d[i + 2] + 40) red++;
    asked = { fileName, request, index: viewport!.getCurrentImageIdIndex(), red, bytes: made.file.length };
    return true;
  });
  return { said, asked };
}

const svgLines = () => document.querySelectorAll('#vp svg line').length;
const cachedCount = (ids: string[]) => ids.filter((id) => !!cache.getImageLoadObject(id)).length;

Object.assign(window, {
  clvBleed: { statuses, state, redPixels, svgLines, cachedCount, current, clearBleed: () => clearBleed(current()), clearAllBleeds, summarise, removeAnnotation: (uid: string) => annotation.state.removeAnnotation(uid) },
});

// ---- benchmark: the growth worker against a plain flood fill of the same voxels ----

interface BenchHead {
  size: number;
  slices: number;
  /** One volume of stored values (HU + 1024), slice after slice. */
  volume: Int16Array;
  seed: [number, number, number];
  px: number;
  gap: number;
}

/** A synthetic head CT: skull ring, brain of 30 ± 3 HU, an ellipsoid bleed of 65 HU with semi-axes 25 × 20 × 15 mm. */
function benchHead(size: number, slices: number): BenchHead {
  const px = 0.45;
  const gap = 0.5;
  const volume = new Int16Array(size * size * slices);
  const mid = size / 2;
  const seed: [number, number, number] = [Math.round(mid + 40), Math.round(mid - 30), Math.floor(slices / 2)];
  for (let k = 0; k < slices; k++) {
    const dz = ((k - seed[2]) * gap) / 15;
    for (let r = 0; r < size; r++) {
      const dy = ((r - seed[1]) * px) / 20;
      for (let c = 0; c < size; c++) {
        const d = Math.hypot(c - mid, r - mid) * px;
        const dx = ((c - seed[0]) * px) / 25;
        let hu = -1000;
        if (d <= 105) hu = d > 98 ? 1000 : dx * dx + dy * dy + dz * dz <= 1 ? 65 : 30 + (((c * 7 + r * 3 + k) % 7) - 3);
        volume[(k * size + r) * size + c] = hu + 1024;
      }
    }
  }
  return { size, slices, volume, seed, px, gap };
}

/** The plain ceiling: a 6-connected typed-array flood fill of 48–100 HU over the whole volume. */
function floodFill(h: BenchHead): number {
  const { size, slices, volume } = h;
  const plane = size * size;
  const seen = new Uint8Array(volume.length);
  const stack = new Int32Array(volume.length);
  const inside = (i: number) => {
    const v = volume[i] - 1024;
    return v >= 48 && v <= 100;
  };
  let top = 0;
  let n = 0;
  const start = (h.seed[2] * size + h.seed[1]) * size + h.seed[0];
  seen[start] = 1;
  stack[top++] = start;
  while (top) {
    const i = stack[--top];
    n++;
    const c = i % size;
    const r = Math.floor(i / size) % size;
    const k = Math.floor(i / plane);
    const visit = (j: number) => {
      if (!seen[j] && inside(j)) {
        seen[j] = 1;
        stack[top++] = j;
      }
    };
    if (c > 0) visit(i - 1);
    if (c < size - 1) visit(i + 1);
    if (r > 0) visit(i - size);
    if (r < size - 1) visit(i + size);
    if (k > 0) visit(i - plane);
    if (k < slices - 1) visit(i + plane);
  }
  return n;
}

async function benchGrow(size: number, slices: number, runs: number) {
  const { growInWorker } = await import('../../bleed/growClient');
  const { capVoxels, openingRadius } = await import('../../bleed/rules');
  const h = benchHead(size, slices);
  const plane = size * size;
  const input = {
    width: size,
    height: size,
    slices,
    current: h.seed[2],
    column: h.seed[0],
    row: h.seed[1],
    x: h.px,
    y: h.px,
    d: h.gap,
    radius: openingRadius(h.px, h.px),
    cap: capVoxels(h.px, h.px, h.gap),
  };
  const ours: number[] = [];
  const plain: number[] = [];
  let ml = 0;
  let voxels = 0;
  let filled = 0;
  for (let i = 0; i < runs; i++) {
    let t = performance.now();
    const r = await growInWorker(input, (k) => ({ values: h.volume.subarray(k * plane, (k + 1) * plane), slope: 1, intercept: -1024 }), 120_000);
    ours.push(performance.now() - t);
    ml = r.ml;
    voxels = r.total;
    t = performance.now();
    filled = floodFill(h);
    plain.push(performance.now() - t);
  }
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  return { ours: median(ours), plain: median(plain), ml, voxels, filled, trueMl: ((4 / 3) * Math.PI * 25 * 20 * 15) / 1000 };
}

Object.assign((window as unknown as { clvBleed: Record<string, unknown> }).clvBleed, { benchGrow });
