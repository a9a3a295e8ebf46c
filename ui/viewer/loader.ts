// The in-memory image loader: every file arrives as bytes, gets an image id of
// the page's own scheme and is parsed into cornerstone3D's naturalized metadata.
import { cache, metaData, type Types } from '@cornerstonejs/core';
import { Enums as MetadataEnums, utilities as metadataUtilities } from '@cornerstonejs/metadata';
import { wadouri } from '@cornerstonejs/dicom-image-loader';
import {
  DECODABLE_SYNTAXES,
  byteOrderedPixels,
  nativeLittleEndianSyntax,
  isPart10,
  keepFileBytes,
  maskHighBits,
  readHeaderInfo,
  rebuildKeptFile,
  type HeaderInfo,
  type KeptFile,
} from './header';
import { initImaging } from './engine';
import { inflateDeflatedFile, isDeflated } from './deflated';
import { unshowableReason } from './frames';
import { renewDecodeWorkersWhenIdle } from './decodeWorkers';
import { frameOfFileBytes } from './fileFrames';
import { redecodeCodeExtensionTexts } from './natural-text';
import { callHook } from './hooks';
import { forgetAllFileWindows, forgetFileWindow, holdFileWindow } from './frameWindow';
import {
  applyOverlayPlanes,
  clearOverlays,
  forgetOverlayPlanes,
  hasOverlayPlanes,
  imagesWithOverlayState,
  setOverlayPlanes,
  setOverlaysShownIn,
  writeOverlay,
  overlaysShown,
  type OverlayImage,
} from './overlays';
import { NO_NUMBER, type InstanceRecord, type ReportRecord } from './records';
import { recognizeReport, videoTypeOf } from './reports';
import { baseId, clearImageCharsets, firstNumber, forgetImageCharset, setImageCharset, textFormatter } from './text';

const NATURALIZED = MetadataEnums.MetadataModules.NATURALIZED;

let counter = 0;
const kept = new Map<string, KeptFile>();
/**
 * Files whose frames may be shown from the kept bytes themselves: the kept
 * file is guarded by its sum, or is a copy of its own apart from the frames.
 */
const framesOnKeptBytes = new Set<string>();

export interface LoadedFile {
  data: ArrayBuffer;
}

/** Answers true (and remembers the UID) when no image or report with this SOP Instance UID is open or in the batch. */
export type IsNew = (sopUID: string) => boolean;

function toBytes(data: ArrayBuffer | Uint8Array): Uint8Array {
  return data instanceof Uint8Array ? data : new Uint8Array(data);
}

/** A loading loop runs at most this long before the page gets a turn for input, timers and paint. */
const YIELD_EVERY_MS = 30;
let lastYield = 0;

/** A timer task: input, timers and paint all get their turn (the desktop web view has no scheduler.yield). */
function macrotask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** Gives the page a turn when registration has held the thread for a while. */
async function yieldToPage(): Promise<void> {
  const now = performance.now();
  if (now - lastYield < YIELD_EVERY_MS) return;
  await macrotask();
  lastYield = performance.now();
}

/** Refusal of a Part 10 file whose data set cannot be read whole: counted as unreadable, not as "not an image". */
export const DAMAGED_FILE = 'ไฟล์ DICOM ไม่ครบหรือเสียหาย';

/** The data set stops before its end, or before the end of the pixel data it declares. */
function endsEarly(bytes: Uint8Array, header: HeaderInfo | null): boolean {
  if (!header) return true;
  const px = header.pixelData;
  return !!px && !px.encapsulated && px.length > 0 && px.dataOffset + px.length > bytes.byteLength;
}

/**
 * Registers one file. The SOP Instance UID is offered to `isNew` only once the
 * file has registered, so a damaged first copy never blocks a good later one;
 * `seen` (a test that remembers nothing) lets a known duplicate skip the parse.
 */
