// The corner texts of a viewer cell, built from the naturalized metadata of the
// image shown. Pure: the viewport facts it needs come in as numbers.
import { formatDate, formatTime } from '../viewer/text';

export type Meta = Record<string, unknown>;
export type Formatter = (value: unknown) => string;

export interface Markers {
  top: string;
  right: string;
  bottom: string;
  left: string;
}

export interface Trust {
  level: string;
  text: string;
}

export interface OverlayData {
  patient: string[];
  topLeft: string[];
  series: string;
  topRight: string[];
  institution: string;
  bottomLeft: string[];
  se: string;
  bottomRight: string[];
  flags: string[];
  markers: Markers | null;
  trust: Trust | null;
}

export interface OverlayFacts {
  imageId: string;
  /** Position of the image in the stack, from 0. */
  index: number;
  count: number;
  width?: number;
  level?: number;
  /** Screen size of one image pixel in device pixels, when known. */
  devicePixels?: number | null;
  zoom: number;
  sharpening: number;
  smoothing: number;
}

/** Rounds to at most `n` decimals and drops trailing zeros. */
export function fixed(value: number, n: number): string {
  const f = 10 ** n;
  const r = Math.round(value * f) / f;
  return String(Object.is(r, -0) ? 0 : r);
}

function first(value: unknown): unknown {
  return Array.isArray(value) ? value[0] : value;
}

function num(value: unknown): number | undefined {
  const v = first(value);
  if (v === undefined || v === null || v === '') return undefined;
  const n = Number(v);
  return Number.isFinite(n) ? n : undefined;
}

function present(value: unknown): boolean {
  if (value === undefined || value === null) return false;
  if (Array.isArray(value)) return value.length > 0;
  return String(value).trim() !== '';
}

/** One decimal below 10, none from 10 up. */
function small(value: number): string {
  return fixed(value, value < 10 ? 1 : 0);
}

export function stripAge(age: string): string {
  return age.replace(/^0+(?=\d)/, '');
}

export function filterLine(sharpening: number, smoothing: number): string {
  if (sharpening > 1) return 'Sharpen +';
  if (sharpening > 0) return 'Sharpen';
  if (smoothing > 5) return 'Smooth +';
  if (smoothing > 0) return 'Smooth';
  return '';
}

export function overlayText(meta: Meta, fmt: Formatter, facts: OverlayFacts): OverlayData {
  const patient: string[] = [];
  const name = fmt(meta.PatientName);
  if (name) patient.push(name);
  if (present(meta.PatientID)) patient.push(`HN ${fmt(meta.PatientID)}`);

  const topLeft: string[] = [];
  const sexAge = [fmt(meta.PatientSex), stripAge(fmt(meta.PatientAge))].filter(Boolean).join(' · ');
  if (sexAge) topLeft.push(sexAge);

  const seriesNumber = fmt(first(meta.SeriesNumber));
  const seriesText = [seriesNumber ? `#${seriesNumber}` : '', fmt(meta.SeriesDescription)].filter(Boolean).join(' ');
  const view = fmt(meta.ViewPosition).toUpperCase();
  const seriesWords = new Set(seriesText.toUpperCase().split(/[^A-Z]+/).filter(Boolean));
  const series = [fmt(meta.Modality), seriesText, view && !seriesWords.has(view) ? view : '']
    .filter(Boolean)
    .join(' · ');

  const topRight = [
    [formatDate(fmt(meta.StudyDate)), formatTime(fmt(meta.StudyTime))].filter(Boolean).join(' '),
    fmt(meta.StudyDescription),
  ].filter(Boolean);

  const k = facts.index + 1;
  let im = `Im ${k}/${facts.count}`;
  const instance = num(meta.InstanceNumber);
  if (!facts.imageId.includes('?frame=') && instance !== undefined && Number.isInteger(instance) && instance > 0 && instance !== k) {
    im += ` (No. ${instance})`;
  }
  const bottomLeft = [im];
  const st = num(meta.SliceThickness);
  const sl = num(meta.SliceLocation);
  const slice = [st !== undefined ? `ST ${fixed(st, 1)} mm` : '', sl !== undefined ? `SL ${fixed(sl, 1)}` : '']
    .filter(Boolean)
    .join(' · ');
  if (slice) bottomLeft.push(slice);

  const exposure: string[] = [];
  const kvp = num(meta.KVP);
  if (kvp !== undefined && kvp > 0) exposure.push(`${fixed(kvp, 0)} kV`);
  const mas = num(meta.Exposure);
  if (mas !== undefined && mas > 0) exposure.push(`${small(mas)} mAs`);
  if (fmt(meta.Modality) === 'MR') {
    const tr = num(meta.RepetitionTime);
    const te = num(meta.EchoTime);
    if (tr !== undefined && tr > 0) exposure.push(`TR ${small(tr)}`);
    if (te !== undefined && te > 0) exposure.push(`TE ${small(te)}`);
  }
  const bottomRight = [
    exposure.join(' · '),
    facts.width !== undefined && facts.level !== undefined
      ? `W ${Math.round(facts.width)} · L ${Math.round(facts.level)}`
      : '',
    facts.devicePixels ? `Zoom ${Math.round(100 * facts.devicePixels)}%` : `Zoom ×${fixed(facts.zoom, 2)}`,
    filterLine(facts.sharpening, facts.smoothing),
  ].filter(Boolean);

  const flags: string[] = [];
  if (fmt(meta.LossyImageCompression) === '01') {
    const ratio = num(meta.LossyImageCompressionRatio);
    flags.push(`Lossy${ratio !== undefined && ratio > 0 ? ` ${small(ratio)}:1` : ''} · บีบอัดแบบเสียรายละเอียด`);
  }

  return {
    patient,
    topLeft,
    series,
    topRight,
    institution: fmt(meta.InstitutionName),
    bottomLeft,
    se: seriesNumber ? `Se ${seriesNumber}` : '',
    bottomRight,
    flags,
    markers: null,
    trust: null,
  };
}

