// Pixel size: what the user calibrated against an object of known size, the
// magnification-corrected spacing of radiographs, how a viewport follows the
// calibration of the image it shows, and how far a measured size can be trusted.
import { metaData, utilities as coreUtils, type StackViewport } from '@cornerstonejs/core';
import { annotation as annotationApi, utilities as toolUtils, type Types as ToolTypes } from '@cornerstonejs/tools';
import { fixed } from '../tools/overlayText';
import { imageIdsOfFile, imageSize, setCalibrationApplier, storeCalibrations, storedFrame, type StoredCalibration } from './measureStore';
import { baseId } from './text';

type Loose = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

export interface Calibration {
  type?: string;
  rowPixelSpacing?: number;
  columnPixelSpacing?: number;
  scale?: number;
  sequenceOfUltrasoundRegions?: unknown[];
}

const USER = 'User';
const ERMF = 'ERMF';
const provider = coreUtils.calibratedPixelSpacingMetadataProvider as unknown as {
  add(imageId: string, c: Calibration): void;
  get(type: string, imageId: string): Calibration | undefined;
};

// cornerstone3D's name for the plain Pixel Spacing of a radiograph, which
// stated neither a detector spacing nor how it was calibrated.
const PLAIN_RADIOGRAPH = 'Unknown';

export function calibratedSpacing(imageId: string): Calibration | undefined {
  try {
    // Asking for the image plane first lets the metadata fill in the plain spacing.
    metaData.get('imagePlaneModule', imageId);
    const c = metaData.get('calibratedPixelSpacing', imageId) as Calibration | undefined;
    if (c?.type !== PLAIN_RADIOGRAPH) return c;
    // Plain Pixel Spacing is the empty type whatever the image: its trust text
    // and its measurements' unit read as for any other plain spacing.
    const plain = { ...c, type: '' };
    setCalibrated(imageId, plain);
    return plain;
  } catch {
    return undefined;
  }
}

/** Nothing in place of an entry removes it: the plain spacing is filled in again on the next plane query. */
function setCalibrated(imageId: string, c: Calibration | undefined): void {
  provider.add(imageId, c as Calibration);
}

export function hasUserCalibration(imageId: string): boolean {
  return calibratedSpacing(imageId)?.type === USER;
}

export function hasUltrasoundRegions(imageId: string): boolean {
  try {
    const m = metaData.get('calibrationModule', imageId) as Calibration | undefined;
    return !!m?.sequenceOfUltrasoundRegions?.length;
  } catch {
    return false;
  }
}

function sameSize(imageId: string, c: StoredCalibration): boolean {
  if (!c.size) return true;
  const s = imageSize(imageId);
  return !s || (s[0] === c.size[0] && s[1] === c.size[1]);
}

// A stored calibration is applied only to an image of the size it was made on.
setCalibrationApplier((imageId, c) => {
  if (!sameSize(imageId, c)) return;
  setCalibrated(imageId, { type: USER, rowPixelSpacing: c.row, columnPixelSpacing: c.column });
});

// ---- magnification correction of radiographs -----------------------------------

const PROJECTION_CLASSES = new Set(
  ['1', '1.1', '1.1.1', '1.2', '1.2.1', '1.3', '1.3.1', '12.1', '12.1.1', '12.2', '12.2.1', '12.3'].map(
    (s) => `1.2.840.10008.5.1.4.1.1.${s}`,
  ),
);

function numbers(v: unknown): number[] {
  const list = Array.isArray(v) ? v : typeof v === 'string' ? v.split('\\') : v === undefined || v === null ? [] : [v];
  return list.map(Number).filter((n) => Number.isFinite(n));
}

function text(v: unknown): string {
  const x = Array.isArray(v) ? v[0] : v;
  return typeof x === 'string' ? x.trim() : x === undefined || x === null ? '' : String(x).trim();
}

function num(v: unknown): number | undefined {
  const n = numbers(v)[0];
  return n === undefined ? undefined : n;
}