export async function registerDicomFile(
  file: LoadedFile,
  isNew: IsNew,
  seen?: (sopUID: string) => boolean,
): Promise<InstanceRecord | ReportRecord | 'duplicate' | null> {
  await yieldToPage();
  const asRead = toBytes(file.data);
  if (!isPart10(asRead)) return null;
  const bytes = isDeflated(asRead) ? await inflateDeflatedFile(asRead) : asRead;
  if (!bytes) return null;
  const header = readHeaderInfo(bytes);
  if (header && (header.rows === 0 || videoTypeOf(header.transferSyntax) !== null)) {
    const report = recognizeReport(bytes);
    if (!report) return null;
    if (report.sopUID !== '' && !isNew(report.sopUID)) return 'duplicate';
    return report;
  }
  if (endsEarly(bytes, header)) throw new Error(DAMAGED_FILE);
  const uid = header?.sopUID ?? '';
  if (uid !== '' && seen?.(uid)) return 'duplicate';
  const imageId = `clv:${counter++}`;
  const record = await registerParsed(imageId, bytes, asRead, header ?? undefined);
  if (!record) return null;
  if (uid !== '' && !isNew(uid)) {
    forgetImages(record.imageIds);
    return 'duplicate';
  }
  return record;
}

type Natural = Record<string, unknown>;

function first(v: unknown): unknown {
  return Array.isArray(v) ? v[0] : v;
}

/** Registers bytes under an image id; null when they hold no displayable image. Never throws. */
export async function registerDicomBytes(
  imageId: string,
  data: ArrayBuffer | Uint8Array,
  header?: HeaderInfo,
): Promise<InstanceRecord | null> {
  const asRead = toBytes(data);
  try {
    const bytes = isDeflated(asRead) ? await inflateDeflatedFile(asRead) : asRead;
    if (!bytes) return null;
    return await registerParsed(imageId, bytes, asRead, header);
  } catch {
    return null;
  }
}

/** `file` is in a syntax the metadata parser reads; `asRead` the file as it came, kept for export. */
async function registerParsed(
  imageId: string,
  file: Uint8Array,
  asRead: Uint8Array,
  header?: HeaderInfo,
): Promise<InstanceRecord | null> {
  try {
    initImaging();
    const h = header ?? readHeaderInfo(file);
    if (h && (h.rows === 0 || videoTypeOf(h.transferSyntax) !== null)) return null;
    // A syntax no decoder knows would register and then fail at every load.
    if (h && h.transferSyntax !== '' && !DECODABLE_SYNTAXES.has(h.transferSyntax)) return null;
    const bytes = (h && byteOrderedPixels(file, h)) || file;
    const original = h ? maskHighBits(bytes, h) : null;
    const buffer =
      bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength
        ? (bytes.buffer as ArrayBuffer)
        : (bytes.slice().buffer as ArrayBuffer);
    const natural = await naturalize(imageId, new Uint8Array(buffer), h);
    if (!natural || !first(natural.Rows) || !first(natural.Columns)) {
      clearMetadataOf(new Set([imageId]));
      return null;
    }
    const ts = String(natural.TransferSyntaxUID ?? h?.transferSyntax ?? '');
    const unshowable = unshowableReason(imageId, natural, ts);
    if (unshowable) {
      console.warn('not an image the page can show', imageId, unshowable);
      clearMetadataOf(new Set([imageId]));
      return null;
    }
    const keptFile: KeptFile = original
      ? { whole: original }
      : asRead !== bytes
        ? { whole: asRead }
        : keepFileBytes(new Uint8Array(buffer), natural.PixelData, ts, h?.pixelData);
    kept.set(imageId, keptFile);
    if ('sum' in keptFile || keptFile.whole.buffer !== buffer) framesOnKeptBytes.add(imageId);
    if (h && h.overlays.length) setOverlayPlanes(imageId, h.overlays);
    if (h) {
      setImageCharset(imageId, h.charset);
      redecodeCodeExtensionTexts(natural, bytes, h.charset);
    }
    const frames = firstNumber(natural.NumberOfFrames, 1);
    const imageIds =
      frames > 1 ? Array.from({ length: Math.floor(frames) }, (_, i) => `${imageId}?frame=${i + 1}`) : [imageId];
    callHook('applyMagnification', imageIds, natural);
    const fmt = textFormatter(imageId);
    const sop = fmt(natural.SOPInstanceUID);
    if (sop !== '') callHook('attachFile', sop, imageIds);
    const study = fmt(natural.StudyInstanceUID);
    const series = fmt(natural.SeriesInstanceUID);
    return {
      sopUID: sop || imageId,
      imageIds,
      instanceNumber: firstNumber(natural.InstanceNumber, NO_NUMBER),
      studyUID: study || `study-${imageId}`,
      studyDate: fmt(natural.StudyDate),
      studyTime: fmt(natural.StudyTime),
      studyDescription: fmt(natural.StudyDescription),
      seriesUID: series || `series-${imageId}`,
      seriesNumber: firstNumber(natural.SeriesNumber, NO_NUMBER),
      seriesDescription: fmt(natural.SeriesDescription),
      sliceThickness: firstNumber(natural.SliceThickness, 0),
      modality: fmt(natural.Modality),
      patientName: fmt(natural.PatientName),
      patientId: fmt(natural.PatientID),
      patientSex: fmt(natural.PatientSex),
      patientAge: fmt(natural.PatientAge),
      patientBirthDate: fmt(natural.PatientBirthDate),
    };
  } catch (e) {
    console.warn('registration failed', imageId, e);
    forgetStores(imageId);
    clearMetadataOf(new Set([imageId]));
    return null;
  }
}

