// Prior studies and the compare layout: which earlier study of the same patient
// a study is read against, which of its series matches each current series, and
// which series fill the empty cells of a layout.
import type { SeriesGroup, StudyGroup } from './records';
import {
  SERIES_WORDS,
  descriptionWords as normalizeWords,
  firstStackSeries,
  isStack,
  mainSeries,
  matchesWords as matchesList,
  samePatient,
} from './series';

/** A study that may serve as the prior: a PACS study record or an open study. */
export interface PriorCandidate {
  studyUid: string;
  date: string;
  time: string;
  description: string;
  modality: string;
  study?: StudyGroup;
}

export interface GridShape {
  rows: number;
  cols: number;
}

export type Cell = SeriesGroup | null;

export interface CompareResult {
  cells: Cell[];
  at: number;
  prior: StudyGroup;
}

const XR = new Set(['CR', 'DX', 'DR']);

export function modalityGroup(modality: string): string {
  return XR.has(modality) ? 'XR' : modality;
}

export function isXrayModality(modality: string): boolean {
  return XR.has(modality);
}

function studyModality(study: StudyGroup): string {
  return mainSeries(study)?.modality ?? '';
}

export function isXrayStudy(study: StudyGroup): boolean {
  return isXrayModality(studyModality(study));
}

export function candidateOf(study: StudyGroup): PriorCandidate {
  return {
    studyUid: study.key,
    date: study.date,
    time: study.time,
    description: study.description,
    modality: studyModality(study),
    study,
  };
}

const NON_WORD = /[^A-Z0-9\u0E00-\u0E7F]+/g;

/** "R", "L" or "" for the body side a description names. */
export function laterality(description: string): string {
  let t = ' ' + description.toUpperCase() + ' ';
  t = t.replace(/\bR\s*\/\s*O\b/g, ' ');
  t = t.replace(/\b[CTL]\s*[-/]?\s*[TLS]?\s*[-/]?\s*S?\s*[-/]?\s*SPINES?\b/g, ' SPINE ');
  t = t.replace(/\b[TL]\s*[-/]\s*[LS]\b/g, ' ');
  t = ' ' + t.replace(NON_WORD, ' ') + ' ';
  const right = /\s(RT|RIGHT|R)\s/.test(t) || t.includes('ขวา');
  const left = /\s(LT|LEFT|L)\s/.test(t) || t.includes('ซ้าย');
  if (right === left) return '';
  return right ? 'R' : 'L';
}

function wordSet(description: string): Set<string> {
  return new Set(
    description
      .toUpperCase()
      .split(NON_WORD)
      .filter((w) => [...w].length >= 3),
  );
}

function stamp(c: { date: string; time: string }): string {
  return c.date + c.time;
}

export function pickPriorStudy(current: PriorCandidate, candidates: PriorCandidate[]): PriorCandidate | undefined {
  const group = modalityGroup(current.modality);
  const now = stamp(current);
  const side = laterality(current.description);
  let kept = candidates.filter(
    (c) => c.studyUid !== current.studyUid && modalityGroup(c.modality) === group && stamp(c) < now,
  );
  if (side) {
    kept = kept.filter((c) => {
      const s = laterality(c.description);
      return s === '' || s === side;
    });
  }
  kept = kept
    .map((c, i) => ({ c, i }))
    .sort((a, b) => (stamp(a.c) < stamp(b.c) ? 1 : stamp(a.c) > stamp(b.c) ? -1 : a.i - b.i))
    .map((x) => x.c);
  const words = wordSet(current.description);
  const sharing = kept.find((c) => [...wordSet(c.description)].some((w) => words.has(w)));
  return sharing ?? kept[0];
}

const EIGHT_DIGITS = /^\d{8}$/;

export function priorOf(study: StudyGroup, studies: StudyGroup[]): StudyGroup | undefined {
  if (!EIGHT_DIGITS.test(study.date)) return undefined;
  const candidates = studies
    .filter((s) => s !== study && EIGHT_DIGITS.test(s.date) && samePatient(s, study))
    .map(candidateOf);
  return pickPriorStudy(candidateOf(study), candidates)?.study;
}

export function stackSeriesByThickness(study: StudyGroup, reference: SeriesGroup | undefined): SeriesGroup[] {
  const stacks = study.series.filter(isStack);
  if (!reference) return stacks;
  const same = stacks.filter((s) => s.thickness === reference.thickness);
  const other = stacks.filter((s) => s.thickness !== reference.thickness);
  return [...same, ...other];
}

const FLAG_LISTS: readonly (readonly string[])[] = [
  ['COR', 'CORONAL'],
  ['SAG', 'SAGITTAL'],
  ['MIP', 'MINIP', 'VR', '3D'],
  ['LUNG'],
  ['BONE'],
  SERIES_WORDS.venous,
  SERIES_WORDS.arterial,
  SERIES_WORDS.delayed,
  SERIES_WORDS.nonContrast,
  SERIES_WORDS.contrast,
];

const TECHNIQUE_WORD = /^(\d.*|[BH][RFVCL]?\d.*|S\d|AX|AXIAL|MM|THIN)$/;

interface Tokens {
  words: string;
  flags: boolean[];
  names: Set<string>;
}

function seriesTokens(series: SeriesGroup): Tokens {
  const words = normalizeWords(series.description);
  const flags = FLAG_LISTS.map((list) => matchesList(words, list));
  const names = new Set(
    words
      .trim()
      .split(' ')
      .filter((w) => w !== '' && !TECHNIQUE_WORD.test(w)),
  );
  return { words, flags, names };
}

