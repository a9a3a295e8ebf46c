// The study bar's texts: the patient lines, the chooser's entries, the row
// tooltips and marks, the collapsed line. Pure, so the components only place them.
import type { StudyRecord } from '../app/downloadQueue';
import type { SeriesGroup, StudyGroup } from '../viewer/records';
import { mainSeries, sameHn, samePatient } from '../viewer/series';
import { formatTime } from '../viewer/text';
import { displayDate, type StudyRow } from './studyRows';

export const CLICK_HINT = 'คลิก = เปิดในช่องที่เลือก · ลาก = วางในช่องไหนก็ได้';

/** A DICOM person name as read: its components separated by spaces. */
export function personName(name: string): string {
  return name.replace(/\^+/g, ' ').trim();
}

export interface ShownPatient {
  name: string;
  id: string;
  sex: string;
  age: string;
}

/** The patient the bar shows: the active study's (else the first); with none open, the PACS list's. */
export function shownPatient(studies: readonly StudyGroup[], activeKey: string | null, pacs: { hn: string; studies: StudyRecord[] } | null): ShownPatient | null {
  const st = studies.find((x) => x.key === activeKey) ?? studies[0];
  if (st) return { name: personName(st.patientName), id: st.patientId, sex: st.patientSex, age: st.patientAge };
  if (!pacs) return null;
  const p = pacs.studies.find((x) => x.patientName) ?? pacs.studies[0];
  return { name: personName(p?.patientName ?? ''), id: pacs.hn, sex: p?.patientSex ?? '', age: p?.patientAge ?? '' };
}

export function patientNameLine(p: ShownPatient | null, hideNames: boolean): string {
  if (hideNames) return 'ซ่อนชื่อ';
  if (p?.name) return p.name;
  return p?.id ? `HN ${p.id}` : '(ไม่มีชื่อ)';
}

export function patientIdLine(p: ShownPatient | null, hideNames: boolean): string {
  const id = hideNames ? '•••••' : p?.id || '–';
  return `HN ${id}${p?.sex ? ` · ${p.sex}` : ''}${p?.age ? ` · ${p.age}` : ''}`;
}

/** One entry of the patient chooser for another patient of the window (i from 1). */
export function chooserEntry(patient: readonly StudyGroup[], i: number, hideNames: boolean): string {
  const n = patient.length;
  if (hideNames) return `คนไข้อีกคน ${i} · ${n} การตรวจ`;
  // Patients opened together are one entry, found by any of their names.
  const people: StudyGroup[] = [];
  for (const st of patient) if (!people.some((p) => samePatient(p, st))) people.push(st);
  const who = people.map((st) => `${personName(st.patientName) || '(ไม่มีชื่อ)'} · HN ${st.patientId || '–'}`);
  return `${who.join(' / ')} · ${n} การตรวจ`;
}

/** The row's tooltip: when and what, the accession, and what a click and a drag do. */
export function rowTooltip(row: StudyRow): string {
  const first = [displayDate(row.date), formatTime(row.time), row.modality, row.description].filter(Boolean).join(' · ');
  return [first, row.accession ? `Accession ${row.accession}` : '', CLICK_HINT].filter(Boolean).join('\n');
}

/** The floating label of a dragged row. */
export function rowDragLabel(row: StudyRow): string {
  return `${displayDate(row.date)} · ${[row.modality, row.description].filter(Boolean).join(' ')}`;
}

export function seriesLabel(s: SeriesGroup): string {
  return s.description || `Series ${s.number}`;
}

/**
 * The red mark of a row of another patient, or null. Only while a study is
 * shown: an open study that is not the active study's patient; a PACS-only
 * row when no study of the window has the list's hospital number.
 */
export function otherPatientMark(
  row: StudyRow,
  studies: readonly StudyGroup[],
  active: StudyGroup | null,
  pacsHn: string | null,
  hideNames: boolean,
): string | null {
  if (!active) return null;
  let other: boolean;
  if (row.study) other = !samePatient(row.study, active);
  else other = pacsHn !== null && !studies.some((st) => sameHn(st.patientId, pacsHn));
  if (!other) return null;
  if (hideNames) return '⚠ คนละคนไข้';
  const name = personName(row.study?.patientName ?? row.pacs?.patientName ?? '');
  if (name) return `⚠ ${name}`;
  return `⚠ HN ${row.study?.patientId || pacsHn || ''}`;
}

/** The collapsed bar's line: the active study. */
export function collapsedLine(study: StudyGroup | null): string {
  if (!study) return '';
  return [displayDate(study.date), mainSeries(study)?.modality ?? '', study.description].filter(Boolean).join(' · ');
}

/** The note above the rows while a PACS list exists, or null. */
export function pacsNote(
  pacs: { hn: string; loading: boolean; studies: StudyRecord[]; error?: string } | null,
  studies: readonly StudyGroup[],
  hideNames: boolean,
): { text: string; error: boolean } | null {
  if (!pacs) return null;
  const text = pacs.loading ? 'กำลังค้นหา…' : pacs.error || (pacs.studies.length ? '' : 'ไม่พบการตรวจของ HN นี้');
  if (!text) return null;
  const foreign = studies.length > 0 && !studies.some((st) => sameHn(st.patientId, pacs.hn)) && !hideNames;
  return { text: foreign ? `HN ${pacs.hn}: ${text}` : text, error: !pacs.loading && !!pacs.error };
}
