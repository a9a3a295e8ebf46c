// The in-memory image loader: every file arrives as bytes, gets an image id of
// the page's own scheme and is parsed into cornerstone3D's naturalized metadata.
import { cache, metaData, type Types } from '@cornerstonejs/core';
import { Enums as MetadataEnums, metaData as metadataApi, utilities as metadataUtilities } from '@cornerstonejs/metadata';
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
  takeGuardSum,
  type HeaderInfo,
  type KeptFile,
} from './header';
import { initImaging } from './engine';
import { inflateDeflatedFile, isDeflated } from './deflated';
import { unshowableReason } from './frames';
import { applyModalityLookupTable, chooseInitialPresentation, type LutImage } from './imageLuts';
import { segmentedPaletteProblem } from './segmentedPalette';
import { trimCodePadding } from './codePadding';
import { regroupEncapsulatedFrames } from './codecs/fragments';
import { nativeBitPixels, splitBitFrames } from './bitFrames';
import { hasDoubleFloatPixels, installDoubleFloatFrames } from './floatFrames';
import { naturalFromDataSet } from './naturalHeader';
import { renewDecodeWorkersWhenIdle } from './decodeWorkers';
import { frameOfFileBytes } from './fileFrames';
import { refuseTooManyFrames } from './frameLimit';
import { redecodeCodeExtensionTexts } from './natural-text';
import { callHook, setImagingHooks } from './hooks';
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

/**
 * Kept files whose pixel bytes wait for their guard sum: taken once
 * registration has been idle a while, and at once for an image whose
 * naturalized record is asked for (nothing reads its frames before that).
 */
const unguarded = new Set<string>();
/** Sums wait until registration has been idle this long, and take turns of at most GUARD_TURN_MS. */
const GUARD_IDLE_MS = 100;
const GUARD_TURN_MS = 8;
let lastRegistration = 0;
let guardTimer: ReturnType<typeof setTimeout> | null = null;
let guardHooked = false;

function guardNow(base: string): void {
  if (!unguarded.delete(base)) return;
  const k = kept.get(base);
  if (k) takeGuardSum(k);
}

function guardLater(base: string): void {
  unguarded.add(base);
  hookGuards();
  if (guardTimer === null) guardTimer = setTimeout(takeWaitingGuards, GUARD_IDLE_MS);
}

function takeWaitingGuards(): void {
  guardTimer = null;
  const idle = performance.now() - lastRegistration;
  if (idle >= GUARD_IDLE_MS) {
    const start = performance.now();
    for (const base of unguarded) {
      guardNow(base);
      if (performance.now() - start > GUARD_TURN_MS) break;
    }
  }
  if (unguarded.size) guardTimer = setTimeout(takeWaitingGuards, idle >= GUARD_IDLE_MS ? 0 : GUARD_IDLE_MS - idle);
}

/** How many kept files still wait for their guard sum. */
export function guardSumsWaiting(): number {
  return unguarded.size;
}

/** Anything asking for a naturalized record (the image loader among them) gets its pixels guarded first. */
function hookGuards(): void {
  if (guardHooked) return;
  guardHooked = true;
  metadataApi.addTypedProvider(
    NATURALIZED,
    (next: (q: string, d: unknown, o: unknown) => unknown, query: string, data: unknown, options: unknown) => {
      if (unguarded.size && typeof query === 'string') guardNow(baseId(query));
      return next(query, data, options);
    },
    { priority: GUARD_HOOK_PRIORITY },
  );
}
/** Above the metadata cache's providers, so a cached record passes through too. */
const GUARD_HOOK_PRIORITY = 70_000;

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

/**
 * A task of its own: input, timers and paint all get their turn (the desktop
 * web view has no scheduler.yield). A posted message, not a zero timeout: a
 * timer set from a timer's task is held back at least 4 ms once five deep, a
 * wait for nothing each turn while a series registers.
 */
function macrotask(): Promise<void> {
  return new Promise((resolve) => {
    taskWaiters.push(resolve);
    if (taskWaiters.length === 1) taskChannel().port2.postMessage(null);
  });
}

const taskWaiters: (() => void)[] = [];
let channel: MessageChannel | null = null;

