// The RECIST 1.1 worksheet of one patient: five target lesions measured at
// baseline and at the current follow-up, their sums, the nadir, the target
// and overall response, the warnings and the English summary for the report.
// Every sum is kept in integer tenths of a millimetre so that the response
// thresholds are exact.

export type Note = 'small' | 'gone';

export interface Measure {
  /** Millimetres, one decimal. */
  mm: number;
  /** Study date of the image it was measured on, YYYYMMDD. */
  date?: string;
  note?: Note;
  /** The annotation it is linked to (never kept across loads). */
  uid?: string;
}

export interface Lesion {
  site: string;
  node: boolean;
  base?: Measure;
  now?: Measure;
}

export type NonTarget = '' | 'CR' | 'nonCR' | 'PD' | 'NE';

export interface Sheet {
  v: 1;
  lesions: Lesion[];
  nonTarget: NonTarget;
  newLesion: boolean;
  history: { date: string; sum: number }[];
}

export type Response = 'CR' | 'PR' | 'SD' | 'PD' | 'NE';

export interface Summary {
  baseSum: number | null;
  nowSum: number | null;
  nadir: number | null;
  fromBase: number | null;
  fromNadir: number | null;
  target: Response | null;
  overall: Response | null;
  warnings: string[];
}

export const LESION_COUNT = 5;
export const SMALL_MM = 5;
export const MAX_TYPED_MM = 1000;
export const STORAGE_PREFIX = 'clv.recist:';

export const RESPONSE_NAMES: Record<Response, string> = {
  CR: 'Complete response',
  PR: 'Partial response',
  SD: 'Stable disease',
  PD: 'Progressive disease',
  NE: 'Not evaluable',
};

export const NON_TARGET_TEXTS: Record<NonTarget, string> = {
  '': 'ไม่มี',
  CR: 'CR',
  nonCR: 'Non-CR/Non-PD',
  PD: 'Unequivocal progression',
  NE: 'Not evaluated',
};

export function emptyLesion(): Lesion {
  return { site: '', node: false };
}

export function emptySheet(): Sheet {
  return { v: 1, lesions: Array.from({ length: LESION_COUNT }, emptyLesion), nonTarget: '', newLesion: false, history: [] };
}

export const tenths = (mm: number): number => Math.round(mm * 10);
export const roundMm = (mm: number): number => Math.round(mm * 10) / 10;

// ---- summary ----------------------------------------------------------------

/** Thresholds in tenths of a millimetre. */
const PD_ABSOLUTE = 50;
const NODE_NORMAL = 100;
const NODE_TARGET = 150;
const MEASURABLE = 100;

export function summarize(sheet: Sheet): Summary {
  const targets = sheet.lesions.filter((l) => l.base);
  const measured = targets.filter((l) => l.now);
  const B = targets.reduce((s, l) => s + tenths(l.base!.mm), 0);
  const C = targets.length > 0 && measured.length === targets.length ? measured.reduce((s, l) => s + tenths(l.now!.mm), 0) : null;
  const N = targets.length ? Math.min(B, ...sheet.history.map((h) => tenths(h.sum))) : null;

  let target: Response | null = null;
  if (measured.length > 0 && measured.length < targets.length) target = 'NE';
  else if (C !== null && N !== null) {
    const gone = targets.every((l) => (l.node ? tenths(l.now!.mm) < NODE_NORMAL : tenths(l.now!.mm) === 0));
    if (C - N >= PD_ABSOLUTE && (C - N) * 5 >= N) target = 'PD';
    else if (gone) target = 'CR';
    else if (B > 0 && (B - C) * 10 >= B * 3) target = 'PR';
    else target = 'SD';
  }

  let overall: Response | null;
  if (sheet.newLesion || sheet.nonTarget === 'PD' || target === 'PD') overall = 'PD';
  else if (target === 'CR') overall = sheet.nonTarget === 'CR' || sheet.nonTarget === '' ? 'CR' : 'PR';
  else overall = target;

  return {
    baseSum: targets.length ? B / 10 : null,
    nowSum: C === null ? null : C / 10,
    nadir: N === null ? null : N / 10,
    fromBase: C === null || B === 0 ? null : ((C - B) / B) * 100,
    fromNadir: C === null || N === null || N === 0 ? null : ((C - N) / N) * 100,
    target,
    overall,
    warnings: warnings(sheet, targets.length, measured.length),
  };
}

