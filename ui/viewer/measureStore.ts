// Measurements kept in the local storage, one record per DICOM file, so that
// they come back whenever the file is opened again, in any window, after a
// restart. Writes are debounced, grouped per image and kept in creation order;
// each write merges per stored annotation, so two windows editing one file
// never drop each other's measurements.
import { eventTarget, metaData, utilities as coreUtils, type Types } from '@cornerstonejs/core';
import { Enums as ToolEnums, annotation as annotationApi, type Types as ToolTypes } from '@cornerstonejs/tools';
import { getDisplay } from '../tools/display';
import { isMeasurementTool } from '../tools/toolTable';
import { baseId } from './text';

type Annotation = ToolTypes.Annotation;
type Loose = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

export const STORE_PREFIX = 'clv.measure:';
const RECORD_VERSION = 1;
const SAVE_DELAY_MS = 300;
const CONTOUR_TOOLS = new Set(['Polygon', 'Polyline', 'Pencil']);
const SPLINE_TOOLS = new Set(['Polygon', 'Polyline']);

export interface StoredAnnotation {
  /** Stable across windows: which stored annotation a window's edit replaces. */
  id?: string;
  toolName: string;
  points: [number, number][];
  textBox?: [number, number];
  label?: string;
  closed?: boolean;
  polyline?: [number, number][];
  viewPlaneNormal?: number[];
  viewUp?: number[];
}

export interface StoredCalibration {
  row: number;
  column: number;
  /** Columns and rows of the image it was made on; it never applies to an image of another size. */
  size?: [number, number];
}

export interface FrameRecord {
  annotations: StoredAnnotation[];
  calibration?: StoredCalibration;
}

export interface FileRecord {
  v: 1;
  frames: Record<string, FrameRecord>;
}

// ---- storage -------------------------------------------------------------------

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function isObject(v: unknown): v is Loose {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function isPointList(v: unknown): boolean {
  return Array.isArray(v) && v.every((p) => Array.isArray(p) && p.length >= 2);
}

/** A damaged stored annotation is skipped alone; the rest of its file still restores. */
function isStoredAnnotation(a: unknown): a is StoredAnnotation {
  return (
    isObject(a) &&
    typeof a.toolName === 'string' &&
    isPointList(a.points) &&
    (a.polyline === undefined || isPointList(a.polyline)) &&
    (a.textBox === undefined || (Array.isArray(a.textBox) && a.textBox.length >= 2))
  );
}

/** A damaged or foreign record reads as empty. */
export function parseRecord(text: string | null): FileRecord {
  const empty: FileRecord = { v: 1, frames: {} };
  if (!text) return empty;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return empty;
  }
  if (!isObject(raw) || raw.v !== RECORD_VERSION || !isObject(raw.frames)) return empty;
  const frames: Record<string, FrameRecord> = {};
  for (const [k, f] of Object.entries(raw.frames)) {
    if (!isObject(f)) continue;
    const annotations = Array.isArray(f.annotations) ? (f.annotations as unknown[]).filter(isStoredAnnotation) : [];
    const c = f.calibration;
    const calibration =
      isObject(c) && c.row > 0 && c.column > 0
        ? { row: Number(c.row), column: Number(c.column), ...(Array.isArray(c.size) && c.size.length === 2 ? { size: [Number(c.size[0]), Number(c.size[1])] as [number, number] } : {}) }
        : undefined;
    if (annotations.length || calibration) frames[k] = { annotations, ...(calibration ? { calibration } : {}) };
  }
  return { v: 1, frames };
}

function recordText(fileKey: string): string | null {
  try {
    return storage()?.getItem(STORE_PREFIX + fileKey) ?? null;
  } catch {
    return null;
  }
}

export function readRecord(fileKey: string): FileRecord {
  return parseRecord(recordText(fileKey));
}

