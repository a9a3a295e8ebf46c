// Window/level presets: the fixed CT windows, the user's own (kept in
// clv.presets) and the windows stored in the file.
import type { Meta } from './overlayText';

export interface PresetEntry {
  group: 'CT' | 'My presets' | 'From file';
  label: string;
  ww: number;
  wl: number;
  key?: number;
  own?: number;
}

export interface UserPreset {
  label: string;
  ww: number;
  wl: number;
  modality: string;
}

export const CT_PRESETS: readonly { label: string; ww: number; wl: number }[] = [
  { label: 'Brain', ww: 80, wl: 40 },
  { label: 'Subdural', ww: 200, wl: 75 },
  { label: 'Stroke', ww: 40, wl: 40 },
  { label: 'Lung', ww: 1500, wl: -600 },
  { label: 'Mediastinum', ww: 350, wl: 50 },
  { label: 'Abdomen', ww: 400, wl: 50 },
  { label: 'Liver', ww: 150, wl: 30 },
  { label: 'Bone', ww: 2700, wl: 900 },
];

const KEY = 'clv.presets';

export function readUserPresets(): UserPreset[] {
  try {
    const list = JSON.parse(localStorage.getItem(KEY) ?? '[]');
    if (!Array.isArray(list)) return [];
    return list.filter(
      (p): p is UserPreset =>
        p != null &&
        typeof p === 'object' &&
        typeof p.label === 'string' &&
        typeof p.ww === 'number' &&
        p.ww > 0 &&
        typeof p.wl === 'number' &&
        Number.isFinite(p.wl),
    ).map((p) => ({ label: p.label, ww: p.ww, wl: p.wl, modality: typeof p.modality === 'string' ? p.modality : '' }));
  } catch {
    return [];
  }
}

function writeUserPresets(list: UserPreset[]): void {
  try {
    localStorage.setItem(KEY, JSON.stringify(list));
  } catch {
    // Not remembered; the preset still applied.
  }
}

export function addUserPreset(preset: UserPreset): boolean {
  if (!preset.label) return false;
  writeUserPresets([...readUserPresets(), preset]);
  return true;
}

export function deleteUserPreset(index: number): void {
  const list = readUserPresets();
  if (index < 0 || index >= list.length) return;
  list.splice(index, 1);
  writeUserPresets(list);
}

function list(value: unknown): unknown[] {
  if (value === undefined || value === null || value === '') return [];
  return Array.isArray(value) ? value : [value];
}

/** cornerstone3D's conversion from a VOI range to width and level. */
export function windowOfRange(lower: number, upper: number): { ww: number; wl: number } {
  return { ww: Math.abs(upper - lower) + 1, wl: (lower + upper + 1) / 2 };
}

export function rangeOfWindow(ww: number, wl: number): { lower: number; upper: number } {
  return { lower: wl - 0.5 - (ww - 1) / 2, upper: wl - 0.5 + (ww - 1) / 2 };
}

export interface PixelRange {
  min: number;
  max: number;
}

export function presetEntries(
  modality: string,
  meta: Meta,
  user: UserPreset[],
  pixels: PixelRange | null,
): PresetEntry[] {
  const out: PresetEntry[] = [];
  if (modality === 'CT') CT_PRESETS.forEach((p, i) => out.push({ group: 'CT', ...p, key: i + 1 }));
  user.forEach((p, i) => {
    if (p.modality === modality) out.push({ group: 'My presets', label: p.label, ww: p.ww, wl: p.wl, own: i });
  });
  const centres = list(meta.WindowCenter);
  const widths = list(meta.WindowWidth);
  const names = list(meta.WindowCenterWidthExplanation);
  centres.forEach((c, i) => {
    const wl = Number(c);
    const ww = Number(widths[i] ?? widths[0]);
    if (!Number.isFinite(wl) || !(ww > 0)) return;
    const label = names[i] != null && String(names[i]).trim() ? String(names[i]).trim() : `Window ${i + 1}`;
    const entry: PresetEntry = { group: 'From file', label, ww, wl };
    if (i < 8 && modality !== 'CT') entry.key = i + 1;
    out.push(entry);
  });
  if (pixels && pixels.max > pixels.min) {
    out.push({ group: 'From file', label: 'Full range', ...windowOfRange(pixels.min, pixels.max), key: 9 });
  }
  return out;
}

// ---- typed window values ---------------------------------------------------------

const THOUSANDS = /^-?[1-9]\d{0,2}(,\d{3})+(\.\d+)?$/;
const NUMBER = /^-?\d+(\.\d+)?$/;

/** A typed W/L number: "1,500" is thousands, "1,5" a decimal comma; NaN when it is none. */
export function parseWindowNumber(text: string): number {
  let t = text.trim();
  if (THOUSANDS.test(t)) t = t.replace(/,/g, '');
  else t = t.replace(',', '.');
  return NUMBER.test(t) ? Number(t) : NaN;
}

/** The starting text of a W/L field: whole numbers from 20 up, else two decimals. */
export function windowFieldText(value: number): string {
  if (Math.abs(value) >= 20) return String(Math.round(value));
  const r = Math.round(value * 100) / 100;
  return String(Object.is(r, -0) ? 0 : r);
}

export function validWindow(ww: number, wl: number): boolean {
  return Number.isFinite(ww) && Number.isFinite(wl) && Math.abs(wl) <= 100_000 && ww > 0 && ww <= 200_000;
}
