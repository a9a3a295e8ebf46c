// Studies, series and patients: the model every screen of the viewer works with.
import type { InstanceRecord, ReportRecord, SeriesGroup, StudyGroup } from './records';
import { formatDate } from './text';

export interface ImagePlane {
  rowCosines: number[];
  columnCosines: number[];
  imagePositionPatient: number[];
}

type PlaneLookup = (imageId: string) => ImagePlane | undefined;
let planeLookup: PlaneLookup = () => undefined;

/** The imaging engine installs the image-plane metadata lookup that splitting reads. */
export function setPlaneLookup(fn: PlaneLookup): void {
  planeLookup = fn;
}

function stableSort<T>(list: T[], cmp: (a: T, b: T) => number): T[] {
  return list
    .map((v, i) => ({ v, i }))
    .sort((a, b) => cmp(a.v, b.v) || a.i - b.i)
    .map((x) => x.v);
}

function sortKey(date: string, time: string): string {
  return date + (time.replace(/\D/g, '') + '000000').slice(0, 6);
}

export function studySortKey(s: Pick<StudyGroup, 'date' | 'time'>): string {
  return sortKey(s.date, s.time);
}

function cmpText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function groupStudies(instances: InstanceRecord[], reports: ReportRecord[]): StudyGroup[] {
  const studies = new Map<string, StudyGroup>();
  const seriesRecords = new Map<string, { group: SeriesGroup; records: InstanceRecord[] }>();
  const studySeries = new Map<string, string[]>();
  for (const r of instances) {
    let study = studies.get(r.studyUID);
    if (!study) {
      study = {
        key: r.studyUID,
        date: r.studyDate,
        time: r.studyTime,
        description: r.studyDescription,
        patientName: r.patientName,
        patientId: r.patientId,
        patientSex: r.patientSex,
        patientAge: r.patientAge,
        patientBirthDate: r.patientBirthDate,
        series: [],
        reports: [],
      };
      studies.set(r.studyUID, study);
      studySeries.set(r.studyUID, []);
    }
    let s = seriesRecords.get(r.seriesUID);
    if (!s) {
      s = {
        group: {
          key: r.seriesUID,
          number: r.seriesNumber,
          description: r.seriesDescription,
          modality: r.modality,
          thickness: r.sliceThickness,
          imageIds: [],
        },
        records: [],
      };
      seriesRecords.set(r.seriesUID, s);
      studySeries.get(r.studyUID)!.push(r.seriesUID);
    }
    s.records.push(r);
  }
  for (const rep of reports) {
    let study = studies.get(rep.studyUID);
    if (!study) {
      study = {
        key: rep.studyUID,
        date: rep.studyDate || rep.date,
        time: rep.studyDate ? rep.studyTime : rep.time,
        description: rep.studyDescription,
        patientName: rep.patientName,
        patientId: rep.patientId,
        patientSex: rep.patientSex,
        patientAge: rep.patientAge,
        patientBirthDate: '',
        series: [],
        reports: [],
      };
      studies.set(rep.studyUID, study);
      studySeries.set(rep.studyUID, []);
    }
    study.reports.push(rep);
  }
  for (const study of studies.values()) {
    study.reports = stableSort(study.reports, (a, b) => cmpText(b.date + b.time, a.date + a.time));
    const groups = studySeries.get(study.key)!.map((key) => {
      const s = seriesRecords.get(key)!;
      const sorted = stableSort(s.records, (a, b) => a.instanceNumber - b.instanceNumber);
      s.group.imageIds = sorted.flatMap((r) => r.imageIds);
      return s.group;
    });
    study.series = stableSort(groups, (a, b) => a.number - b.number).flatMap((g) => splitSeries(g));
  }
  return stableSort([...studies.values()], (a, b) => cmpText(studySortKey(b), studySortKey(a)));
}

function cross(a: number[], b: number[]): number[] {
  return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
}

function round100(v: number): number {
  const r = Math.round(v * 100);
  return r === 0 ? 0 : r;
}

export function planeName(normal: number[]): string {
  const [x, y, z] = normal.map(Math.abs);
  const largest = Math.max(x, y, z);
  if (largest < 0.9) return 'Oblique';
  if (z >= x && z >= y) return 'Axial';
  if (y >= x) return 'Coronal';
  return 'Sagittal';
}

