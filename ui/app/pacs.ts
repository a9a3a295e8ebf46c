// The page's side of PACS access, in its plain form: the source choice (the
// hospital's HTTP gateway or a DICOM node), the study search, and opening a
// study by downloading its images, at most six at a time, under pacs: ids.
import { inDesktopShell, invokeCommand } from '../chrome/bridge';
import { getPrefs } from '../chrome/prefs';
import { forgetImages, registerImageBytes } from '../viewer/loader';
import type { InstanceRecord, ReportRecord } from '../viewer/records';
import { readReportObject } from '../viewer/reports';

export interface StudyRecord {
  studyUid: string;
  date: string;
  time: string;
  modality: string;
  description: string;
  accession: string;
  patientName: string;
  patientSex: string;
  patientAge: string;
}

export interface SeriesList {
  date: string;
  series: { seriesUid: string; sops: string[] }[];
}

export interface NodeArg {
  aet: string;
  host: string;
  port: number;
  retrieve: string;
  ownAet: string;
}

const ONLY_IN_APP = 'PACS ใช้ได้ในแอปเท่านั้น';
export const CANCELLED = 'ยกเลิกแล้ว';

export function pacsNode(): NodeArg | null {
  const p = getPrefs().pacs;
  if (p.source !== 'dicom' || !p.node.aet || !p.node.host) return null;
  return { ...p.node, ownAet: p.ownAet };
}

export async function searchPacsStudies(hn: string): Promise<StudyRecord[]> {
  if (!inDesktopShell) throw ONLY_IN_APP;
  const node = pacsNode();
  const r = node
    ? await invokeCommand<StudyRecord[]>('dimse_studies', { node, hn })
    : await invokeCommand<StudyRecord[]>('pacs_studies', { gateway: getPrefs().pacs.gateway, hn });
  return Array.isArray(r) ? r : [];
}

async function seriesList(studyUid: string, node: NodeArg | null): Promise<SeriesList> {
  const r = node
    ? await invokeCommand<SeriesList>('dimse_series', { node, studyUid })
    : await invokeCommand<SeriesList>('pacs_series', { gateway: getPrefs().pacs.gateway, studyUid });
  return { date: r?.date ?? '', series: Array.isArray(r?.series) ? r.series : [] };
}

let counter = 0;
let generation = 0;

/** Close All: downloads still running end with the cancel error. */
export function cancelAllPacsDownloads(): void {
  generation++;
}

export interface FetchedStudy {
  instances: InstanceRecord[];
  reports: ReportRecord[];
  failedSeries: number;
  failedImages: number;
}

/**
 * Fetches a study's images. `wanted` is asked before each image: once it says
 * no (the opening was closed) or Close All cancelled the downloads, the
 * remaining images are skipped, what was registered is forgotten, and the
 * fetch fails with the cancel text.
 */
export async function fetchPacsStudy(
  study: StudyRecord,
  keep: (sop: string) => boolean,
  wanted: () => boolean = () => true,
): Promise<FetchedStudy> {
  if (!inDesktopShell) throw ONLY_IN_APP;
  const gen = generation;
  const live = () => gen === generation && wanted();
  const node = pacsNode();
  const list = await seriesList(study.studyUid, node);
  if (!live()) throw CANCELLED;
  const date = study.date || list.date;
  const jobs: { series: number; sop: string; seriesUid: string }[] = [];
  list.series.forEach((s, i) => {
    for (const sop of Array.isArray(s.sops) ? s.sops : []) if (keep(sop)) jobs.push({ series: i, sop, seriesUid: s.seriesUid });
  });
  const out: FetchedStudy = { instances: [], reports: [], failedSeries: 0, failedImages: 0 };
  const okSeries = new Set<number>();
  let cursor = 0;
  const worker = async () => {
    while (cursor < jobs.length) {
      const job = jobs[cursor++];
      if (!live()) return;
      try {
        const bytes = node
          ? await invokeCommand<ArrayBuffer>('dimse_image', { node, studyUid: study.studyUid, seriesUid: job.seriesUid, sopUid: job.sop })
          : await invokeCommand<ArrayBuffer>('pacs_image', {
              gateway: getPrefs().pacs.gateway,
              studyUid: study.studyUid,
              seriesUid: job.seriesUid,
              sopUid: job.sop,
              date,
            });
        const record = await registerImageBytes(`pacs:${counter++}`, bytes);
        if (record && !live()) forgetImages(record.imageIds);
        else if (record) out.instances.push(record);
        else {
          const report = readReportObject(bytes);
          if (!report) throw 'PACS ส่งไฟล์ที่เปิดไม่ได้มา (ไม่ใช่ภาพหรือ PDF)';
          out.reports.push(report);
        }
        okSeries.add(job.series);
      } catch {
        out.failedImages++;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(6, jobs.length) }, worker));
  if (!live()) {
    for (const r of out.instances) forgetImages(r.imageIds);
    throw CANCELLED;
  }
  const withImages = new Set(jobs.map((j) => j.series));
  out.failedSeries = [...withImages].filter((s) => !okSeries.has(s)).length;
  if (!out.instances.length && !out.reports.length && jobs.length) {
    throw list.series.length ? 'ดาวน์โหลดภาพไม่สำเร็จ' : 'PACS ไม่มีภาพในการตรวจนี้';
  }
  if (!list.series.length) throw 'PACS ไม่มีภาพในการตรวจนี้';
  return out;
}
