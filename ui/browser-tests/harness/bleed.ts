// The bleed-volume tool and its results, reachable from the browser tests as window.clvBleed.
import { cache, type StackViewport } from '@cornerstonejs/core';
import { annotation, segmentation } from '@cornerstonejs/tools';
import { setToolStatus } from '../../tools/registry';
import { bleedResultOf, clearAllBleeds, clearBleed, onBleedResults, segmentationIdOf } from '../../bleed/display';
import { bleedSummary } from '../../bleed/summary';
import { imagingEngine } from '../../viewer/engine';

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
  const canvas = document.querySelector('#vp canvas') as HTMLCanvasElement;
  const probe = document.createElement('canvas');
  probe.width = canvas.width;
  probe.height = canvas.height;
  const ctx = probe.getContext('2d')!;
  ctx.drawImage(canvas, 0, 0);
  const d = ctx.getImageData(0, 0, probe.width, probe.height).data;
  let n = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i] > d[i + 1] + 40 && d[i] > d[i + 2] + 40) n++;
  return n;
}

const svgLines = () => document.querySelectorAll('#vp svg line').length;
const cachedCount = (ids: string[]) => ids.filter((id) => !!cache.getImageLoadObject(id)).length;

Object.assign(window, {
  clvBleed: { statuses, state, redPixels, svgLines, cachedCount, current, clearBleed: () => clearBleed(current()), clearAllBleeds, bleedSummary, removeAnnotation: (uid: string) => annotation.state.removeAnnotation(uid) },
});