function closest(list: SeriesGroup[], thickness: number): SeriesGroup | undefined {
  let best: SeriesGroup | undefined;
  let bestDiff = Infinity;
  for (const s of list) {
    const d = Math.abs(s.thickness - thickness);
    if (d < bestDiff) {
      best = s;
      bestDiff = d;
    }
  }
  return best;
}

export function matchingSeries(series: SeriesGroup, prior: StudyGroup, used: Set<string>): SeriesGroup | undefined {
  const candidates = prior.series.filter((s) => isStack(s) && s.modality === series.modality && !used.has(s.key));
  const mine = seriesTokens(series);
  if (mine.words.trim() !== '') {
    const same = candidates.filter((s) => normalizeWords(s.description) === mine.words);
    if (same.length) return closest(same, series.thickness);
  }
  const fitting = candidates.filter((s) => {
    const theirs = seriesTokens(s);
    if (!theirs.flags.every((f, i) => f === mine.flags[i])) return false;
    if (series.modality === 'CT' && mine.flags.some(Boolean)) return true;
    let shared = 0;
    for (const n of theirs.names) if (mine.names.has(n)) shared++;
    const union = theirs.names.size + mine.names.size - shared;
    return shared >= 1 && 2 * shared >= union;
  });
  return closest(fitting, series.thickness);
}

export function isCompareGrid(layout: GridShape): boolean {
  return layout.rows === 2 && layout.cols >= 3;
}

export function compareRow(study: StudyGroup, columns: number): SeriesGroup[] | undefined {
  const main = mainSeries(study);
  const first = firstStackSeries(study);
  if (!main || !first || isXrayStudy(study)) return undefined;
  const row = [first, ...stackSeriesByThickness(study, first).filter((s) => s !== first)].slice(0, columns);
  if (!row.some((s) => s.key === main.key)) row[row.length - 1] = main;
  return row;
}

function studyOf(series: SeriesGroup, studies: StudyGroup[]): StudyGroup | undefined {
  return studies.find((st) => st.series.some((s) => s.key === series.key));
}

export function compareLayout(
  layout: GridShape,
  studies: StudyGroup[],
  active: SeriesGroup | null | undefined,
  topRow?: Cell[] | null,
): CompareResult | undefined {
  if (!isCompareGrid(layout) || !active) return undefined;
  const own = studyOf(active, studies);
  if (!own) return undefined;
  let current = own;
  let prior = priorOf(own, studies);
  if (!prior) {
    const newer = studies.find((st) => st !== own && priorOf(st, studies) === own);
    if (!newer) return undefined;
    current = newer;
    prior = own;
  }
  let top: Cell[];
  if (topRow) {
    const set = topRow.filter((c): c is SeriesGroup => c != null);
    if (!set.length || !set.every((c) => current.series.some((s) => s.key === c.key))) return undefined;
    top = topRow.slice(0, layout.cols);
  } else {
    if (!mainSeries(current)) return undefined;
    const row = compareRow(current, layout.cols);
    if (!row) return undefined;
    top = row;
  }
  const used = new Set<string>();
  let matched = 0;
  const bottom: Cell[] = top.map((c) => {
    if (!c) return null;
    const m = matchingSeries(c, prior!, used);
    if (!m) return null;
    used.add(m.key);
    matched++;
    return m;
  });
  if (!matched) return undefined;
  const pad = (row: Cell[]) => [...row, ...Array<Cell>(Math.max(0, layout.cols - row.length)).fill(null)];
  const cells = [...pad(top), ...pad(bottom)];
  let at = cells.findIndex((c) => c?.key === active.key);
  if (at < 0) {
    const main = mainSeries(current);
    at = cells.findIndex((c) => c != null && c.key === main?.key);
  }
  return { cells, at: Math.max(0, at), prior };
}

export function partnerSeries(study: StudyGroup, studies: StudyGroup[], shownKeys: Iterable<string>): SeriesGroup[] {
  const main = mainSeries(study);
  if (!main) return [];
  if (isXrayStudy(study)) {
    const prior = priorOf(study, studies);
    const pm = prior ? mainSeries(prior) : undefined;
    return pm ? [pm] : [];
  }
  let list = stackSeriesByThickness(study, main);
  if (!list.length) list = study.series.slice();
  const shown = new Set(shownKeys);
  const rest = list.filter((s) => !shown.has(s.key));
  return rest.length ? rest : list;
}

export function fillCells(cells: Cell[], studies: StudyGroup[], active: SeriesGroup | null | undefined): Cell[] {
  const own = active ? studyOf(active, studies) : undefined;
  const a = own ? stackSeriesByThickness(own, active ?? undefined) : [];
  const b = studies.filter((st) => st !== own).map(mainSeries).filter((s): s is SeriesGroup => !!s);
  const c = studies.flatMap((st) => st.series);
  const order = cells.length >= 3 ? [...a, ...b, ...c] : [...b, ...a, ...c];
  const inCells = new Set(cells.filter((x): x is SeriesGroup => !!x).map((x) => x.key));
  const out = cells.slice();
  let next = 0;
  for (let i = 0; i < out.length; i++) {
    if (out[i]) continue;
    while (next < order.length && inCells.has(order[next].key)) next++;
    if (next >= order.length) break;
    out[i] = order[next];
    inCells.add(order[next].key);
  }
  return out;
}

// ---- the automatic prior switch ----------------------------------------------

const AUTO_PRIOR = 'clv.autoPrior';

export function readAutoPrior(): boolean {
  try {
    return localStorage.getItem(AUTO_PRIOR) !== '0';
  } catch {
    return true;
  }
}

export function writeAutoPrior(on: boolean): void {
  try {
    localStorage.setItem(AUTO_PRIOR, on ? '1' : '0');
  } catch {
    // A failed write only means the switch is not remembered.
  }
}
