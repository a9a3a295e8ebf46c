// The page's side of PACS access: the source choice (the hospital's HTTP
// gateway or a DICOM node, from the preferences), the study search, and the
// window's download queue behind the `pacs` image-loader scheme.
import { registerImageLoader, type Types } from '@cornerstonejs/core';
import { inDesktopShell, invokeCommand } from '../chrome/bridge';
import { getPrefs } from '../chrome/prefs';
import { forgetImages, loadRegisteredImage, registerImageBytes } from '../viewer/loader';
import type { InstanceRecord, ReportRecord } from '../viewer/records';
import { readReportObject } from '../viewer/reports';
import {
  CANCELLED_TEXT,
  DownloadCancelled,
  PRIORITY,
  PacsDownloadQueue,
  type NodeArg,
  type PacsImageRequest,
  type SeriesList,
  type StudyRecord,
} from './downloadQueue';
import { setPacsProgress } from './pacsProgress';

export type { NodeArg, PacsImageRequest, SeriesList, StudyRecord };
export { DownloadCancelled };

const ONLY_IN_APP = 'PACS ใช้ได้ในแอปเท่านั้น';
export const CANCELLED = CANCELLED_TEXT;

function nodeOf(): NodeArg | null {
  const p = getPrefs().pacs;
  return p.node.aet && p.node.host ? { ...p.node, ownAet: p.ownAet } : null;
}

/** The node to ask when the DICOM source is chosen and the node is set; else none (the gateway). */
export function pacs_node(): NodeArg | null {
  return getPrefs().pacs.source === 'dicom' ? nodeOf() : null;
}

/** The node whenever one is set, whatever the source (sending a series uses it). */
export function configured_node(): NodeArg | null {
  return nodeOf();
}

export async function search_studies(hn: string): Promise<StudyRecord[]> {
  if (!inDesktopShell) throw ONLY_IN_APP;
  const node = pacs_node();
  const r = node
    ? await invokeCommand<StudyRecord[]>('dimse_studies', { node, hn })
    : await invokeCommand<StudyRecord[]>('pacs_studies', { gateway: getPrefs().pacs.gateway, hn });
  return Array.isArray(r) ? r : [];
}

async function seriesListFrom(studyUid: string, node: NodeArg | null): Promise<SeriesList> {
  if (!inDesktopShell) throw ONLY_IN_APP;
  const r = node
    ? await invokeCommand<SeriesList>('dimse_series', { node, studyUid })
    : await invokeCommand<SeriesList>('pacs_series', { gateway: getPrefs().pacs.gateway, studyUid });
  return { date: r?.date ?? '', series: Array.isArray(r?.series) ? r.series : [] };
}

export function load_series_list(studyUid: string): Promise<SeriesList> {
  return seriesListFrom(studyUid, pacs_node());
}

/** The file's bytes; the node was fixed when the study opened, the gateway address is read now. */
export async function fetch_pacs_image(request: PacsImageRequest): Promise<ArrayBuffer> {
  if (!inDesktopShell) throw ONLY_IN_APP;
  const { studyUid, seriesUid, sopUid, date, node } = request;
  return node
    ? invokeCommand<ArrayBuffer>('dimse_image', { node, studyUid, seriesUid, sopUid })
    : invokeCommand<ArrayBuffer>('pacs_image', { gateway: getPrefs().pacs.gateway, studyUid, seriesUid, sopUid, date });
}

/** The window's one queue. */
export const pacsQueue = new PacsDownloadQueue({
  node: pacs_node,
  loadSeriesList: seriesListFrom,
  fetchImage: fetch_pacs_image,
  registerImageBytes,
  readReportObject: (bytes) => readReportObject(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes)),
});

export const open_pacs_study = (study: StudyRecord, keep: (sop: string) => boolean) => pacsQueue.open_pacs_study(study, keep);
export const request_download = pacsQueue.request_download.bind(pacsQueue);
export const mark_viewed = pacsQueue.mark_viewed.bind(pacsQueue);
export const set_shown_images = pacsQueue.set_shown_images.bind(pacsQueue);
export const download_all = pacsQueue.download_all.bind(pacsQueue);
export const download_in_background = pacsQueue.download_in_background.bind(pacsQueue);
export const on_download_progress = pacsQueue.on_download_progress.bind(pacsQueue);
export const reorder_by_instance_number = pacsQueue.reorder_by_instance_number.bind(pacsQueue);
export const cancel_downloads = pacsQueue.cancel_downloads.bind(pacsQueue);
export const reset_downloads = pacsQueue.reset_downloads.bind(pacsQueue);

/** The image loader of the `pacs` scheme: the image is downloaded at the loader's priority, then loaded as registered. */
export function loadPacsImage(imageId: string, options: Record<string, unknown> = {}): Types.IImageLoadObject {
  const type = options.requestType;
  const priority = type === 'interaction' ? PRIORITY.view : type === 'thumbnail' ? PRIORITY.thumbnail : PRIORITY.background;
  const promise = pacsQueue.request_download(imageId, priority).then(() => loadRegisteredImage(imageId, options).promise);
  return { promise } as Types.IImageLoadObject;
}

let installed = false;

/** Registers the `pacs` loader and silences the cancellation of downloads nobody waits for any more. */
export function installPacsLoader(): void {
  if (installed) return;
  installed = true;
  registerImageLoader('pacs', loadPacsImage as never);
  on_download_progress(setPacsProgress);
  if (typeof window !== 'undefined') {
    window.addEventListener('unhandledrejection', (e) => {
      if (e.reason instanceof DownloadCancelled) e.preventDefault();
    });
  }
}

// ---- the main component's calls ---------------------------------------------------

export const searchPacsStudies = search_studies;

/** Close All: every download ends with the cancellation; ids keep counting on. */
export function cancelAllPacsDownloads(): void {
  reset_downloads();
}

export interface FetchedStudy {
  instances: InstanceRecord[];
  reports: ReportRecord[];
  failedSeries: number;
}

/**
 * Opens a study: its first images now, the rest when shown or, once the
 * study is shown, in the background. Once `wanted` says no (the opening was closed), its downloads
 * are cancelled, what was registered is forgotten, and it fails with the
 * cancellation.
 */
export async function fetchPacsStudy(
  study: StudyRecord,
  keep: (sop: string) => boolean,
  wanted: () => boolean = () => true,
): Promise<FetchedStudy> {
  if (!inDesktopShell) throw ONLY_IN_APP;
  const got = await open_pacs_study(study, keep);
  const ids = got.instances.flatMap((r) => r.imageIds).filter((id) => id.startsWith('pacs:'));
  if (!wanted()) {
    cancel_downloads(ids);
    forgetImages(ids);
    throw new DownloadCancelled();
  }
  return got;
}