/**
 * The naturalized record of the file. Native little-endian pixel data is not
 * handed to the parser (which would copy it): the parser reads the bytes up to
 * Pixel Data, and the frames are views of the file's own buffer.
 */
async function naturalize(imageId: string, file: Uint8Array, h: HeaderInfo | null | undefined): Promise<Natural | undefined> {
  const frames = h ? nativeFrameViews(file, h) : null;
  if (!frames || !h?.pixelData) {
    return (await metadataUtilities.addDicomPart10Instance(imageId, file.buffer as ArrayBuffer)) as Natural | undefined;
  }
  const natural = (await metadataUtilities.addDicomPart10Instance(imageId, file.subarray(0, h.pixelData.start))) as
    | Natural
    | undefined;
  if (!natural) return natural;
  if (firstNumber(natural.NumberOfFrames, 1) !== frames.length) {
    // The data set disagrees with the frame split: let the parser read it all.
    clearMetadataOf(new Set([imageId]));
    return (await metadataUtilities.addDicomPart10Instance(imageId, file.buffer as ArrayBuffer)) as Natural | undefined;
  }
  natural.PixelData = frames.map((f) => [f]);
  return natural;
}

/**
 * Views of each native little-endian frame in the file's buffer, or null when
 * the layout needs the parser (encapsulated, 1-bit, elements after Pixel Data,
 * a length that does not split into whole frames).
 */
function nativeFrameViews(file: Uint8Array, h: HeaderInfo): Uint8Array[] | null {
  const px = h.pixelData;
  if (!px || px.encapsulated || h.bitsAllocated < 8 || !nativeLittleEndianSyntax(h.transferSyntax)) return null;
  if (px.start < 132 || px.dataOffset + px.length !== file.length) return null;
  const tag = file.subarray(px.start, px.start + 4);
  if (tag[0] !== 0xe0 || tag[1] !== 0x7f || tag[2] !== 0x10 || tag[3] !== 0x00) return null;
  const frames = Math.max(1, Math.floor(h.frames));
  if (frames === 1) return [file.subarray(px.dataOffset, px.dataOffset + px.length)];
  if (px.length % frames !== 0) return null;
  const size = px.length / frames;
  return Array.from({ length: frames }, (_, k) => file.subarray(px.dataOffset + k * size, px.dataOffset + (k + 1) * size));
}

/** The page service: registers bytes under an id (the PACS queue's `pacs:` ids among them). */
export function registerImageBytes(imageId: string, bytes: ArrayBuffer | Uint8Array): Promise<InstanceRecord | null> {
  return registerDicomBytes(imageId, bytes);
}

const VOI_FUNCTIONS = new Set(['LINEAR', 'LINEAR_EXACT', 'SIGMOID']);