// ---- orientation letters -------------------------------------------------------

type Vec3 = readonly [number, number, number];

const AXES: readonly [string, string][] = [
  ['L', 'R'],
  ['P', 'A'],
  ['H', 'F'],
];

/** The patient-direction letters of a screen vector, strongest axis first. */
export function vectorLetters(v: Vec3): string {
  const length = Math.hypot(v[0], v[1], v[2]);
  if (!(length > 0)) return '';
  const order = [0, 1, 2].sort((a, b) => Math.abs(v[b]) - Math.abs(v[a]));
  let out = '';
  order.forEach((axis, i) => {
    const c = v[axis];
    if (i === 0 || Math.abs(c) > 0.3 * length) out += c > 0 ? AXES[axis][0] : AXES[axis][1];
  });
  return out;
}

const SWAP: Record<string, string> = { L: 'R', R: 'L', A: 'P', P: 'A', H: 'F', F: 'H' };

export function opposite(text: string): string {
  return [...text].map((c) => SWAP[c] ?? c).join('');
}

function patientOrientation(meta: Meta): [string, string] | undefined {
  const raw = meta.PatientOrientation;
  let parts: string[] = [];
  if (Array.isArray(raw)) parts = raw.map((x) => String(x ?? ''));
  else if (typeof raw === 'string') parts = raw.split('\\');
  if (parts.length !== 2 || !parts[0].trim() || !parts[1].trim()) return undefined;
  return [parts[0].trim(), parts[1].trim()];
}

function orientationValues(meta: Meta): number[] | undefined {
  const iop = meta.ImageOrientationPatient;
  if (!Array.isArray(iop) || iop.length !== 6) return undefined;
  const n = iop.map(Number);
  return n.every(Number.isFinite) ? n : undefined;
}

/** The four edge letters for the screen-right and screen-down vectors of a view. */
export function markersFor(right: Vec3, down: Vec3, meta: Meta): Markers | null {
  let r: string;
  let b: string;
  if (orientationValues(meta)) {
    r = vectorLetters(right);
    b = vectorLetters(down);
  } else {
    const po = patientOrientation(meta);
    if (!po) return null;
    // Patient Orientation names the directions of the image's rows and columns.
    const pick = (v: Vec3) => (Math.abs(v[0]) >= Math.abs(v[1]) ? (v[0] > 0 ? po[0] : opposite(po[0])) : v[1] > 0 ? po[1] : opposite(po[1]));
    r = pick(right);
    b = pick(down);
  }
  if (!r || !b) return null;
  return { top: opposite(b), right: r, bottom: b, left: opposite(r) };
}