interface PlaneFacts {
  id: string;
  orientation: string;
  normal: number[];
  position: number;
}

function seriesLabel(s: SeriesGroup): string {
  return s.description !== '' ? s.description : `Series ${s.number}`;
}

function splitPasses(s: SeriesGroup, facts: PlaneFacts[]): SeriesGroup[] {
  const counts = new Map<number, number>();
  for (const f of facts) counts.set(f.position, (counts.get(f.position) ?? 0) + 1);
  const distinct = counts.size;
  const r = facts.length / distinct;
  if (distinct < 2 || !Number.isInteger(r) || r < 2 || r > 8) return [s];
  for (const c of counts.values()) if (c !== r) return [s];
  const passes: string[][] = Array.from({ length: r }, () => []);
  const seen = new Map<number, number>();
  for (const f of facts) {
    const k = seen.get(f.position) ?? 0;
    seen.set(f.position, k + 1);
    passes[k].push(f.id);
  }
  const label = seriesLabel(s);
  return passes.map((ids, i) => ({
    ...s,
    key: s.key.includes('#') ? `${s.key}#${i + 1}` : `${s.key}#r${i + 1}`,
    description: `${label} · ${i + 1}/${r}`,
    imageIds: ids,
  }));
}

/** One DICOM series as one or more stacks: by orientation, then by repeated passes over the same positions. */
export function splitSeries(series: SeriesGroup): SeriesGroup[] {
  const ids = series.imageIds;
  if (ids.length < 3 || ids.some((id) => id.includes('?frame='))) return [series];
  const facts: PlaneFacts[] = [];
  for (const id of ids) {
    const p = planeLookup(id);
    if (!p || p.rowCosines?.length !== 3 || p.columnCosines?.length !== 3 || p.imagePositionPatient?.length !== 3) {
      return [series];
    }
    const values = [...p.rowCosines, ...p.columnCosines, ...p.imagePositionPatient].map(Number);
    if (values.some((v) => !Number.isFinite(v))) return [series];
    const row = values.slice(0, 3);
    const col = values.slice(3, 6);
    const pos = values.slice(6, 9);
    const normal = cross(row, col);
    const d = normal[0] * pos[0] + normal[1] * pos[1] + normal[2] * pos[2];
    facts.push({
      id,
      orientation: [...row, ...col].map(round100).join(','),
      normal,
      position: Math.round(d * 100) / 100,
    });
  }
  const groups = new Map<string, PlaneFacts[]>();
  for (const f of facts) {
    const g = groups.get(f.orientation);
    if (g) g.push(f);
    else groups.set(f.orientation, [f]);
  }
  const list = [...groups.values()];
  if (list.length === 1) return splitPasses(series, facts);
  if (list.length > 4 || !list.some((g) => g.length >= 3)) return [series];
  const label = seriesLabel(series);
  return list.flatMap((g, i) =>
    splitPasses(
      {
        ...series,
        key: `${series.key}#${i + 1}`,
        description: `${label} · ${planeName(g[0].normal)}`,
        imageIds: g.map((f) => f.id),
      },
      g,
    ),
  );
}

export interface SeriesCell {
  series?: SeriesGroup | null;
}

/** After a regrouping split a shown series, each cell takes the largest part of it. */
export function keepSplitKeys<C extends SeriesCell>(cells: C[], studies: StudyGroup[]): C[] {
  const all = studies.flatMap((s) => s.series);
  const keys = new Set(all.map((s) => s.key));
  let changed = false;
  const out = cells.map((cell) => {
    const s = cell.series;
    if (!s || keys.has(s.key)) return cell;
    const parts = all.filter((p) => p.key.startsWith(`${s.key}#`));
    if (parts.length === 0) return cell;
    const best = parts.reduce((a, b) => (b.imageIds.length > a.imageIds.length ? b : a));
    changed = true;
    return { ...cell, series: best };
  });
  return changed ? out : cells;
}

export function isStack(series: SeriesGroup): boolean {
  return series.imageIds.length > 2;
}

export function firstStackSeries(study: StudyGroup): SeriesGroup | undefined {
  return study.series.find(isStack) ?? study.series[0];
}

// ---- main series ----------------------------------------------------------