/** Radiographs whose Pixel Spacing is corrected for magnification get it as type ERMF. */
export function correctMagnification(imageIds: string[], natural: Loose): void {
  if (!PROJECTION_CLASSES.has(text(natural.SOPClassUID))) return;
  const ctype = text(natural.PixelSpacingCalibrationType).toUpperCase();
  if (ctype === 'GEOMETRY' || ctype === 'FIDUCIAL') return;
  const ps = numbers(natural.PixelSpacing);
  const ips = numbers(natural.ImagerPixelSpacing);
  if (ps.length < 2 || !(ps[0] > 0 && ps[1] > 0)) return;
  if (ips.length < 2 || !(ips[0] > 0 && ips[1] > 0)) return;
  if (Math.abs(ips[0] - ps[0]) <= 1e-6 && Math.abs(ips[1] - ps[1]) <= 1e-6) return;
  const ermf = num(natural.EstimatedRadiographicMagnificationFactor);
  const sid = num(natural.DistanceSourceToDetector);
  const sod = num(natural.DistanceSourceToPatient) ?? num(natural.DistanceSourceToEntrance);
  const magnified = (ermf !== undefined && ermf > 1) || (sod !== undefined && sid !== undefined && sod > 0 && sod < sid);
  if (!magnified) return;
  for (const id of imageIds) setCalibrated(id, { type: ERMF, rowPixelSpacing: ps[0], columnPixelSpacing: ps[1] });
}

function naturalOf(imageId: string): Loose {
  return (metaData.get('naturalized', baseId(imageId)) as Loose | undefined) ?? {};
}

// ---- calibration by the user ----------------------------------------------------

export type CalibrationSource =
  | { ok: true; length: number; unit: string; annotation: ToolTypes.Annotation }
  | { ok: false; text: string };

export const CALIBRATION_TEXTS = {
  ultrasound: 'ภาพ ultrasound มีขนาดจากเครื่องอยู่แล้ว: ไม่ต้อง Calibrate',
  several: 'มีเส้น Length หลายเส้น: คลิกเลือกเส้นที่วางบนวัตถุอ้างอิงก่อน',
  none: 'ใช้ Length ลากเส้นบนวัตถุที่รู้ขนาดจริงก่อน (เช่น ลูกบอล calibrate หรือไม้บรรทัด)',
  zero: 'เส้นนี้ยาว 0: ลากใหม่ให้ยาวขึ้น',
};

export function calibrationSource(viewport: StackViewport): CalibrationSource {
  const id = viewport.getCurrentImageId();
  if (!id) return { ok: false, text: CALIBRATION_TEXTS.none };
  if (hasUltrasoundRegions(id)) return { ok: false, text: CALIBRATION_TEXTS.ultrasound };
  const lines = (annotationApi.state.getAllAnnotations() as ToolTypes.Annotation[]).filter(
    (a) => a.metadata?.toolName === 'Length' && a.metadata?.referencedImageId === id,
  );
  const selected = new Set((annotationApi.selection.getAnnotationsSelected() ?? []) as string[]);
  const chosen = lines.find((a) => a.annotationUID && selected.has(a.annotationUID)) ?? (lines.length === 1 ? lines[0] : undefined);
  if (!chosen) return { ok: false, text: lines.length > 1 ? CALIBRATION_TEXTS.several : CALIBRATION_TEXTS.none };
  const stats = Object.values(((chosen.data as Loose)?.cachedStats ?? {}) as Record<string, Loose>)[0];
  const length = stats?.length;
  if (typeof length !== 'number' || !(length > 0)) return { ok: false, text: CALIBRATION_TEXTS.zero };
  return { ok: true, length, unit: String(stats.unit ?? ''), annotation: chosen };
}

function invalidateOn(imageIds: string[]): void {
  const set = new Set(imageIds);
  for (const a of annotationApi.state.getAllAnnotations() as ToolTypes.Annotation[]) {
    if (set.has(a.metadata?.referencedImageId ?? '')) a.invalidated = true;
  }
}