function warnings(sheet: Sheet, targetCount: number, measuredCount: number): string[] {
  const out: string[] = [];
  const organs = new Map<string, { first: string; count: number }>();
  for (const l of sheet.lesions) {
    if (!l.base) continue;
    const site = l.site.trim();
    if (!site) continue;
    const key = site.toLowerCase();
    const o = organs.get(key);
    if (o) o.count++;
    else organs.set(key, { first: site, count: 1 });
  }
  for (const o of organs.values()) {
    if (o.count > 2) out.push(`"${o.first}" มี ${o.count} รอยโรค: RECIST ให้ target ไม่เกิน 2 ต่ออวัยวะ`);
  }
  sheet.lesions.forEach((l, i) => {
    const n = i + 1;
    if (l.base && !l.base.note) {
      if (l.node && tenths(l.base.mm) < NODE_TARGET) out.push(`T${n}: node short axis < 15 mm ไม่ใช่ target (10–15 mm = non-target)`);
      else if (!l.node && tenths(l.base.mm) < MEASURABLE) out.push(`T${n}: < 10 mm ไม่ใช่ measurable lesion`);
    }
    if (l.now && !l.base) out.push(`T${n}: ยังไม่มีค่า baseline`);
    if (l.now?.date && l.base?.date && l.now.date < l.base.date) out.push(`T${n}: ค่า "ตอนนี้" มาจากการตรวจที่เก่ากว่า baseline`);
  });
  if (measuredCount > 0 && measuredCount < targetCount) {
    out.push(`วัดครั้งนี้แล้ว ${measuredCount} จาก ${targetCount} รอยโรค: ต้องวัดครบทุกตัวจึงสรุปได้`);
  }
  return out;
}

// ---- formats ----------------------------------------------------------------

export function formatMm(mm: number): string {
  return `${mm.toFixed(1)} mm`;
}

/** "+" above zero, "−" below, nothing at zero; one decimal and "%". */
export function formatPercent(p: number): string {
  const r = Math.round(p * 10) / 10;
  const sign = r > 0 ? '+' : r < 0 ? '−' : '';
  return `${sign}${Math.abs(r).toFixed(1)}%`;
}

export function formatDicomDay(date: string): string {
  const m = /^(\d{4})(\d{2})(\d{2})$/.exec(date);
  return m ? `${m[3]}/${m[2]}/${m[1]}` : date;
}

/** The status-bar badge: the overall response (and the change from baseline), or the baseline sum. */
export function badgeText(s: Summary): string | null {
  if (s.overall) return s.fromBase === null ? s.overall : `${s.overall} ${formatPercent(s.fromBase)}`;
  if (s.baseSum !== null) return `Σ ${formatMm(s.baseSum)}`;
  return null;
}

// ---- the English summary ------------------------------------------------------

function valueText(m: Measure | undefined): string {
  if (!m) return 'not measured';
  if (m.note === 'gone') return 'disappeared (0 mm)';
  if (m.note === 'small') return 'too small to measure (5 mm)';
  return formatMm(m.mm);
}

function distinctDates(values: (Measure | undefined)[]): string[] {
  const out: string[] = [];
  for (const m of values) {
    if (m?.date && !out.includes(m.date)) out.push(m.date);
  }
  return out.map(formatDicomDay);
}