export const SERIES_WORDS = {
  reformat: ['COR', 'SAG', 'MIP', 'MINIP', 'MPR', 'VR', '3D', 'CORONAL', 'SAGITTAL', 'OBLIQUE'],
  window: ['LUNG', 'BONE'],
  venous: ['V', 'V PHASE', 'VPHASE', 'VEN', 'VENOUS', 'PORTAL', 'PORTO…', 'PV', 'PVP'],
  contrast: ['CM', 'IV', 'C+', '+C', 'CE', 'CECT', 'CONTRAST', 'ENHANCED'],
  nonContrast: ['NON', 'NO', 'NC', 'NECT', 'NCCT', 'PRE', 'PLAIN', 'WITHOUT', 'W O', 'UNENHANCED'],
  arterial: ['A PHASE', 'ART', 'ARTERIAL', 'CTA', 'ANGIO…'],
  delayed: ['DELAY', 'DELAYED', 'D PHASE', 'LATE', 'EXCRET…'],
} as const;

/** A description as " WORD WORD " for whole-word matching. */
export function descriptionWords(description: string): string {
  const w = description
    .toUpperCase()
    .replace(/[^A-Z0-9+]+/g, ' ')
    .trim();
  return ` ${w} `;
}

export function matchesWords(words: string, terms: readonly string[]): boolean {
  return terms.some((t) => (t.endsWith('…') ? words.includes(` ${t.slice(0, -1)}`) : words.includes(` ${t} `)));
}

export function mainSeries(study: StudyGroup): SeriesGroup | undefined {
  const candidates = study.series
    .filter((s) => s.modality === 'CT' && isStack(s))
    .map((s) => ({ s, w: descriptionWords(s.description) }))
    .filter(({ w }) => !matchesWords(w, SERIES_WORDS.reformat) && !matchesWords(w, SERIES_WORDS.window));
  const venous = candidates.find(({ w }) => matchesWords(w, SERIES_WORDS.venous));
  if (venous) return venous.s;
  const contrast = candidates.find(
    ({ w }) =>
      matchesWords(w, SERIES_WORDS.contrast) &&
      !matchesWords(w, SERIES_WORDS.nonContrast) &&
      !matchesWords(w, SERIES_WORDS.arterial) &&
      !matchesWords(w, SERIES_WORDS.delayed),
  );
  if (contrast) return contrast.s;
  return firstStackSeries(study);
}

// ---- patients ---------------------------------------------------------------

type PatientFields = Pick<StudyGroup, 'patientId' | 'patientName' | 'patientBirthDate'> & { key?: string };

function stripZeros(s: string): string {
  return s.replace(/^0+/, '');
}

/**
 * The identity of a study's patient: the hospital number without leading
 * zeros, else the name. A study with neither (anonymised) is keyed by its own
 * Study Instance UID, so two such studies never count as one patient.
 */
export function patientKey(s: PatientFields): string {
  const id = stripZeros(s.patientId.trim());
  if (id !== '') return id;
  const name = s.patientName.trim();
  if (name !== '') return name;
  return s.key ? `\u0000study:${s.key}` : '';
}

const EIGHT_DIGITS = /^\d{8}$/;

export function samePatient(a: PatientFields, b: PatientFields): boolean {
  const ka = patientKey(a);
  if (ka === '' || ka !== patientKey(b)) return false;
  return !(EIGHT_DIGITS.test(a.patientBirthDate) && EIGHT_DIGITS.test(b.patientBirthDate) && a.patientBirthDate !== b.patientBirthDate);
}

export function sameHn(a: string, b: string): boolean {
  const norm = (s: string) => {
    const t = s.trim();
    const z = stripZeros(t);
    return z === '' && t !== '' ? '0' : z;
  };
  return norm(a) === norm(b);
}

const TITLES = new Set(['นาย', 'นาง', 'นางสาว', 'น.ส', 'ด.ช', 'ด.ญ', 'เด็กชาย', 'เด็กหญิง', 'MR', 'MRS', 'MISS', 'MS']);

export function nameWords(name: string): string {
  return name
    .toUpperCase()
    .split(/[\s^=,]+/)
    .map((p) => (p.endsWith('.') ? p.slice(0, -1) : p))
    .filter((p) => p !== '' && !TITLES.has(p))
    .sort()
    .join(' ');
}

export function samePersonByName(a: PatientFields, b: PatientFields): boolean {
  if (!EIGHT_DIGITS.test(a.patientBirthDate) || a.patientBirthDate !== b.patientBirthDate) return false;
  const wa = nameWords(a.patientName);
  return wa !== '' && wa === nameWords(b.patientName);
}

