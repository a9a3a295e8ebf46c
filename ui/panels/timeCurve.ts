// The time-intensity curve: the mean inside an elliptical ROI across the
// frames of a multi-frame image or the same-position images of other series.
import { imageLoader, metaData, utilities as coreUtils, type StackViewport, type Types } from '@cornerstonejs/core';
import { annotation } from '@cornerstonejs/tools';
import type { SeriesGroup, StudyGroup } from '../viewer/records';
import { dot, stackPlanes } from '../tools/planes';
import { ellipseMean, frameLabel } from './curveMath';

export interface CurvePoint {
  label: string;
  value: number;
}

export interface CurveResult {
  title: string;
  unit: string;
  points: CurvePoint[];
}

/** What the curve needs before any image is loaded. */
export interface CurvePlan {
  title: string;
  unit: string;
  handles: Types.Point3[];
  candidates: { label: string; imageId: string }[];
}

export const NO_VALUES = 'อ่านค่าในภาพช่วงเวลาอื่นไม่ได้';
const NO_ROI = 'วาด ROI (วงรี) บนภาพนี้ก่อน แล้วกด Time curve';
const NO_PLANE = 'ภาพนี้ไม่มีข้อมูลตำแหน่ง: ทำ time curve ได้กับภาพหลาย frame หรือ CT/MR';
const NO_CANDIDATES = 'ไม่พบภาพที่ตำแหน่งเดียวกันในช่วงเวลาอื่น (phase อื่น, frame อื่น)';
const PARALLEL = 0.99;

function roiHandles(imageId: string): Types.Point3[] | null {
  const all = (annotation.state.getAllAnnotations?.() ?? []) as {
    metadata?: { toolName?: string; referencedImageId?: string };
    data?: { handles?: { points?: Types.Point3[] } };
    isSelected?: boolean;
  }[];
  const rois = all.filter((a) => a.metadata?.toolName === 'EllipticalROI' && a.metadata.referencedImageId === imageId);
  const chosen = rois.find((a) => a.isSelected) ?? rois[rois.length - 1];
  const pts = chosen?.data?.handles?.points ?? [];
  return pts.length >= 4 ? pts : null;
}

/** The candidates of the curve, or the message why there is none. */
export function planTimeCurve(vp: StackViewport, series: SeriesGroup | null, studies: StudyGroup[]): CurvePlan | string {
  const shown = vp.getCurrentImageId?.();
  if (!shown || !series) return 'ไม่มีภาพ';
  const handles = roiHandles(shown);
  if (!handles) return NO_ROI;
  const unit = series.modality === 'CT' ? 'HU' : '';
  const c = [0, 1, 2].map((k) => handles.reduce((s, p) => s + p[k], 0) / handles.length);
  let candidates: { label: string; imageId: string }[];
  let title: string;
  if (/[?&]frame=/.test(shown.split('?')[1] ? `?${shown.split('?')[1]}` : '')) {
    const inst = shown.split('?')[0];
    const ids = vp.getImageIds().filter((id) => id.split('?')[0] === inst);
    const mod = metaData.get('naturalized', inst) as { FrameTime?: unknown } | undefined;
    const ft = Number(mod?.FrameTime);
    candidates = ids.map((imageId, t) => ({ imageId, label: frameLabel(t, Number.isFinite(ft) ? ft : 0) }));
    title = `${candidates.length} frames`;
  } else {
    const planes = stackPlanes(vp.getImageIds());
    if (!planes.length) return NO_PLANE;
    const n = planes[0].normal;
    const tol = Math.max(series.thickness || 0, 1) / 2 + 0.5;
    const study = studies.find((st) => st.series.some((x) => x.key === series.key));
    const rep = series.key.match(/^(.*)#r\d+$/);
    let list: { s: SeriesGroup; label: string }[];
    if (rep && study) {
      list = study.series.filter((x) => x.key.startsWith(`${rep[1]}#r`)).map((x) => ({ s: x, label: x.description.split(' · ').pop() ?? x.description }));
      title = `${list.length} ชุดใน series เดียวกัน`;
    } else {
      list = (study?.series ?? [series])
        .filter((x) => x.imageIds.length > 2 && !x.key.includes('#r'))
        .map((x) => ({ s: x, label: x.description || `Series ${x.number}` }));
      title = `${list.length} series ที่ตำแหน่งเดียวกัน`;
    }
    candidates = [];
    for (const { s, label } of list) {
      if (s.key === series.key) {
        candidates.push({ label, imageId: shown });
        continue;
      }
      const ps = stackPlanes(s.imageIds);
      if (!ps.length || Math.abs(dot(n, ps[0].normal)) < PARALLEL) continue;
      let best: { d: number; i: number } | null = null;
      for (const p of ps) {
        const d = Math.abs(dot(p.normal, c) - p.offset);
        if (!best || d < best.d) best = { d, i: p.index };
      }
      if (best && best.d <= tol) candidates.push({ label, imageId: s.imageIds[best.i] });
    }
  }
  if (candidates.length < 2) return NO_CANDIDATES;
  return { title, unit, handles, candidates };
}

/** Loads each candidate in turn and takes the ROI mean; null when fewer than two gave a value. */
export async function computeTimeCurve(vp: StackViewport, plan: CurvePlan): Promise<CurveResult | null> {
  const points: CurvePoint[] = [];
  for (const cand of plan.candidates) {
    try {
      const img = await imageLoader.loadAndCacheImage(cand.imageId);
      if (img.color || (img.numberOfComponents ?? 1) > 1) continue;
      const xs: number[] = [];
      const ys: number[] = [];
      for (const p of plan.handles) {
        const at = coreUtils.worldToImageCoords(cand.imageId, p);
        if (!at) throw new Error('no image position');
        xs.push(at[0]);
        ys.push(at[1]);
      }
      const mean = ellipseMean(img.getPixelData(), img.columns, img.rows, { xs, ys });
      if (mean === null) continue;
      const scaled = (img as { preScale?: { scaled?: boolean } }).preScale?.scaled;
      const value = scaled ? mean : mean * (img.slope ?? 1) + (img.intercept ?? 0);
      if (Number.isFinite(value)) points.push({ label: cand.label, value });
    } catch {
      // An image that cannot be read gives no value.
    }
  }
  void vp;
  return points.length >= 2 ? { title: plan.title, unit: plan.unit, points } : null;
}
