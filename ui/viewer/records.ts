// The records the loader answers and the series model groups.

export const NO_NUMBER = Number.MAX_SAFE_INTEGER; // 2^53 − 1: sorts last

export interface InstanceRecord {
  sopUID: string;
  imageIds: string[];
  instanceNumber: number;
  studyUID: string;
  studyDate: string;
  studyTime: string;
  studyDescription: string;
  seriesUID: string;
  seriesNumber: number;
  seriesDescription: string;
  sliceThickness: number;
  modality: string;
  patientName: string;
  patientId: string;
  patientSex: string;
  patientAge: string;
  patientBirthDate: string;
}

export interface SrLine {
  depth: number;
  name: string;
  value: string;
}

export interface ReportRecord {
  kind: 'report';
  format: 'pdf' | 'sr' | 'video';
  pdf: Uint8Array;
  lines?: SrLine[];
  video?: { bytes: Uint8Array; type: string };
  title: string;
  sopUID: string;
  studyUID: string;
  date: string;
  time: string;
  studyDate: string;
  studyTime: string;
  studyDescription: string;
  patientName: string;
  patientId: string;
  patientSex: string;
  patientAge: string;
}

export function isReport(record: unknown): record is ReportRecord {
  return typeof record === 'object' && record !== null && (record as { kind?: unknown }).kind === 'report';
}

/** The name other subsystems use for the same test. */
export const isReportRecord = isReport;

export interface SeriesGroup {
  key: string;
  number: number;
  description: string;
  modality: string;
  thickness: number;
  imageIds: string[];
}

export interface StudyGroup {
  key: string;
  date: string;
  time: string;
  description: string;
  patientName: string;
  patientId: string;
  patientSex: string;
  patientAge: string;
  patientBirthDate: string;
  series: SeriesGroup[];
  reports: ReportRecord[];
}
