// The export actions of the active cell: pictures, the clipboard, the movie,
// the DICOM files as loaded and a C-STORE of the series. Every outcome is a
// status text; failures are counted and told, a cancelled movie says nothing.
import type { StackViewport } from '@cornerstonejs/core';
import { failureText, invokeWithBody } from '../chrome/bridge';
import { confirmAction } from '../chrome/dialogs';
import { getPrefs } from '../chrome/prefs';
import { countUsage } from '../app/viewerHooks';
import { copyImageToClipboard, saveDicomFilesToFolder, saveFileAs } from '../app/saveFiles';
import { fileBytesForExport, hasFileBytes } from '../viewer/loader';
import type { SeriesGroup } from '../viewer/records';
import { captureRgba, exportPicture, type PictureFormat } from './capture';
import { dicomFileName, exportBaseName, seriesNumberOf } from './fileNames';
import { exportSeriesMovie, MovieCancelled } from './movie';

export type ExportAction = 'copy' | 'png' | 'png-measurements' | 'jpeg' | 'bmp' | 'mp4' | 'dicom' | 'dicom-series' | 'send-series';

export interface ExportContext {
  viewport: StackViewport;
  series: SeriesGroup;
  studyDate: string;
  /** Frames per second of the movie (cine rate or the series' default). */
  movieFps: number;
  /** Stops the window's cine before the movie steps the stack. */
  stopCine?(): void;
  /** Clears the cancel flag before a movie starts. */
  clearMovieCancel?(): void;
  /** Movie progress: frames done of total, or null when over. */
  movieProgress(p: { done: number; total: number } | null): void;
  movieCancelled(): boolean;
  status(text: string | null): void;
}

const PICTURES: Record<string, { measurements: boolean; format: PictureFormat; ext: string; word: string }> = {
  png: { measurements: false, format: 'png', ext: 'png', word: 'PNG' },
  'png-measurements': { measurements: true, format: 'png', ext: 'png', word: 'PNG' },
  jpeg: { measurements: true, format: 'jpeg', ext: 'jpg', word: 'JPEG' },
  bmp: { measurements: true, format: 'bmp', ext: 'bmp', word: 'BMP' },
};

const USAGE: Record<ExportAction, string> = {
  png: 'use.export-picture',
  'png-measurements': 'use.export-picture',
  jpeg: 'use.export-picture',
  bmp: 'use.export-picture',
  mp4: 'use.export-mp4',
  copy: 'use.export-copy',
  dicom: 'use.export-dicom',
  'dicom-series': 'use.export-dicom',
  'send-series': 'use.send',
};

const NAMES_NOTE = '(มีชื่อ/HN ผู้ป่วยในไฟล์)';
const isMac = typeof navigator !== 'undefined' && /mac/i.test(navigator.platform);

/** Image ids reduced to their files (frames of one file count once), in order. */
export function fileKeys(imageIds: string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const id of imageIds) {
    const k = id.split('?')[0];
    if (!seen.has(k)) {
      seen.add(k);
      out.push(k);
    }
  }
  return out;
}

async function sendSeries(c: ExportContext, files: string[]): Promise<string | null> {
  const { node, ownAet } = getPrefs().pacs;
  if (!node.aet || !node.host) return 'ตั้ง DICOM PACS ก่อน: Settings › PACS';
  if (!files.every(hasFileBytes)) return 'series นี้ยังโหลดจาก PACS ไม่ครบ รอให้โหลดเสร็จก่อนส่ง';
  const what = c.series.description || `Series ${seriesNumberOf(c.series.number)}`;
  if (!(await confirmAction(`ส่ง "${what}" (${files.length} ภาพ) ไปที่ ${node.aet} (${node.host}:${node.port})?`, 'ส่ง'))) return null;
  const header = JSON.stringify({ ...node, ownAet });
  let failed = 0;
  let first = '';
  for (let i = 0; i < files.length; i++) {
    c.status(`กำลังส่งไป ${node.aet}: ${i + 1}/${files.length}`);
    try {
      const bytes = fileBytesForExport(files[i]);
      if (!bytes) throw new Error('ภาพนี้ยังโหลดจาก PACS ไม่เสร็จ');
      await invokeWithBody('dimse_send', bytes, { node: header });
    } catch (e) {
      failed++;
      first ||= failureText(e);
    }
  }
  return failed ? `ส่งไม่สำเร็จ ${failed} จาก ${files.length} ภาพ: ${first}` : `ส่ง ${files.length} ภาพไปที่ ${node.aet} แล้ว`;
}