export function groupPatients(
  studies: StudyGroup[],
  alsoSame: (existing: StudyGroup, added: StudyGroup) => boolean = () => false,
): StudyGroup[][] {
  let groups: StudyGroup[][] = [];
  for (const s of studies) {
    const hits = groups.filter((g) => g.some((e) => samePatient(e, s) || alsoSame(e, s)));
    if (hits.length === 0) {
      groups.push([s]);
      continue;
    }
    const first = hits[0];
    for (const other of hits.slice(1)) first.push(...other);
    first.push(s);
    groups = groups.filter((g) => g === first || !hits.includes(g));
  }
  const order = new Map(studies.map((s, i) => [s, i]));
  return groups.map((g) => g.sort((a, b) => order.get(a)! - order.get(b)!));
}

export function patientCount(studies: StudyGroup[]): number {
  const reps: StudyGroup[] = [];
  for (const s of studies) if (!reps.some((r) => samePatient(r, s))) reps.push(s);
  return reps.length;
}

// ---- intervals and the prior tag --------------------------------------------------

function ymd(d: string): [number, number, number] {
  return [Number(d.slice(0, 4)), Number(d.slice(4, 6)), Number(d.slice(6, 8))];
}

export function studyInterval(from: string, to: string): string {
  const [y1, m1, d1] = ymd(from);
  const [y2, m2, d2] = ymd(to);
  let months = (y2 - y1) * 12 + (m2 - m1);
  if (d2 < d1) months -= 1;
  if (months < 1) {
    const days = Math.round((Date.UTC(y2, m2 - 1, d2) - Date.UTC(y1, m1 - 1, d1)) / 86400000);
    return `${days}d`;
  }
  const parts: string[] = [];
  if (months >= 12) parts.push(`${Math.floor(months / 12)}y`);
  if (months % 12 !== 0) parts.push(`${months % 12}m`);
  return parts.join(' ');
}

export function timeInterval(from: string, to: string): string {
  const mins = (t: string) => Number(t.slice(0, 2)) * 60 + Number(t.slice(2, 4));
  const diff = mins(to) - mins(from);
  const parts: string[] = [];
  if (diff >= 60) parts.push(`${Math.floor(diff / 60)}h`);
  const rest = diff >= 60 ? diff % 60 : diff;
  if (rest !== 0 || diff < 60) parts.push(`${rest}m`);
  return parts.join(' ');
}

function studyOf(series: SeriesGroup | string, studies: StudyGroup[]): StudyGroup | undefined {
  const key = typeof series === 'string' ? series : series.key;
  return studies.find((st) => st.series.some((s) => s.key === key));
}

export function priorLabel(series: SeriesGroup | string, studies: StudyGroup[]): string | null {
  const study = studyOf(series, studies);
  if (!study || !EIGHT_DIGITS.test(study.date)) return null;
  let newest: StudyGroup | undefined;
  for (const s of studies) {
    if (s.series.length === 0 || !EIGHT_DIGITS.test(s.date)) continue;
    if (s !== study && !samePatient(s, study)) continue;
    if (!newest || studySortKey(s) > studySortKey(newest)) newest = s;
  }
  if (!newest || newest === study) return null;
  if (newest.date > study.date) {
    return `PRIOR · ${formatDate(study.date)} (${studyInterval(study.date, newest.date)})`;
  }
  if (
    newest.date === study.date &&
    studySortKey(newest) > studySortKey(study) &&
    /^\d{4}/.test(study.time) &&
    /^\d{4}/.test(newest.time)
  ) {
    return `PRIOR · ${formatDate(study.date)} ${study.time.slice(0, 2)}:${study.time.slice(2, 4)} (${timeInterval(study.time, newest.time)})`;
  }
  return null;
}

export function otherPatientFlags(cells: SeriesCell[], active: number, studies: StudyGroup[]): boolean[] {
  const activeSeries = cells[active]?.series;
  const activeStudy = activeSeries ? studyOf(activeSeries, studies) : undefined;
  return cells.map((c) => {
    if (!activeStudy || !c.series) return false;
    const st = studyOf(c.series, studies);
    return st !== undefined && !samePatient(activeStudy, st);
  });
}