export function summaryText(sheet: Sheet, s: Summary): string {
  const targets = sheet.lesions.filter((l) => l.base);
  const lines: string[] = [];
  const dates: string[] = [];
  const baseDates = distinctDates(targets.map((l) => l.base));
  const nowDates = distinctDates(targets.map((l) => l.now));
  if (baseDates.length) dates.push(`baseline ${baseDates.join(', ')}`);
  if (nowDates.length) dates.push(`follow-up ${nowDates.join(', ')}`);
  lines.push(dates.length ? `RECIST 1.1 (${dates.join(' → ')})` : 'RECIST 1.1');
  lines.push('Target lesions:');
  targets.forEach((l, i) => {
    let line = `  ${i + 1}. ${l.site.trim() || 'Lesion'}${l.node ? ' (node, short axis)' : ''}: ${valueText(l.base)}`;
    if (s.target) line += ` → ${valueText(l.now)}`;
    lines.push(line);
  });
  if (s.baseSum !== null) {
    let line = `Sum of diameters: ${formatMm(s.baseSum)}`;
    if (s.nowSum !== null) {
      line += ` → ${formatMm(s.nowSum)}`;
      if (s.fromBase !== null) line += ` (${formatPercent(s.fromBase)} from baseline`;
      if (s.nadir !== null && sheet.history.length) {
        line += `; ${s.fromNadir === null ? 'n/a' : formatPercent(s.fromNadir)} from nadir ${formatMm(s.nadir)}`;
      }
      if (s.fromBase !== null) line += ')';
    }
    lines.push(line);
  }
  if (sheet.nonTarget) lines.push(`Non-target lesions: ${NON_TARGET_TEXTS[sheet.nonTarget]}`);
  if (s.target || sheet.newLesion) lines.push(`New lesions: ${sheet.newLesion ? 'present' : 'none'}`);
  if (s.target) lines.push(`Target response: ${s.target}`);
  if (s.overall) lines.push(`Overall response: ${s.overall} (${RESPONSE_NAMES[s.overall]})`);
  return lines.join('\n');
}

// ---- typed values -------------------------------------------------------------

/** A typed field: "clear" for empty, a value in mm (0.1 mm), or null to drop the edit. */
export function parseTypedMm(text: string): number | 'clear' | null {
  const t = text.trim().replace(',', '.');
  if (t === '') return 'clear';
  if (!/^(\d+\.?\d*|\.\d+)$/.test(t)) return null;
  const v = Number(t);
  return Number.isFinite(v) && v >= 0 && v < MAX_TYPED_MM ? roundMm(v) : null;
}

// ---- storage ----------------------------------------------------------------

export function storageKey(patient: string): string {
  return `${STORAGE_PREFIX}${patient}`;
}

function readMeasure(v: unknown, links: boolean): Measure | undefined {
  if (!v || typeof v !== 'object') return undefined;
  const o = v as Record<string, unknown>;
  if (typeof o.mm !== 'number' || !Number.isFinite(o.mm)) return undefined;
  const m: Measure = { mm: roundMm(o.mm) };
  if (typeof o.date === 'string' && o.date) m.date = o.date;
  if (o.note === 'small' || o.note === 'gone') m.note = o.note;
  if (links && typeof o.uid === 'string' && o.uid) m.uid = o.uid;
  return m;
}

function readLesion(v: unknown, links: boolean): Lesion {
  const o = v && typeof v === 'object' ? (v as Record<string, unknown>) : {};
  const l: Lesion = { site: typeof o.site === 'string' ? o.site : '', node: o.node === true };
  const base = readMeasure(o.base, links);
  const now = readMeasure(o.now, links);
  if (base) l.base = base;
  if (now) l.now = now;
  return l;
}

const NON_TARGETS = new Set<string>(['', 'CR', 'nonCR', 'PD', 'NE']);

/**
 * A stored sheet; anything unreadable or of another version is an empty sheet.
 * Links are dropped unless `links` (another live window's sheet, whose lines this page holds too).
 */