/** Writes the record, or removes the key when no frame is left; false when storage refused. */
export function writeRecord(fileKey: string, record: FileRecord): boolean {
  const s = storage();
  if (!s) return false;
  for (const [k, f] of Object.entries(record.frames)) if (!f.annotations.length && !f.calibration) delete record.frames[k];
  try {
    if (Object.keys(record.frames).length) s.setItem(STORE_PREFIX + fileKey, JSON.stringify(record));
    else s.removeItem(STORE_PREFIX + fileKey);
    return true;
  } catch {
    return false;
  }
}

/**
 * This window's list for a frame merged into what is stored: stored entries this
 * window replaced or deleted change, entries it never knew (another window's)
 * stay, and its new ones follow in its order. `known` holds the ids this window
 * has read from or written to storage for the frame.
 */
export function mergeFrame(stored: StoredAnnotation[], mine: StoredAnnotation[], known: ReadonlySet<string>): StoredAnnotation[] {
  const mineById = new Map(mine.filter((a) => a.id).map((a) => [a.id!, a]));
  const storedIds = new Set(stored.map((a) => a.id).filter((x): x is string => !!x));
  const out: StoredAnnotation[] = [];
  for (const s of stored) {
    if (!s.id) {
      // A record written without ids: this window's list stands in for it.
      continue;
    }
    const m = mineById.get(s.id);
    if (m) out.push(m);
    else if (!known.has(s.id)) out.push(s);
  }
  for (const m of mine) {
    if (m.id && storedIds.has(m.id)) continue;
    // Known but no longer stored: another window deleted it.
    if (m.id && known.has(m.id)) continue;
    out.push(m);
  }
  return out;
}

// ---- the page's state ------------------------------------------------------------

const fileOfBase = new Map<string, string>();
const imagesOfBase = new Map<string, string[]>();
const pending = new Set<string>();
let timer: ReturnType<typeof setTimeout> | null = null;
let suspended = 0;
let seqCounter = 0;
const seqOf = new Map<string, number>();
/** Annotation UID to the id of its stored annotation (restored ones keep the stored id). */
const storedIdOf = new Map<string, string>();
/** Per file key and frame: the stored ids this window has seen. */
const knownIds = new Map<string, Set<string>>();
let restored = 0;
/**
 * Per image id, this window's stored form of its measurements as last read or
 * written. A save whose form is unchanged writes nothing: statistics and other
 * events that follow a restore are not this window's edits, and writing them
 * would put back what another window has just deleted.
 */
const syncedForm = new Map<string, StoredAnnotation[] | null>();
/** Per file key, the record's text as this window last read or wrote it. */
const syncedText = new Map<string, string | null>();
/** Base ids whose measurements are off the screen while their patient is not shown. */
const withdrawnBases = new Set<string>();
let onStoreChanged: (fileKey: string) => void = () => {};
let onStorageFull: () => void = () => {};
let toldFull = false;

export function setStoreCallbacks(cb: { onStoreChanged?: (fileKey: string) => void; onStorageFull?: () => void }): void {
  if (cb.onStoreChanged) onStoreChanged = cb.onStoreChanged;
  if (cb.onStorageFull) onStorageFull = cb.onStorageFull;
}

export function creationSeq(annotationUID: string): number {
  return seqOf.get(annotationUID) ?? 0;
}

function numberAnnotation(uid: string): void {
  if (!seqOf.has(uid)) seqOf.set(uid, ++seqCounter);
}

function frameOf(imageId: string): string {
  const m = /[?&]frame=(\d+)/.exec(imageId);
  return m ? m[1] : '1';
}

function knownFor(fileKey: string, frame: string): Set<string> {
  const k = `${fileKey}\u0000${frame}`;
  let s = knownIds.get(k);
  if (!s) knownIds.set(k, (s = new Set()));
  return s;
}

export function fileKeyOf(imageId: string): string | undefined {
  return fileOfBase.get(baseId(imageId));
}

export function imageIdsOfFile(imageId: string): string[] {
  return imagesOfBase.get(baseId(imageId)) ?? [];
}

