// Stored report objects: encapsulated PDF, structured reports and videos.
import dicomParser from 'dicom-parser';
import { decodeText, formatDate, formatTime, unpadded } from './text';
import type { ReportRecord, SrLine } from './records';

let hevcPlayable: boolean | null = null;

function isMacPlatform(): boolean {
  return typeof navigator !== 'undefined' && /mac/i.test(navigator.platform ?? '');
}

function canPlay(type: string): boolean {
  if (typeof document === 'undefined') return false;
  try {
    return document.createElement('video').canPlayType(type) !== '';
  } catch {
    return false;
  }
}

function hevcType(): string {
  if (isMacPlatform()) return 'video/mp4';
  hevcPlayable ??= canPlay('video/mp4; codecs="hvc1.1.6.L93.B0"');
  return hevcPlayable ? 'video/mp4' : '';
}

/**
 * The MIME type a video transfer syntax plays as: a text (empty when this
 * machine cannot play the coding), or null when the syntax is no video syntax.
 */
export function videoTypeOf(transferSyntax: string): string | null {
  const m = /^1\.2\.840\.10008\.1\.2\.4\.(\d+)$/.exec(transferSyntax.trim());
  if (!m) return null;
  const n = Number(m[1]);
  if (n === 107 || n === 108) return hevcType();
  if (n >= 102 && n <= 106) return 'video/mp4';
  if (n === 100 || n === 101) return '';
  return null;
}

/**
 * H.264 objects carry an MP4 file, an MPEG transport stream (the sync byte
 * 0x47 every 188 bytes) or a raw elementary stream; only the bytes tell which.
 * A transport stream plays as such where the web view can; everything else
 * goes to the player as MP4, whose refusal the viewer reports.
 */
export function avcStreamType(stream: Uint8Array): string {
  const transport = stream.length >= 188 && stream[0] === 0x47 && (stream.length < 376 || stream[188] === 0x47);
  return transport && canPlay('video/mp2t') ? 'video/mp2t' : 'video/mp4';
}

function text(ds: dicomParser.DataSet, tag: string, charset: string): string {
  const el = ds.elements[tag];
  if (!el || !el.length) return '';
  const bytes = ds.byteArray.subarray(el.dataOffset, el.dataOffset + el.length);
  return unpadded(decodeText(bytes, charset));
}

function firstItem(ds: dicomParser.DataSet, tag: string): dicomParser.DataSet | undefined {
  return ds.elements[tag]?.items?.[0]?.dataSet;
}

function codeText(item: dicomParser.DataSet | undefined, charset: string, valueFirst: boolean): string {
  if (!item) return '';
  const meaning = text(item, 'x00080104', charset);
  const value = text(item, 'x00080100', charset);
  return valueFirst ? value || meaning : meaning || value;
}

function numValue(item: dicomParser.DataSet, charset: string): string {
  const mv = firstItem(item, 'x0040a300');
  if (!mv) return '';
  const num = text(mv, 'x0040a30a', charset);
  const unitsItem = firstItem(mv, 'x004008ea') ?? firstItem(item, 'x004008ea');
  let unit = codeText(unitsItem, charset, true);
  if (unit === '1' || /^\{.*\}$/.test(unit)) unit = '';
  return [num, unit].filter((s) => s !== '').join(' ');
}

function itemValue(item: dicomParser.DataSet, charset: string): string {
  const type = text(item, 'x0040a040', charset).toUpperCase();
  switch (type) {
    case 'TEXT':
      return text(item, 'x0040a160', charset);
    case 'CODE':
      return codeText(firstItem(item, 'x0040a168'), charset, false);
    case 'NUM':
      return numValue(item, charset);
    case 'DATE':
      return formatDate(text(item, 'x0040a121', charset));
    case 'TIME':
      return formatTime(text(item, 'x0040a122', charset));
    case 'DATETIME': {
      const dt = text(item, 'x0040a120', charset);
      return `${formatDate(dt.slice(0, 8))} ${formatTime(dt.slice(8))}`.trim();
    }
    case 'PNAME':
      return text(item, 'x0040a123', charset).replace(/\^+/g, ' ').trim();
    case 'UIDREF':
      return text(item, 'x0040a124', charset);
    case 'IMAGE':
    case 'COMPOSITE':
    case 'WAVEFORM':
      return '(อ้างถึงภาพ)';
    default:
      return '';
  }
}