/** The viewport's images that belong to the same file as its current image. */
function sameFileIds(viewport: StackViewport): string[] {
  const current = viewport.getCurrentImageId();
  if (!current) return [];
  const base = baseId(current);
  const fromStack = viewport.getImageIds().filter((id) => baseId(id) === base);
  const fromFile = imageIdsOfFile(current);
  return [...new Set([...fromStack, ...fromFile])];
}

export function calibrate(viewport: StackViewport, measured: number, real: number): void {
  const current = viewport.getCurrentImageId();
  if (!current || !(measured > 0) || !(real > 0)) return;
  const factor = real / measured;
  const c = calibratedSpacing(current);
  const row = (c?.rowPixelSpacing || 1) * factor;
  const column = (c?.columnPixelSpacing || 1) * factor;
  const ids = sameFileIds(viewport);
  const next: Calibration = { type: USER, rowPixelSpacing: row, columnPixelSpacing: column };
  for (const id of ids) if (id !== current) setCalibrated(id, { ...next });
  storeCalibrations(
    ids.map((imageId) => {
      const size = imageSize(imageId);
      return { imageId, calibration: { row, column, ...(size ? { size } : {}) } };
    }),
  );
  invalidateOn(ids);
  toolUtils.calibrateImageSpacing(current, viewport.getRenderingEngine(), next as never);
  viewport.render();
}

function recalibrate(viewport: StackViewport, imageId: string): void {
  const c = calibratedSpacing(imageId);
  toolUtils.calibrateImageSpacing(imageId, viewport.getRenderingEngine(), (c ?? { type: '' }) as never);
}

/** The spacing an image has from its own metadata (and its magnification correction). */
function restoreOwnSpacing(imageIds: string[]): void {
  for (const id of imageIds) setCalibrated(id, undefined);
  const byBase = new Map<string, string[]>();
  for (const id of imageIds) byBase.set(baseId(id), [...(byBase.get(baseId(id)) ?? []), id]);
  for (const [base, ids] of byBase) correctMagnification(ids, naturalOf(base));
  // The plain spacing is filled in again on the next plane query.
  for (const id of imageIds) calibratedSpacing(id);
}

export function removeCalibration(viewport: StackViewport): void {
  const current = viewport.getCurrentImageId();
  if (!current) return;
  const ids = sameFileIds(viewport);
  storeCalibrations(ids.map((imageId) => ({ imageId, calibration: null })));
  restoreOwnSpacing(ids);
  invalidateOn(ids);
  recalibrate(viewport, current);
  viewport.render();
}

// ---- viewports following the calibration -----------------------------------------

function sameCalibration(a: Calibration | undefined, b: Calibration | undefined): boolean {
  if (a === b) return true;
  const n = (v: number | undefined) => v ?? 0;
  return (
    (a?.type ?? '') === (b?.type ?? '') &&
    n(a?.scale) === n(b?.scale) &&
    n(a?.rowPixelSpacing) === n(b?.rowPixelSpacing) &&
    n(a?.columnPixelSpacing) === n(b?.columnPixelSpacing)
  );
}

type CalibratedViewport = StackViewport & { calibration?: Calibration; hasPixelSpacing?: boolean };

export function syncViewportCalibration(viewport: StackViewport): void {
  const id = viewport.getCurrentImageId();
  if (!id) return;
  const vp = viewport as CalibratedViewport;
  const c = calibratedSpacing(id);
  if (sameCalibration(c, vp.calibration)) return;
  const next = c ?? ((metaData.get('calibrationModule', id) as Calibration | undefined) || undefined);
  vp.calibration = next as never;
  vp.hasPixelSpacing = (next?.rowPixelSpacing ?? 0) > 0 || (next?.scale ?? 0) > 0;
  invalidateOn([id]);
}