/** Columns and rows of an image, from its metadata. */
export function imageSize(imageId: string): [number, number] | undefined {
  const p = metaData.get('imagePixelModule', imageId) as { columns?: number; rows?: number } | undefined;
  return p?.columns && p?.rows ? [p.columns, p.rows] : undefined;
}

function referencedImage(a: Annotation): string | undefined {
  return a.metadata?.referencedImageId || undefined;
}

function savable(a: Annotation): boolean {
  return isMeasurementTool(a.metadata?.toolName) && !!referencedImage(a) && !(a.metadata as Loose)?.unsaved;
}

// ---- listeners -----------------------------------------------------------------

function schedule(imageId: string): void {
  pending.add(imageId);
  if (timer) clearTimeout(timer);
  timer = setTimeout(flushSaves, SAVE_DELAY_MS);
}

let listening = false;

export function installMeasurementListeners(): void {
  if (listening) return;
  listening = true;
  const E = ToolEnums.Events;
  const numberIt = (e: Event) => {
    const a = (e as CustomEvent).detail?.annotation as Annotation | undefined;
    if (a?.annotationUID && isMeasurementTool(a.metadata?.toolName)) numberAnnotation(a.annotationUID);
    return a;
  };
  const changed = (e: Event) => {
    const a = numberIt(e);
    if (a && suspended === 0 && savable(a)) schedule(referencedImage(a)!);
  };
  eventTarget.addEventListener(E.ANNOTATION_ADDED, numberIt);
  eventTarget.addEventListener(E.ANNOTATION_COMPLETED, changed);
  eventTarget.addEventListener(E.ANNOTATION_MODIFIED, changed);
  eventTarget.addEventListener(E.ANNOTATION_REMOVED, (e: Event) => {
    const a = (e as CustomEvent).detail?.annotation as Annotation | undefined;
    if (!a?.annotationUID) return;
    seqOf.delete(a.annotationUID);
    if (suspended === 0 && savable(a)) schedule(referencedImage(a)!);
    storedIdOf.delete(a.annotationUID);
  });
}

// ---- saving --------------------------------------------------------------------

function toImage(imageId: string, p: Types.Point3): [number, number] | null {
  try {
    const c = coreUtils.worldToImageCoords(imageId, p) as number[] | undefined;
    return c && Number.isFinite(c[0]) && Number.isFinite(c[1]) ? [c[0], c[1]] : null;
  } catch {
    return null;
  }
}

function round1(p: [number, number]): [number, number] {
  return [Math.round(p[0] * 10) / 10, Math.round(p[1] * 10) / 10];
}

/** One annotation as stored, or none when its points cannot be taken to the image. */
export function toStored(a: Annotation, imageId: string): StoredAnnotation | null {
  const toolName = a.metadata!.toolName as string;
  const data = a.data as Loose;
  const world = (data?.handles?.points ?? []) as Types.Point3[];
  const out: StoredAnnotation = { id: storedIdOf.get(a.annotationUID!) ?? a.annotationUID, toolName, points: [] };
  if (toolName === 'Pencil') {
    const line = (data?.contour?.polyline ?? []) as Types.Point3[];
    if (line.length < 2) return null;
    const converted = line.map((p) => toImage(imageId, p));
    if (converted.some((p) => !p)) return null;
    out.polyline = (converted as [number, number][]).map(round1);
  } else if (!world.length) {
    return null;
  }
  for (const p of world) {
    const c = toImage(imageId, p);
    if (!c) return null;
    out.points.push(c);
  }
  const tb = data?.handles?.textBox as Loose | undefined;
  if (tb?.hasMoved && tb.worldPosition) {
    const c = toImage(imageId, tb.worldPosition);
    if (c) out.textBox = c;
  }
  const label = data?.label || data?.text;
  if (typeof label === 'string' && label) out.label = label;
  if (CONTOUR_TOOLS.has(toolName)) out.closed = !!data?.contour?.closed;
  const m = a.metadata as Loose;
  if (Array.isArray(m.viewPlaneNormal)) out.viewPlaneNormal = [...m.viewPlaneNormal];
  if (Array.isArray(m.viewUp)) out.viewUp = [...m.viewUp];
  return out;
}