/** The lines of an SR content tree in document order. */
export function flattenSr(root: dicomParser.DataSet, charset: string): SrLine[] {
  const lines: SrLine[] = [];
  const walk = (item: dicomParser.DataSet, depth: number) => {
    const name = codeText(firstItem(item, 'x0040a043'), charset, false);
    const value = itemValue(item, charset);
    let next = depth;
    if (name !== '' || value !== '') {
      lines.push({ depth, name, value });
      next = depth + 1;
    }
    for (const child of item.elements.x0040a730?.items ?? []) {
      if (child.dataSet) walk(child.dataSet, next);
    }
  };
  walk(root, 0);
  return lines;
}

function startsWithPdf(b: Uint8Array): boolean {
  return b.length >= 4 && b[0] === 0x25 && b[1] === 0x50 && b[2] === 0x44 && b[3] === 0x46;
}

/** A ReportRecord for a PDF, SR or video object; null for anything else or a damaged file. */
export function recognizeReport(bytes: Uint8Array | ArrayBuffer): ReportRecord | null {
  const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let ds: dicomParser.DataSet;
  try {
    ds = dicomParser.parseDicom(u8);
  } catch {
    return null;
  }
  try {
    const charset = (() => {
      try {
        return ds.string('x00080005') ?? '';
      } catch {
        return '';
      }
    })();
    const ts = text(ds, 'x00020010', '');
    const vType = videoTypeOf(ts);
    const sopClass = text(ds, 'x00080016', charset);
    const seriesDescription = text(ds, 'x0008103e', charset);
    let body: Pick<ReportRecord, 'format' | 'pdf' | 'lines' | 'video' | 'title'> | null = null;
    const doc = ds.elements.x00420011;
    if (
      doc &&
      (sopClass === '1.2.840.10008.5.1.4.1.1.104.1' || text(ds, 'x00420012', charset) === 'application/pdf')
    ) {
      const pdf = u8.slice(doc.dataOffset, doc.dataOffset + (doc.length ?? 0));
      if (!startsWithPdf(pdf)) return null;
      body = { format: 'pdf', pdf, title: text(ds, 'x00420010', charset) || seriesDescription };
    } else if (sopClass.startsWith('1.2.840.10008.5.1.4.1.1.88.')) {
      const lines = flattenSr(ds, charset);
      if (lines.length === 0) return null;
      body = { format: 'sr', pdf: new Uint8Array(0), lines, title: lines[0].name || seriesDescription || 'Structured report' };
    } else if (vType !== null) {
      const px = ds.elements.x7fe00010;
      if (!px?.encapsulatedPixelData || !px.fragments?.length) return null;
      const stream = dicomParser.readEncapsulatedPixelDataFromFragments(ds, px, 0, px.fragments.length);
      const bytesOut = stream.slice();
      const type = /^1\.2\.840\.10008\.1\.2\.4\.10[2-6]$/.test(ts) ? avcStreamType(bytesOut) : vType;
      body = { format: 'video', pdf: new Uint8Array(0), video: { bytes: bytesOut, type }, title: seriesDescription || 'Video' };
    }
    if (!body) return null;
    const sopUID = text(ds, 'x00080018', charset);
    const studyDate = text(ds, 'x00080020', charset);
    return {
      kind: 'report',
      format: body.format,
      pdf: body.pdf,
      ...(body.lines ? { lines: body.lines } : {}),
      ...(body.video ? { video: body.video } : {}),
      title: body.title,
      sopUID,
      studyUID: text(ds, 'x0020000d', charset) || `study-${sopUID}`,
      date: text(ds, 'x00080023', charset) || text(ds, 'x00080021', charset) || studyDate,
      time: text(ds, 'x00080033', charset) || text(ds, 'x00080031', charset),
      studyDate,
      studyTime: text(ds, 'x00080030', charset),
      studyDescription: text(ds, 'x00081030', charset),
      patientName: text(ds, 'x00100010', charset).replace(/\^+/g, ' ').trim(),
      patientId: text(ds, 'x00100020', charset),
      patientSex: text(ds, 'x00100040', charset),
      patientAge: text(ds, 'x00101010', charset),
    };
  } catch {
    return null;
  }
}

/** The page service other subsystems call for PACS files that are no image. */
export const readReportObject = recognizeReport;
