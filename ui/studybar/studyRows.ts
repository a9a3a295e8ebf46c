// The study bar's list: PACS rows merged with the studies opened here, newest
// first, and the modality filter and search over them. Pure, so the bar only
// draws what these answer.
import type { StudyRecord } from '../app/downloadQueue';
import type { StudyGroup } from '../viewer/records';
import { mainSeries } from '../viewer/series';

const BUDDHIST_ERA_OFFSET = 543;
/** The modality shown for a row without one. */
export const NO_MODALITY = '?';

export interface StudyRow {
  key: string;
  date: string;
  time: string;
  modality: string;
  description: string;
  accession: string;
  pacs?: StudyRecord;
  study?: StudyGroup;
}

function rowOfStudy(study: StudyGroup): StudyRow {
  return {
    key: study.key,
    date: study.date,
    time: study.time,
    modality: mainSeries(study)?.modality ?? '',
    description: study.description,
    accession: '',
    study,
  };
}

/** The sort key: date followed by six digits of time (non-digits removed, padded with "0"). */
function when(row: StudyRow): string {
  return (row.date ?? '') + (row.time ?? '').replace(/\D/g, '').slice(0, 6).padEnd(6, '0');
}

/** PACS rows first (each joined to its open study), then the open studies the list lacks; newest first, stable. */
export function studyRows(pacs: readonly StudyRecord[], opened: readonly StudyGroup[]): StudyRow[] {
  const byKey = new Map(opened.map((st) => [st.key, st]));
  const rows: StudyRow[] = [];
  const seen = new Set<string>();
  for (const p of pacs) {
    seen.add(p.studyUid);
    rows.push({
      key: p.studyUid,
      date: p.date,
      time: p.time,
      modality: p.modality,
      description: p.description,
      accession: p.accession,
      pacs: p,
      study: byKey.get(p.studyUid),
    });
  }
  for (const st of opened) if (!seen.has(st.key)) rows.push(rowOfStudy(st));
  // Array.prototype.sort is stable: equal keys keep the list's order.
  return rows
    .map((row) => ({ row, k: when(row) }))
    .sort((a, b) => (a.k < b.k ? 1 : a.k > b.k ? -1 : 0))
    .map((x) => x.row);
}

export const modalityOf = (row: StudyRow): string => row.modality || NO_MODALITY;

/** Rows per modality, largest count first, ties in first-seen order. */
export function modalityCounts(rows: readonly StudyRow[]): { modality: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const r of rows) counts.set(modalityOf(r), (counts.get(modalityOf(r)) ?? 0) + 1);
  return [...counts].map(([modality, count]) => ({ modality, count })).sort((a, b) => b.count - a.count);
}

/** DD/MM/YYYY of a YYYYMMDD date; the raw text when it has another shape. */
export function displayDate(date: string): string {
  return /^\d{8}$/.test(date) ? `${date.slice(6, 8)}/${date.slice(4, 6)}/${date.slice(0, 4)}` : date;
}

/** The text a search looks in: the date in every form a Thai reader types it, then modality, description, accession. */
export function searchText(row: StudyRow): string {
  const d = row.date ?? '';
  const parts: string[] = [];
  if (/^\d{8}$/.test(d)) {
    const y = d.slice(0, 4);
    const m = d.slice(4, 6);
    const day = d.slice(6, 8);
    const be = String(Number(y) + BUDDHIST_ERA_OFFSET);
    parts.push(`${day}/${m}/${y}`, d, y, be, `${m}/${y}`, `${m}/${be}`, `${day}/${m}/${be}`);
  } else if (d) {
    parts.push(d);
    const y = d.slice(0, 4);
    if (/^\d{4}$/.test(y)) parts.push(y, String(Number(y) + BUDDHIST_ERA_OFFSET));
  }
  parts.push(row.modality, row.description, row.accession);
  return parts.filter(Boolean).join(' ').toLowerCase();
}

/** The query's words: trimmed, lower-cased, split at white space. */
export function queryWords(query: string): string[] {
  return query.trim().toLowerCase().split(/\s+/).filter(Boolean);
}

/**
 * A typed date without leading zeros ("15/3/2568") matches the list's
 * zero-padded form: day and month groups of one digit get their zero.
 */
function padDateWord(word: string): string {
  if (!/^\d{1,2}(\/\d{1,2})?\/\d{4}$/.test(word) && !/^\d{1,2}\/\d{1,2}$/.test(word)) return word;
  return word
    .split('/')
    .map((g) => (g.length === 1 ? `0${g}` : g))
    .join('/');
}

export function rowMatches(row: StudyRow, words: readonly string[]): boolean {
  const text = searchText(row);
  return words.every((w) => text.includes(w) || text.includes(padDateWord(w)));
}

/** Rows that pass the modality filter (empty or stale selection = all) and the search. */
export function listedRows(rows: readonly StudyRow[], selected: ReadonlySet<string>, query: string): StudyRow[] {
  const present = new Set(rows.map(modalityOf));
  const active = [...selected].filter((m) => present.has(m));
  const words = queryWords(query);
  return rows.filter((r) => (active.length === 0 || active.includes(modalityOf(r))) && rowMatches(r, words));
}

/** "{listed} จาก {total} การตรวจ" while a search or filter is active, else "{total} การตรวจ". */
export function listHeader(listed: number, total: number, filtering: boolean): string {
  return filtering ? `${listed} จาก ${total} การตรวจ` : `${total} การตรวจ`;
}

/** The thumbnail's image: the middle one (index 0 for one or two images). */
export function middleIndex(n: number): number {
  return n <= 2 ? 0 : Math.floor((n - 1) / 2);
}

/** How long a thumbnail keeps a near-middle image after its series' list changed. */
export const THUMBNAIL_SWITCH_MS = 2000;

/**
 * The thumbnail's image after the series' list changed: the one shown stays
 * for now (`later` is the new middle) while it is still listed within n/4
 * places of the new middle; otherwise the new middle at once.
 */
export function thumbnailChoice(shown: string | null, imageIds: readonly string[]): { now: string | null; later: string | null } {
  const middle = imageIds[middleIndex(imageIds.length)] ?? null;
  if (!shown || shown === middle) return { now: middle, later: null };
  const at = imageIds.indexOf(shown);
  if (at >= 0 && Math.abs(at - middleIndex(imageIds.length)) <= imageIds.length / 4) return { now: shown, later: middle };
  return { now: middle, later: null };
}