/** Equal stored forms, numbers within the float noise of the coordinate round trip. */
export function sameForm(a: unknown, b: unknown): boolean {
  if (typeof a === 'number' && typeof b === 'number') return Math.abs(a - b) <= 1e-6 * Math.max(1, Math.abs(a));
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((x, i) => sameForm(x, b[i]));
  if (isObject(a) && isObject(b)) {
    const keys = Object.keys(a).filter((k) => a[k] !== undefined);
    return keys.length === Object.keys(b).filter((k) => b[k] !== undefined).length && keys.every((k) => sameForm(a[k], b[k]));
  }
  return a === b;
}

function saveImage(imageId: string): void {
  const fileKey = fileKeyOf(imageId);
  if (!fileKey) return;
  const list = (annotationApi.state.getAllAnnotations() as Annotation[])
    .filter((a) => savable(a) && referencedImage(a) === imageId)
    .sort((a, b) => creationSeq(a.annotationUID!) - creationSeq(b.annotationUID!));
  const mine: StoredAnnotation[] = [];
  for (const a of list) {
    const s = toStored(a, imageId);
    if (!s) continue;
    if (s.id && a.annotationUID) storedIdOf.set(a.annotationUID, s.id);
    mine.push(s);
  }
  const synced = syncedForm.get(imageId);
  if (synced && sameForm(synced, mine)) return;
  const frame = frameOf(imageId);
  const record = readRecord(fileKey);
  const known = knownFor(fileKey, frame);
  const current = record.frames[frame];
  const merged = mergeFrame(current?.annotations ?? [], mine, known);
  record.frames[frame] = { ...(current ?? {}), annotations: merged };
  if (writeRecord(fileKey, record)) {
    // Only what this window holds: another window's entries stay unknown here until it reads them.
    for (const s of mine) if (s.id) known.add(s.id);
    syncedForm.set(imageId, mine);
    syncedText.set(fileKey, recordText(fileKey));
  } else if (!toldFull) {
    toldFull = true;
    onStorageFull();
  }
  onStoreChanged(fileKey);
}

export function flushSaves(): void {
  if (timer) clearTimeout(timer);
  timer = null;
  const ids = [...pending];
  pending.clear();
  for (const id of ids) {
    try {
      saveImage(id);
    } catch (e) {
      console.error('measurement save failed', id, e);
    }
  }
}

export function withoutSaving<T>(action: () => T): T {
  flushSaves();
  suspended++;
  try {
    return action();
  } finally {
    suspended--;
  }
}

// ---- restoring -----------------------------------------------------------------

function toWorld(imageId: string, p: readonly number[]): Types.Point3 | null {
  try {
    const w = coreUtils.imageToWorldCoords(imageId, [p[0], p[1]]) as Types.Point3 | undefined;
    return w && w.every(Number.isFinite) ? ([w[0], w[1], w[2]] as Types.Point3) : null;
  } catch {
    return null;
  }
}

/** Calibration handlers installed by the calibration module (kept apart to avoid an import cycle). */
let applyStoredCalibration: (imageId: string, c: StoredCalibration) => void = () => {};

export function setCalibrationApplier(fn: (imageId: string, c: StoredCalibration) => void): void {
  applyStoredCalibration = fn;
}