export function parseSheet(text: string | null, links = false): Sheet {
  if (!text) return emptySheet();
  let o: Record<string, unknown>;
  try {
    o = JSON.parse(text);
  } catch {
    return emptySheet();
  }
  if (!o || typeof o !== 'object' || o.v !== 1 || !Array.isArray(o.lesions)) return emptySheet();
  const lesions = (o.lesions as unknown[]).slice(0, LESION_COUNT).map((l) => readLesion(l, links));
  while (lesions.length < LESION_COUNT) lesions.push(emptyLesion());
  const history = Array.isArray(o.history)
    ? (o.history as unknown[]).flatMap((h) => {
        const e = h as Record<string, unknown> | null;
        return e && typeof e.sum === 'number' && Number.isFinite(e.sum) ? [{ date: typeof e.date === 'string' ? e.date : '', sum: e.sum }] : [];
      })
    : [];
  return {
    v: 1,
    lesions,
    nonTarget: typeof o.nonTarget === 'string' && NON_TARGETS.has(o.nonTarget) ? (o.nonTarget as NonTarget) : '',
    newLesion: o.newLesion === true,
    history,
  };
}

export function isEmptySheet(s: Sheet): boolean {
  return !s.lesions.some((l) => l.base || l.now || l.site.trim()) && !s.history.length && !s.nonTarget && !s.newLesion;
}

/** A lesion that holds nothing to clear. */
export function isEmptyLesion(l: Lesion): boolean {
  return !l.base && !l.now && !l.site && !l.node;
}

// ---- sheet changes ------------------------------------------------------------

export type Row = 'base' | 'now';

export function withLesion(sheet: Sheet, i: number, change: (l: Lesion) => Lesion): Sheet {
  return { ...sheet, lesions: sheet.lesions.map((l, k) => (k === i ? change(l) : l)) };
}

export function withMeasure(sheet: Sheet, i: number, row: Row, m: Measure | undefined): Sheet {
  return withLesion(sheet, i, (l) => {
    const next = { ...l };
    if (m) next[row] = m;
    else delete next[row];
    return next;
  });
}

/** The current-value status: a note keeps the date and drops the link; "measurable" keeps the number. */
export function withStatus(m: Measure | undefined, status: '' | Note): Measure | undefined {
  if (status === 'small') return { mm: SMALL_MM, note: 'small', ...(m?.date ? { date: m.date } : {}) };
  if (status === 'gone') return { mm: 0, note: 'gone', ...(m?.date ? { date: m.date } : {}) };
  if (!m) return m;
  const next = { ...m };
  delete next.note;
  return next;
}

/** The next follow-up: the current sum joins the history, the current values go, baselines stay. */
export function nextFollowUp(sheet: Sheet, nowSum: number): Sheet {
  const date = sheet.lesions.find((l) => l.now?.date)?.now?.date ?? '';
  return {
    ...sheet,
    lesions: sheet.lesions.map((l) => {
      const next = { ...l };
      delete next.now;
      return next;
    }),
    newLesion: false,
    history: [...sheet.history, { date, sum: nowSum }],
  };
}

/** Which lesion and row each linked annotation belongs to, for the labels T1…T5. */
export function linkLabels(sheet: Sheet): Map<string, string> {
  const out = new Map<string, string>();
  sheet.lesions.forEach((l, i) => {
    for (const m of [l.base, l.now]) if (m?.uid && !out.has(m.uid)) out.set(m.uid, `T${i + 1}`);
  });
  return out;
}

/** The cell that links an annotation: "T{n} baseline" or "T{n} ครั้งนี้". */
export function linkedCell(sheet: Sheet, uid: string): { lesion: number; row: Row } | null {
  for (let i = 0; i < sheet.lesions.length; i++) {
    if (sheet.lesions[i].base?.uid === uid) return { lesion: i, row: 'base' };
    if (sheet.lesions[i].now?.uid === uid) return { lesion: i, row: 'now' };
  }
  return null;
}

export function cellName(lesion: number, row: Row): string {
  return `T${lesion + 1} ${row === 'base' ? 'baseline' : 'ครั้งนี้'}`;
}