function taskChannel(): MessageChannel {
  if (!channel) {
    channel = new MessageChannel();
    channel.port1.onmessage = () => {
      for (const resolve of taskWaiters.splice(0)) resolve();
    };
  }
  return channel;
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
  if (header) refuseTooManyFrames(header.frames);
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
    if (h) refuseTooManyFrames(h.frames);
    const bytes = (h && byteOrderedPixels(file, h)) || file;
    const original = h ? maskHighBits(bytes, h) : null;
    const buffer =
      bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength
        ? (bytes.buffer as ArrayBuffer)
        : (bytes.buffer as ArrayBuffer).slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    const natural = await naturalize(imageId, new Uint8Array(buffer), h);
    if (!natural || !first(natural.Rows) || !first(natural.Columns)) {
      clearMetadataOf(new Set([imageId]));
      return null;
    }
    refuseTooManyFrames(firstNumber(natural.NumberOfFrames, 1));
    const ts = String(natural.TransferSyntaxUID ?? h?.transferSyntax ?? '');
    trimCodePadding(natural);
    regroupEncapsulatedFrames(natural, firstNumber(natural.NumberOfFrames, 1), ts);
    if (h) splitBitFrames(natural, bytes, h);
    if (hasDoubleFloatPixels(natural)) installDoubleFloatFrames();
    const unshowable = unshowableReason(imageId, natural, ts);
    if (unshowable) {
      console.warn('not an image the page can show', imageId, unshowable);
      clearMetadataOf(new Set([imageId]));
      return null;
    }
    const keep: KeptFile = original
      ? { whole: original }
      : asRead !== bytes
        ? { whole: asRead }
        : keepFileBytes(new Uint8Array(buffer), natural.PixelData, ts, h?.pixelData, true);
    kept.set(imageId, keep);
    lastRegistration = performance.now();
    if ('pixels' in keep && keep.pixels) guardLater(imageId);
    // Frames may be shown from the file's bytes when the kept file is guarded by
    // its sum (now or before anything reads them), or is a copy of its own.
    if ('head' in keep || keep.whole.buffer !== buffer) framesOnKeptBytes.add(imageId);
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
 * Registers the naturalized record of `bytes` (the file, or its head up to Pixel
 * Data) under the image id, as the metadata parser would: built from the header
 * read's data set where that reader knows every element, else by the parser.
 */
async function registerNatural(imageId: string, bytes: Uint8Array, h: HeaderInfo | null | undefined): Promise<Natural | undefined> {
  const natural = h?.dataSet ? naturalFromDataSet(h.dataSet, bytes) : null;
  if (natural && natural.TransferSyntaxUID === h?.transferSyntax) {
    // What the parser's add provider does with the record it makes.
    const base = (metadataApi.getTyped(MetadataEnums.MetadataModules.BASE_IMAGE_ID, imageId) as string | undefined) ?? imageId;
    const cached = metadataUtilities.getCacheData(NATURALIZED, base) as Natural | undefined;
    if (cached !== undefined) return cached;
    metadataUtilities.setCacheData(NATURALIZED, base, natural);
    return natural;
  }
  const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
  return (await metadataUtilities.addDicomPart10Instance(imageId, whole ? (bytes.buffer as ArrayBuffer) : bytes)) as
    | Natural
    | undefined;
}

/**
 * The naturalized record of the file. Native little-endian pixel data is not
 * handed to the parser (which would copy it): the parser reads the bytes up to
 * Pixel Data, and the frames are views of the file's own buffer.
 */
async function naturalize(imageId: string, file: Uint8Array, h: HeaderInfo | null | undefined): Promise<Natural | undefined> {
  // 1-bit frames are cut from the file's bits at registration (splitBitFrames).
  if (h?.pixelData && nativeBitPixels(h, file.length)) return registerNatural(imageId, file.subarray(0, h.pixelData.start), h);
  const frames = h ? nativeFrameViews(file, h) : null;
  if (!frames || !h?.pixelData) return registerNatural(imageId, file, h);
  const natural = await registerNatural(imageId, file.subarray(0, h.pixelData.start), h);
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
  // The sum must cover the bytes before the viewer holds a view of them.
  if (onFileBytes) guardNow(baseId(imageId));
  const inner = wadouri.loadImageFromNaturalizedMetadata(
    imageId,
    onFileBytes ? { ...options, decodeOnPage: frameOfFileBytes } : options,
  ) as Types.IImageLoadObject;
  const promise = inner.promise.then((image) => {
    const natural = metaData.get(NATURALIZED, baseId(imageId)) as Natural | undefined;
    applyModalityLookupTable(image as unknown as LutImage, natural, options.targetBuffer as never);
    applyOverlayPlanes(imageId, image as unknown as OverlayImage);
    const fn = String(first(natural?.VOILUTFunction) ?? '')
      .trim()
      .toUpperCase();
    (image as { voiLUTFunction?: string }).voiLUTFunction = VOI_FUNCTIONS.has(fn) ? fn : undefined;
    chooseInitialPresentation(image as unknown as LutImage, natural);
    holdFileWindow(imageId, image as unknown as Parameters<typeof holdFileWindow>[1]);
    callHook('imageLoaded', imageId);
    return image;
  }, (e: unknown) => {
    // The loader's own words would only say that the palette is missing.
    const palette = segmentedPaletteProblem(imageId);
    throw palette ? new Error(palette) : e;
  });
  return { ...inner, promise };
}

/** The page service: an object whose promise gives the viewer image of a registered id. */
export const loadRegisteredImage = loadClvImage;

setImagingHooks({ loadImage: loadClvImage as never });

export function hasFileBytes(imageId: string): boolean {
  return kept.has(baseId(imageId));
}

/** The file as read, for export; throws the user-facing text when its pixels changed in memory. */
export function fileBytesForExport(imageId: string): ArrayBuffer | undefined {
  guardNow(baseId(imageId));
  const k = kept.get(baseId(imageId));
  return k ? rebuildKeptFile(k) : undefined;
}

function forgetStores(base: string): void {
  kept.delete(base);
  unguarded.delete(base);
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
  unguarded.clear();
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