function restoreImage(imageId: string, fileKey: string, frame: FrameRecord): void {
  if (frame.calibration) applyStoredCalibration(imageId, frame.calibration);
  const plane = metaData.get('imagePlaneModule', imageId) as { frameOfReferenceUID?: string } | undefined;
  const known = knownFor(fileKey, frameOf(imageId));
  const hidden = !getDisplay().measurements;
  const shown: StoredAnnotation[] = [];
  for (const s of frame.annotations) {
    if (s.id) known.add(s.id);
    const points = s.points.map((p) => toWorld(imageId, p));
    if (points.some((p) => !p)) continue;
    shown.push(s);
    const tb = s.textBox ? toWorld(imageId, s.textBox) : null;
    const uid = coreUtils.uuidv4();
    const data: Loose = {
      handles: {
        points,
        activeHandleIndex: null,
        textBox: { hasMoved: !!tb, worldPosition: tb ?? [0, 0, 0], worldBoundingBox: undefined },
      },
      label: s.label ?? '',
      cachedStats: {},
    };
    if (s.toolName === 'ArrowAnnotate') data.text = s.label ?? '';
    if (SPLINE_TOOLS.has(s.toolName)) {
      data.spline = { type: 'LINEAR', resolution: 20 };
      data.contour = { polyline: [], closed: !!s.closed };
    }
    if (s.toolName === 'Pencil') {
      const line = (s.polyline ?? []).map((p) => toWorld(imageId, p)).filter((p): p is Types.Point3 => !!p);
      data.contour = { polyline: line, closed: !!s.closed };
    }
    const a: Loose = {
      annotationUID: uid,
      highlighted: false,
      invalidated: true,
      isLocked: false,
      isVisible: true,
      metadata: {
        toolName: s.toolName,
        referencedImageId: imageId,
        FrameOfReferenceUID: plane?.frameOfReferenceUID,
        ...(s.viewPlaneNormal ? { viewPlaneNormal: s.viewPlaneNormal } : {}),
        ...(s.viewUp ? { viewUp: s.viewUp } : {}),
      },
      data,
    };
    if (CONTOUR_TOOLS.has(s.toolName)) {
      a.interpolationUID = '';
      a.autoGenerated = false;
    }
    if (s.id) storedIdOf.set(uid, s.id);
    numberAnnotation(uid);
    annotationApi.state.addAnnotation(a as Annotation, plane?.frameOfReferenceUID as never);
    if (hidden) annotationApi.visibility.setAnnotationVisibility(uid, false);
    restored++;
  }
  // Ids as the annotations now carry them: a record written without ids gets this window's on its next edit.
  syncedForm.set(imageId, shown.every((s) => s.id) ? shown : null);
}

function restoreFile(fileKey: string, imageIds: string[]): void {
  const text = recordText(fileKey);
  syncedText.set(fileKey, text);
  const record = parseRecord(text);
  for (const id of imageIds) {
    syncedForm.set(id, []);
    const f = record.frames[frameOf(id)];
    if (f) restoreImage(id, fileKey, f);
  }
}

/** Takes the measurement drawings of these images out of the annotation state, without saving. */
function removeMeasurementsOf(imageIds: Iterable<string>): void {
  const set = new Set(imageIds);
  for (const a of annotationApi.state.getAllAnnotations() as Annotation[]) {
    if (isMeasurementTool(a.metadata?.toolName) && set.has(referencedImage(a) ?? '') && a.annotationUID) {
      annotationApi.selection.setAnnotationSelected(a.annotationUID, false, true);
      annotationApi.state.removeAnnotation(a.annotationUID);
    }
  }
  for (const id of set) syncedForm.delete(id);
}

export function attachFile(base: string, fileKey: string, imageIds: string[]): void {
  fileOfBase.set(base, fileKey);
  imagesOfBase.set(base, [...imageIds]);
  if (withdrawnBases.has(base)) return;
  suspended++;
  try {
    restoreFile(fileKey, imageIds);
  } catch (e) {
    console.error('measurement restore failed', fileKey, e);
  } finally {
    suspended--;
  }
}

/**
 * Drops and restores the file's measurements from storage (another window
 * changed it); nothing when the record is as this window last read or wrote it
 * (a notice can come before the change itself reaches this window's storage).
 * Files whose patient is not shown stay off the screen.
 */
