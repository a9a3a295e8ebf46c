// The RECIST sheet's links to measurement lines on the images: which line a
// take uses, how its size is read (long axis, or short axis for a node), the
// labels T1…T5 on the lines, and the annotation events that keep linked
// values current.
import { eventTarget, getRenderingEngines } from '@cornerstonejs/core';
import { Enums as ToolEnums, annotation as annotationApi, utilities as toolUtils, type Types as ToolTypes } from '@cornerstonejs/tools';
import { naturalOf } from '../tools/view';
import { stableAnnotationId } from '../viewer/measureStore';
import { textFormatter } from '../viewer/text';
import { roundMm } from './recist';

type Annotation = ToolTypes.Annotation;

export const LENGTH_TOOL = 'Length';
export const BIDIRECTIONAL_TOOL = 'Bidirectional';
/** The automatic sizing tool's own name, when its annotations carry it. */
export const AUTO_SIZE_TOOL = 'AutoSize';
const LINKABLE = new Set([LENGTH_TOOL, BIDIRECTIONAL_TOOL, AUTO_SIZE_TOOL]);
const TWO_AXES = new Set([BIDIRECTIONAL_TOOL, AUTO_SIZE_TOOL]);

export const NO_LINE = 'วัดรอยโรคด้วย Length (L) หรือ Auto size (Q) ก่อน หรือคลิกเลือกเส้นที่วัดไว้ แล้วกด ⊕';
export const NO_PIXEL_SIZE = 'ภาพนี้ไม่มีขนาด pixel (วัดเป็น px): ใช้กับ RECIST ไม่ได้';
export const LINE_GONE = 'เส้นนี้ถูกลบไปแล้ว';
export const NOT_MEASURED_YET = 'ยังวัดไม่เสร็จ: ลองอีกครั้ง';
export const UNREADABLE = 'อ่านขนาดไม่ได้';

export function isLinkable(a: Annotation | undefined): boolean {
  return !!a && LINKABLE.has(a.metadata?.toolName ?? '');
}

/**
 * Links name a line by its stable id: the same stored measurement keeps it
 * when another window's write makes this page rebuild the file's lines.
 */
export function linkIdOf(a: Annotation): string {
  return stableAnnotationId(a.annotationUID ?? '');
}

export function findAnnotation(id: string): Annotation | undefined {
  try {
    const direct = annotationApi.state.getAnnotation(id);
    if (direct && linkIdOf(direct) === id) return direct;
    return (annotationApi.state.getAllAnnotations() as Annotation[]).find((a) => a.annotationUID && linkIdOf(a) === id);
  } catch {
    return undefined;
  }
}

// The most recently completed line, one value for every panel of the page.
let lastCompleted: string | null = null;
let listeners = 0;

function onCompleted(evt: Event): void {
  const a = (evt as CustomEvent<{ annotation?: Annotation }>).detail?.annotation;
  if (a && isLinkable(a) && a.annotationUID) lastCompleted = linkIdOf(a);
}

/** The line a take uses: the last selected line, else the most recently completed one that still exists. */
export function chooseAnnotation(): Annotation | null {
  let selected: string[] = [];
  try {
    selected = annotationApi.selection.getAnnotationsSelected() ?? [];
  } catch {
    selected = [];
  }
  for (let i = selected.length - 1; i >= 0; i--) {
    const a = annotationApi.state.getAnnotation(selected[i]);
    if (a && isLinkable(a) && a.metadata?.referencedImageId) return a;
  }
  const last = lastCompleted ? findAnnotation(lastCompleted) : undefined;
  return last && isLinkable(last) && last.metadata?.referencedImageId ? last : null;
}

/** The line's size in mm, or the text that says why it cannot be used. */
export function readSize(a: Annotation | undefined, node: boolean): { mm: number } | { error: string } {
  if (!a) return { error: LINE_GONE };
  const stats = (a.data as { cachedStats?: Record<string, Record<string, unknown>> }).cachedStats ?? {};
  const entry = Object.values(stats).find((s) => s && typeof s.length === 'number');
  if (!entry) return { error: NOT_MEASURED_YET };
  const value = node && TWO_AXES.has(a.metadata?.toolName ?? '') ? entry.width : entry.length;
  const unit = String(entry.unit ?? '');
  let mm: number;
  if (unit === 'mm') mm = Number(value);
  else if (unit === 'cm') mm = Number(value) * 10;
  else return { error: NO_PIXEL_SIZE };
  if (typeof value !== 'number' || !Number.isFinite(mm)) return { error: UNREADABLE };
  return { mm: roundMm(mm) };
}

/** The study date of the study holding an image, YYYYMMDD. */
export function dateOf(imageId: string): string | undefined {
  const d = textFormatter(imageId)(naturalOf(imageId).StudyDate);
  return d || undefined;
}

function renderAll(): void {
  for (const engine of getRenderingEngines() ?? []) {
    const ids = engine.getViewports().map((v) => v.id);
    if (ids.length) toolUtils.triggerAnnotationRenderForViewportIds(ids);
  }
}

/** Sets the labels of lines (uid → label, '' clears) that exist and differ; redraws once. */
export function setLabels(labels: Map<string, string>): void {
  let changed = false;
  for (const [uid, label] of labels) {
    const a = findAnnotation(uid);
    if (!a || (a.data.label ?? '') === label) continue;
    a.data.label = label;
    changed = true;
    try {
      annotationApi.state.triggerAnnotationModified(a);
    } catch {
      // The store picks the label up on its next write.
    }
  }
  if (changed) renderAll();
}

export interface LinkEvents {
  modified(id: string): void;
  /** Some line went: links whose line is no longer held are to be dropped. */
  removed(): void;
}

/** Listens to the annotation events while a panel is mounted; answers the stop. */
export function listenToLines(events: LinkEvents): () => void {
  const modified = (evt: Event) => {
    const a = (evt as CustomEvent<{ annotation?: Annotation }>).detail?.annotation;
    if (a && isLinkable(a) && a.annotationUID) events.modified(linkIdOf(a));
  };
  // A file's lines rebuilt from storage are removed and added again in one
  // step: links are checked once that step is over.
  let queued = false;
  const removed = () => {
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      events.removed();
    });
  };
  if (listeners++ === 0) eventTarget.addEventListener(ToolEnums.Events.ANNOTATION_COMPLETED, onCompleted);
  eventTarget.addEventListener(ToolEnums.Events.ANNOTATION_MODIFIED, modified);
  eventTarget.addEventListener(ToolEnums.Events.ANNOTATION_REMOVED, removed);
  return () => {
    eventTarget.removeEventListener(ToolEnums.Events.ANNOTATION_MODIFIED, modified);
    eventTarget.removeEventListener(ToolEnums.Events.ANNOTATION_REMOVED, removed);
    if (--listeners === 0) eventTarget.removeEventListener(ToolEnums.Events.ANNOTATION_COMPLETED, onCompleted);
  };
}