export function recheckCalibration(imageIds: string[], viewports: StackViewport[]): void {
  for (const id of imageIds) {
    const stored = storedFrame(id)?.calibration;
    if (!stored && calibratedSpacing(id)?.type === USER) restoreOwnSpacing([id]);
    else if (stored && sameSize(id, stored)) setCalibrated(id, { type: USER, rowPixelSpacing: stored.row, columnPixelSpacing: stored.column });
  }
  invalidateOn(imageIds);
  const set = new Set(imageIds);
  for (const vp of viewports) {
    const id = vp.getCurrentImageId();
    if (!id || !set.has(id)) continue;
    const mine = (vp as CalibratedViewport).calibration;
    const its = calibratedSpacing(id);
    if ((mine?.type === USER || its?.type === USER) && !sameCalibration(mine, its)) recalibrate(vp, id);
  }
}

// ---- size trust ---------------------------------------------------------------------

export interface SizeTrust {
  level: 'good' | 'approx' | 'none';
  text: string;
}

const SC_PREFIX = '1.2.840.10008.5.1.4.1.1.7';
const PLAIN_GOOD = new Set(['CT', 'MR', 'PT', 'NM']);

function withSpacing(c: Calibration, note: string | null): string {
  const col = c.columnPixelSpacing ?? 0;
  const row = c.rowPixelSpacing ?? 0;
  const s = !(col > 0) ? '' : Math.abs(row - col) > 1e-4 ? `${fixed(col, 3)} × ${fixed(row, 3)}` : fixed(col, 3);
  if (!s) return note ?? '';
  return note ? `${s} mm/px · ${note}` : `${s} mm/px`;
}

export function sizeTrust(imageId: string, natural: Loose, modality: string): SizeTrust {
  if (hasUltrasoundRegions(imageId)) return { level: 'good', text: 'ขนาดจาก US region' };
  const c = calibratedSpacing(imageId);
  if (!c || !((c.rowPixelSpacing ?? 0) > 0 || (c.columnPixelSpacing ?? 0) > 0)) {
    return { level: 'none', text: 'ไม่มีข้อมูลขนาด: วัดเป็น pixel' };
  }
  const type = c.type ?? '';
  const make = (level: SizeTrust['level'], note: string | null): SizeTrust => ({ level, text: withSpacing(c, note) });
  switch (type) {
    case '': {
      const imageType = numbersOrTexts(natural.ImageType).map((s) => s.toUpperCase());
      const hasIop = Array.isArray(natural.ImageOrientationPatient) && natural.ImageOrientationPatient.length > 0;
      if (imageType.includes('LOCALIZER')) return make('approx', 'ภาพ scout: ขนาดเป็นค่าประมาณ');
      if (text(natural.SOPClassUID).startsWith(SC_PREFIX) && !hasIop) return make('approx', 'ภาพ capture: ขนาดอาจไม่ตรงของจริง');
      if (hasIop || PLAIN_GOOD.has(modality.trim().toUpperCase())) return make('good', null);
      return make('approx', 'ไม่ทราบที่มาของขนาด (เช่น ภาพสแกน/จับหน้าจอ)');
    }
    case 'Proj':
      return make('approx', 'ที่ detector: ของจริงเล็กกว่า 5–30% ตามระยะจาก detector');
    case ERMF: {
      const ips = num(natural.ImagerPixelSpacing);
      const q = ips !== undefined && (c.rowPixelSpacing ?? 0) > 0 ? ips / c.rowPixelSpacing! : 0;
      const factor = q > 1.005 ? ` ÷${fixed(q, 2)}` : '';
      return make('approx', `แก้กำลังขยายแล้ว${factor} (ERMF): ค่าประมาณ`);
    }
    case USER:
      return make('good', 'เทียบขนาดแล้ว');
    case 'Calibrated':
      return make('good', null);
    default:
      return make('approx', `ขนาดไม่แน่นอน (${type})`);
  }
}

function numbersOrTexts(v: unknown): string[] {
  if (Array.isArray(v)) return v.map((x) => String(x ?? '').trim());
  if (typeof v === 'string') return v.split('\\').map((s) => s.trim());
  return [];
}