/** Runs one export action; the answer is the status text to show, or null for none. */
export async function runExport(action: ExportAction, c: ExportContext): Promise<string | null> {
  const { viewport, series } = c;
  if (!viewport.getCurrentImageId?.()) return null;
  countUsage(USAGE[action]);
  const base = exportBaseName(series.modality, series.number);
  const index = viewport.getCurrentImageIdIndex();
  try {
    const pic = PICTURES[action];
    if (pic) {
      const blob = await exportPicture(viewport, pic.measurements, pic.format);
      const saved = await saveFileAs(`${base}-image${index + 1}.${pic.ext}`, blob, { name: `${pic.word} image`, extensions: [pic.ext] });
      return saved ? 'บันทึกภาพแล้ว' : null;
    }
    if (action === 'copy') {
      await copyImageToClipboard(await captureRgba(viewport, true));
      return `คัดลอกภาพแล้ว · วางในโปรแกรมอื่นได้เลย (${isMac ? '⌘V' : 'Ctrl+V'})`;
    }
    if (action === 'mp4') {
      c.stopCine?.();
      c.clearMovieCancel?.();
      c.movieProgress({ done: 0, total: viewport.getImageIds().length });
      try {
        const blob = await exportSeriesMovie(viewport, c.movieFps, (done, total) => c.movieProgress({ done, total }), c.movieCancelled);
        c.movieProgress(null);
        const saved = await saveFileAs(`${base}.mp4`, blob, { name: 'MP4 video', extensions: ['mp4'] });
        return saved ? `บันทึกวิดีโอแล้ว (${c.movieFps} fps)` : null;
      } catch (e) {
        c.movieProgress(null);
        if (e instanceof MovieCancelled) return null;
        throw e;
      }
    }
    const ids = action === 'dicom' ? [viewport.getCurrentImageId()] : viewport.getImageIds();
    const all = fileKeys(ids);
    if (action === 'send-series') return await sendSeries(c, all);
    const files = all.filter(hasFileBytes);
    if (!files.length) return 'ภาพนี้ยังโหลดจาก PACS ไม่เสร็จ';
    const nameOf = (k: number) => dicomFileName(series.modality, c.studyDate, series.number, series.key, k);
    if (action === 'dicom') {
      const bytes = fileBytesForExport(files[0]);
      if (!bytes) return 'ภาพนี้ยังโหลดจาก PACS ไม่เสร็จ';
      const saved = await saveFileAs(nameOf(index + 1), new Blob([bytes], { type: 'application/dicom' }), { name: 'DICOM', extensions: ['dcm'] });
      return saved ? `บันทึกไฟล์ DICOM แล้ว ${NAMES_NOTE}` : null;
    }
    const count = await saveDicomFilesToFolder(
      files.map((f, i) => ({
        name: nameOf(all.indexOf(f) + 1 || i + 1),
        data: () => {
          const b = fileBytesForExport(f);
          if (!b) throw new Error('ภาพนี้ยังโหลดจาก PACS ไม่เสร็จ');
          return b;
        },
      })),
    );
    if (count === undefined) return null;
    const skipped = all.length - files.length;
    return `บันทึก ${count} ไฟล์ DICOM แล้ว ${NAMES_NOTE}${skipped ? ` · ${skipped} ภาพยังโหลดจาก PACS ไม่เสร็จ` : ''}`;
  } catch (e) {
    countUsage('fail.export');
    return `บันทึกไม่ได้: ${e instanceof Error ? e.message : failureText(e)}`;
  }
}