export function reloadFile(fileKey: string): string[] | undefined {
  const bases = [...fileOfBase].filter(([b, k]) => k === fileKey && !withdrawnBases.has(b)).map(([b]) => b);
  if (!bases.length) return undefined;
  flushSaves();
  if (syncedText.has(fileKey) && syncedText.get(fileKey) === recordText(fileKey)) return [];
  const ids = bases.flatMap((b) => imagesOfBase.get(b) ?? []);
  suspended++;
  try {
    removeMeasurementsOf(ids);
    for (const b of bases) restoreFile(fileKey, imagesOfBase.get(b) ?? []);
  } finally {
    suspended--;
  }
  restored = 0;
  return ids;
}

/** The measurements of these images leave the screen (their patient is no longer shown); the records stay. */
export function withdrawFiles(imageIds: string[]): void {
  const bases = [...new Set(imageIds.map(baseId))].filter((b) => !withdrawnBases.has(b));
  if (!bases.length) return;
  flushSaves();
  for (const b of bases) withdrawnBases.add(b);
  suspended++;
  try {
    removeMeasurementsOf(bases.flatMap((b) => imagesOfBase.get(b) ?? imageIds.filter((id) => baseId(id) === b)));
  } finally {
    suspended--;
  }
}

/** Withdrawn measurements of these images come back from storage (their patient is shown again). */
export function returnFiles(imageIds: string[]): void {
  const bases = [...new Set(imageIds.map(baseId))].filter((b) => withdrawnBases.delete(b));
  const before = restored;
  suspended++;
  try {
    for (const b of bases) {
      const fileKey = fileOfBase.get(b);
      if (fileKey) restoreFile(fileKey, imagesOfBase.get(b) ?? []);
    }
  } catch (e) {
    console.error('measurement restore failed', e);
  } finally {
    suspended--;
  }
  // Coming back is not an opening: the count of restored measurements is about files just opened.
  restored = before;
}

/** The id that names an annotation across windows and across reloads of its file. */
export function stableAnnotationId(annotationUID: string): string {
  return storedIdOf.get(annotationUID) ?? annotationUID;
}

export function restoredCount(): number {
  const n = restored;
  restored = 0;
  return n;
}

export function forgetFiles(bases: string[]): void {
  flushSaves();
  for (const b of bases.map(baseId)) {
    const key = fileOfBase.get(b);
    for (const id of imagesOfBase.get(b) ?? []) syncedForm.delete(id);
    fileOfBase.delete(b);
    imagesOfBase.delete(b);
    withdrawnBases.delete(b);
    if (key && ![...fileOfBase.values()].includes(key)) syncedText.delete(key);
  }
}

export function forgetAllFiles(): void {
  flushSaves();
  fileOfBase.clear();
  imagesOfBase.clear();
  withdrawnBases.clear();
  syncedForm.clear();
  syncedText.clear();
}

/** The frame record of an image (for the calibration rules). */
export function storedFrame(imageId: string): FrameRecord | undefined {
  const key = fileKeyOf(imageId);
  return key ? readRecord(key).frames[frameOf(imageId)] : undefined;
}

/**
 * Sets (or, for null, removes) the stored calibration of each image's frame.
 * Each file is written and announced once, however many of its frames change,
 * so that another window reloads it once per calibration.
 */
export function storeCalibrations(entries: { imageId: string; calibration: StoredCalibration | null }[]): void {
  const byFile = new Map<string, typeof entries>();
  for (const e of entries) {
    const key = fileKeyOf(e.imageId);
    if (key) byFile.set(key, [...(byFile.get(key) ?? []), e]);
  }
  for (const [key, list] of byFile) {
    const record = readRecord(key);
    for (const { imageId, calibration } of list) {
      const frame = frameOf(imageId);
      const f = record.frames[frame] ?? { annotations: [] };
      if (calibration) f.calibration = calibration;
      else delete f.calibration;
      record.frames[frame] = f;
    }
    if (writeRecord(key, record)) syncedText.set(key, recordText(key));
    else if (!toldFull) {
      toldFull = true;
      onStorageFull();
    }
    onStoreChanged(key);
  }
}
