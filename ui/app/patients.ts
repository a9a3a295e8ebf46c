// One patient per window: the sorting of a load's registered files, the
// grouping of loaded studies into patients, and the question asked when a load
// brings only another patient.
import type { InstanceRecord, ReportRecord, StudyGroup } from '../viewer/records';
import { isReport } from '../viewer/records';
import { groupPatients, sameHn, samePersonByName } from '../viewer/series';
import { formatDate } from '../viewer/text';

export type Registered = InstanceRecord | ReportRecord | 'duplicate' | null;

export interface Sorted {
  instances: InstanceRecord[];
  reports: ReportRecord[];
  duplicates: number;
  notImages: number;
  newStudies: Set<string>;
}

/** Sorts what registration answered for one load. */
export function sortRegistered(results: Registered[], loaded: (sop: string) => boolean): Sorted {
  const out: Sorted = { instances: [], reports: [], duplicates: 0, notImages: 0, newStudies: new Set() };
  for (const r of results) {
    if (r === null) out.notImages++;
    else if (r === 'duplicate' || loaded(r.sopUID)) out.duplicates++;
    else if (isReport(r)) {
      out.reports.push(r);
      out.newStudies.add(r.studyUID);
    } else {
      out.instances.push(r);
      out.newStudies.add(r.studyUID);
    }
  }
  return out;
}

export interface PatientContext {
  /** Study key → HN it was opened with from the PACS. */
  hns: ReadonlyMap<string, string>;
  /** Study key → together-group id. */
  together: ReadonlyMap<string, string>;
}

export function patientGroups(studies: StudyGroup[], ctx: PatientContext): StudyGroup[][] {
  return groupPatients(studies, (a, b) => {
    const ha = ctx.hns.get(a.key);
    const hb = ctx.hns.get(b.key);
    if (ha !== undefined && ha === hb) return true;
    const ta = ctx.together.get(a.key);
    return ta !== undefined && ta === ctx.together.get(b.key);
  });
}

export interface Conflict {
  mine: StudyGroup[];
  theirs: StudyGroup[][];
}

/** A load conflicts when it brings new studies only to groups other than the current patient's. */
export function findConflict(groups: StudyGroup[][], current: StudyGroup[], newStudies: Set<string>): Conflict | null {
  if (!current.length) return null;
  const mine = groups.find((g) => g.some((s) => current.some((c) => c.key === s.key)));
  const withNew = groups.filter((g) => g.some((s) => newStudies.has(s.key)));
  if (!withNew.length || (mine && withNew.includes(mine))) return null;
  return { mine: mine ?? current, theirs: withNew };
}

const EIGHT = /^\d{8}$/;

export function patientLine(s: StudyGroup, hideNames: boolean): string {
  if (hideNames) return 'ซ่อนชื่อ · HN •••••';
  const parts = [s.patientName || '(ไม่มีชื่อ)', `HN ${s.patientId || '–'}`];
  if (EIGHT.test(s.patientBirthDate)) parts.push(`เกิด ${formatDate(s.patientBirthDate)}`);
  return parts.join(' · ');
}

export function patientQuestion(conflict: Conflict, hideNames: boolean): string {
  const a = conflict.mine[0];
  const b = conflict.theirs[0][0];
  let head: string;
  if (samePersonByName(a, b)) head = 'ไฟล์ที่เปิดมี HN ไม่ตรงกัน แต่ชื่อและวันเกิดตรงกัน';
  else if (a.patientId && sameHn(a.patientId, b.patientId)) head = 'ไฟล์ที่เปิดมี HN ตรงกัน แต่วันเกิดไม่ตรงกัน';
  else head = 'ไฟล์ที่เปิดเป็นของคนไข้อีกคน (HN หรือชื่อไม่ตรงกัน)';
  const more = conflict.theirs.length > 1 ? ` และอีก ${conflict.theirs.length - 1} คน` : '';
  const lines = [head, '', `เปิดอยู่: ${patientLine(a, hideNames)}`, `เปิดใหม่: ${patientLine(b, hideNames)}${more}`];
  if (EIGHT.test(a.patientBirthDate) && EIGHT.test(b.patientBirthDate) && a.patientBirthDate !== b.patientBirthDate) {
    lines.push('⚠ วันเกิดไม่ตรงกัน');
  }
  lines.push('', 'ถ้าแน่ใจว่าเป็นคนเดียวกัน เช่น CD จาก รพ. อื่น เลือก “เปิดเทียบกัน” (ยังมีป้ายแดงเตือน)');
  return lines.join('\n');
}

export const PATIENT_CHOICES = [
  { value: 'together', label: 'เปิดเทียบกัน' },
  { value: 'close', label: 'ปิดคนเดิม' },
];

/** The distinct patient IDs of the studies, without leading zeros, sorted, joined by ",". */
export function patientIdText(studies: StudyGroup[]): string {
  const ids = new Set<string>();
  for (const s of studies) {
    const t = s.patientId.trim();
    if (!t) continue;
    const z = t.replace(/^0+/, '');
    ids.add(z === '' ? '0' : z);
  }
  return [...ids].sort().join(',');
}

/** Where the window offers its other patients: the study bar's chooser. */
export const PATIENT_PICKER_HINT = ': เลือกได้ที่มุมซ้ายบนของแถบ';

/** An empty folder, told apart from one whose files are not DICOM ("ข้าม {} ไฟล์ที่ไม่ใช่ภาพ"). */
export const EMPTY_FOLDER = 'โฟลเดอร์ว่าง ไม่มีไฟล์ให้เปิด: ลองเลือกโฟลเดอร์อื่น';

export interface LoadSummary {
  unloadedPrevious: boolean;
  otherPatients: number;
  truncated: boolean;
  nothingNew: boolean;
  /** The folders opened hold no file at all. */
  nothingThere?: boolean;
  duplicates: number;
  notImages: number;
  failed: number;
  problems: string[];
  restored: number;
  received: boolean;
}

export function loadStatus(s: LoadSummary): string {
  const parts: string[] = [];
  if (s.unloadedPrevious) parts.push('ปิดภาพของคนไข้คนก่อนแล้ว');
  if (s.otherPatients > 0 && !s.received) parts.push(`มีคนไข้อีก ${s.otherPatients} คน (เปิดทีละคน)${PATIENT_PICKER_HINT}`);
  if (s.truncated) parts.push('โฟลเดอร์ใหญ่เกินไป ค้นหาไม่ครบ: ลองเลือกโฟลเดอร์ที่เจาะจงกว่านี้');
  if (s.nothingNew) parts.push(s.nothingThere ? EMPTY_FOLDER : 'ไม่พบภาพ DICOM ใหม่');
  if (s.duplicates) parts.push(`ข้าม ${s.duplicates} ภาพที่เปิดอยู่แล้ว`);
  if (s.notImages) parts.push(`ข้าม ${s.notImages} ไฟล์ที่ไม่ใช่ภาพ`);
  if (s.failed) parts.push(`อ่านไม่ได้ ${s.failed} ไฟล์`);
  parts.push(...s.problems);
  if (s.restored) parts.push(`มีเส้นวัดที่บันทึกไว้ ${s.restored} เส้น`);
  return parts.join(' · ');
}