/** The image loader of the schemes clv and pacs. */
export function loadClvImage(imageId: string, options: Record<string, unknown> = {}): Types.IImageLoadObject {
  // Overlays are burnt into the image's pixels, so such an image needs pixels of its own.
  const onFileBytes = framesOnKeptBytes.has(baseId(imageId)) && !hasOverlayPlanes(imageId);
  const inner = wadouri.loadImageFromNaturalizedMetadata(
    imageId,
    onFileBytes ? { ...options, decodeOnPage: frameOfFileBytes } : options,
  ) as Types.IImageLoadObject;
  const promise = inner.promise.then((image) => {
    applyOverlayPlanes(imageId, image as unknown as OverlayImage);
    const natural = metaData.get(NATURALIZED, baseId(imageId)) as Natural | undefined;
    const fn = String(first(natural?.VOILUTFunction) ?? '')
      .trim()
      .toUpperCase();
    (image as { voiLUTFunction?: string }).voiLUTFunction = VOI_FUNCTIONS.has(fn) ? fn : undefined;
    holdFileWindow(imageId, image as unknown as Parameters<typeof holdFileWindow>[1]);
    callHook('imageLoaded', imageId);
    return image;
  });
  return { ...inner, promise };
}

/** The page service: an object whose promise gives the viewer image of a registered id. */
export const loadRegisteredImage = loadClvImage;

export function hasFileBytes(imageId: string): boolean {
  return kept.has(baseId(imageId));
}

/** The file as read, for export; throws the user-facing text when its pixels changed in memory. */
export function fileBytesForExport(imageId: string): ArrayBuffer | undefined {
  const k = kept.get(baseId(imageId));
  return k ? rebuildKeptFile(k) : undefined;
}

function forgetStores(base: string): void {
  kept.delete(base);
  framesOnKeptBytes.delete(base);
  forgetFileWindow(base);
  forgetOverlayPlanes(base);
  forgetImageCharset(base);
}

/** Drops every metadata-cache entry whose key's base id is exactly one of these. */
function clearMetadataOf(bases: Set<string>): void {
  const maps = (metadataUtilities.CacheData as unknown as { mapCacheData: Map<string, Map<string, unknown>> })
    .mapCacheData;
  for (const [type, map] of maps) {
    for (const key of [...map.keys()]) {
      if (typeof key === 'string' && bases.has(baseId(key))) metadataUtilities.clearTypedCacheData(type, key);
    }
  }
}

export function forgetImages(imageIds: string[]): void {
  const bases = new Set(imageIds.map(baseId));
  for (const b of bases) forgetStores(b);
  for (const id of imageIds) {
    try {
      cache.removeImageLoadObject(id, { force: true });
    } catch {
      // Not in the cache, or already on its way out.
    }
    imagesWithOverlayState().delete(id);
  }
  clearMetadataOf(bases);
  callHook('forgetFiles', imageIds);
}

export function forgetAllImages(): void {
  kept.clear();
  framesOnKeptBytes.clear();
  forgetAllFileWindows();
  clearOverlays();
  try {
    cache.purgeCache();
  } catch {
    // An empty cache.
  }
  metadataUtilities.clearCacheData();
  try {
    metadataUtilities.calibratedPixelSpacingMetadataProvider.clear?.();
  } catch {
    // No calibration held.
  }
  clearImageCharsets();
  callHook('forgetAllFiles');
  renewDecodeWorkersWhenIdle(() => kept.size === 0);
}

function cachedImage(imageId: string): OverlayImage | undefined {
  return cache.getImage(imageId) as unknown as OverlayImage | undefined;
}

export function setOverlaysShown(on: boolean): void {
  setOverlaysShownIn(on, cachedImage);
}

interface ScalarViewport {
  getCurrentImageId?: () => string;
  getImageData?: () => { imageData?: { getPointData(): { getScalars(): { getData(): unknown; modified(): void } }; modified(): void } } | undefined;
  render(): void;
}

/** Puts the overlay switch into the scalars a viewport is showing, then renders it. */
export function refreshOverlayView(viewport: ScalarViewport): void {
  const id = viewport.getCurrentImageId?.();
  if (!id) return;
  const image = cachedImage(id);
  const state = image?.overlayPixels;
  if (!image || !state) return;
  const data = viewport.getImageData?.();
  const img = data?.imageData;
  if (!img) return;
  const scalars = img.getPointData().getScalars();
  writeOverlay(scalars.getData() as { [i: number]: number; length: number }, image.rows, image.columns, state, overlaysShown());
  scalars.modified();
  img.modified();
  viewport.render();
}
