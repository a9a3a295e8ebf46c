// What the loader needs from a file before the imaging library sees it: the quick
// header read, overlay planes, the high-bit mask and the kept copy for export.
import dicomParser from 'dicom-parser';

export const IMPLICIT_LE = '1.2.840.10008.1.2';
export const EXPLICIT_LE = '1.2.840.10008.1.2.1';
export const EXPLICIT_BE = '1.2.840.10008.1.2.2';

export interface OverlayPlane {
  rows: number;
  columns: number;
  top: number;
  left: number;
  frames: number;
  bits: Uint8Array;
}

/** Where Pixel Data sits in the file, from the header read. */
export interface PixelDataPlace {
  /** Offset of the element's tag. */
  start: number;
  /** Offset of its value. */
  dataOffset: number;
  length: number;
  encapsulated: boolean;
  /** The element's explicit VR, empty in Implicit VR. */
  vr: string;
}

export interface HeaderInfo {
  pixelData?: PixelDataPlace;
  sopUID: string;
  rows: number;
  charset: string;
  transferSyntax: string;
  bitsAllocated: number;
  bitsStored: number;
  signed: boolean;
  /** Number of Frames, 1 when absent. */
  frames: number;
  overlays: OverlayPlane[];
  /** The header read's data set (up to Pixel Data), for the naturalized record. */
  dataSet?: dicomParser.DataSet;
}

/** At least 132 bytes with "DICM" at offset 128. */
export function isPart10(bytes: Uint8Array): boolean {
  return (
    bytes.length >= 132 && bytes[128] === 0x44 && bytes[129] === 0x49 && bytes[130] === 0x43 && bytes[131] === 0x4d
  );
}

function str(ds: dicomParser.DataSet, tag: string): string {
  try {
    return (ds.string(tag) ?? '').replace(/\0/g, '').trim();
  } catch {
    return '';
  }
}

function u16(ds: dicomParser.DataSet, tag: string): number {
  try {
    return ds.uint16(tag) ?? 0;
  } catch {
    return 0;
  }
}

/** The repeating groups 6000–601E an overlay plane may sit in. */
const OVERLAY_GROUPS = Array.from({ length: 16 }, (_, i) => (0x6000 + 2 * i).toString(16).padStart(4, '0'));

export function readOverlayPlanes(ds: dicomParser.DataSet, bytes: Uint8Array): OverlayPlane[] {
  const out: OverlayPlane[] = [];
  for (const gg of OVERLAY_GROUPS) {
    const data = ds.elements[`x${gg}3000`];
    if (!data) continue;
    const rows = u16(ds, `x${gg}0010`);
    const columns = u16(ds, `x${gg}0011`);
    if (!rows || !columns || data.length === undefined || data.length <= 0) continue;
    const framesText = str(ds, `x${gg}0015`);
    const framesNum = Number(framesText);
    const frames = framesText !== '' && Number.isFinite(framesNum) && framesNum > 0 ? Math.floor(framesNum) : 1;
    if (data.length * 8 < rows * columns * frames) continue;
    if (data.dataOffset + data.length > bytes.length) continue;
    let top = 0;
    let left = 0;
    const origin = ds.elements[`x${gg}0050`];
    if (origin && origin.length === 4) {
      top = ds.int16(`x${gg}0050`, 0)! - 1;
      left = ds.int16(`x${gg}0050`, 1)! - 1;
    }
    out.push({ rows, columns, top, left, frames, bits: bytes.slice(data.dataOffset, data.dataOffset + data.length) });
  }
  return out;
}

/** The quick header read: a parse that stops at Pixel Data. Null when the bytes do not parse. */
export function readHeaderInfo(bytes: Uint8Array): HeaderInfo | null {
  let ds: dicomParser.DataSet;
  try {
    ds = dicomParser.parseDicom(bytes, { untilTag: 'x7fe00010' });
  } catch {
    return null;
  }
  const px = ds.elements.x7fe00010;
  const ts = str(ds, 'x00020010');
  const pixelData =
    px && px.length !== undefined
      ? {
          start: px.dataOffset - (ts === IMPLICIT_LE ? 8 : 12),
          dataOffset: px.dataOffset,
          length: px.length,
          encapsulated: !!px.encapsulatedPixelData || !!px.hadUndefinedLength,
          vr: px.vr ?? '',
        }
      : undefined;
  return {
    pixelData,
    sopUID: str(ds, 'x00080018'),
    rows: u16(ds, 'x00280010'),
    charset: (() => {
      try {
        return ds.string('x00080005') ?? '';
      } catch {
        return '';
      }
    })(),
    transferSyntax: str(ds, 'x00020010'),
    bitsAllocated: u16(ds, 'x00280100'),
    bitsStored: u16(ds, 'x00280101'),
    signed: u16(ds, 'x00280103') === 1,
    frames: (() => {
      const n = Number(str(ds, 'x00280008'));
      return Number.isFinite(n) && n > 0 ? Math.floor(n) : 1;
    })(),
    overlays: readOverlayPlanes(ds, bytes),
    dataSet: ds,
  };
}

function nativeLittleEndian(ts: string): boolean {
  return ts === IMPLICIT_LE || ts === EXPLICIT_LE;
}

export const nativeLittleEndianSyntax = nativeLittleEndian;

/**
 * Clears the bits above Bits Stored in 16-bit unsigned native pixel data, in
 * place, when some word carries them. Only when High Bit is Bits Stored − 1 do
 * those bits lie above the pixel value; any other layout is left as it is.
 * Answers the untouched copy of the file when it changed anything, else null.
 */
export function maskHighBits(bytes: Uint8Array, header: HeaderInfo): Uint8Array | null {
  if (header.bitsAllocated !== 16 || header.bitsStored <= 0 || header.bitsStored >= 16 || header.signed) return null;
  if (!nativeLittleEndian(header.transferSyntax)) return null;
  const place = closingPixelData(bytes, header) ?? wholeFilePixelData(bytes);
  if (!place) return null;
  const { ds, px } = place;
  const highBit = ds.elements.x00280102 ? u16(ds, 'x00280102') : header.bitsStored - 1;
  if (highBit !== header.bitsStored - 1) return null;
  if (!px || px.encapsulatedPixelData || px.hadUndefinedLength || !px.length) return null;
  if (px.dataOffset + px.length > bytes.length) return null;
  const start = bytes.byteOffset + px.dataOffset;
  if (start % 2 !== 0) return null;
  const words = new Uint16Array(bytes.buffer, start, Math.floor(px.length / 2));
  const mask = (1 << header.bitsStored) - 1;
  if (!someWordOver(words, mask)) return null;
  const copy = bytes.slice();
  for (let i = 0; i < words.length; i++) if (words[i] > mask) words[i] &= mask;
  return copy;
}

type PixelDataOf = { ds: dicomParser.DataSet; px: dicomParser.Element | undefined };

/** The header read's data set, when Pixel Data closes the file: a whole read would find the same. */
function closingPixelData(bytes: Uint8Array, header: HeaderInfo): PixelDataOf | null {
  const ds = header.dataSet;
  const px = ds?.elements.x7fe00010;
  if (!ds || !px || ds.byteArray !== bytes || px.hadUndefinedLength || px.dataOffset + px.length !== bytes.length) return null;
  return { ds, px };
}

function wholeFilePixelData(bytes: Uint8Array): PixelDataOf | null {
  try {
    const ds = dicomParser.parseDicom(bytes);
    return { ds, px: ds.elements.x7fe00010 };
  } catch {
    return null;
  }
}

/** Whether some 16-bit word exceeds `mask`: two words at a time where they align. */
function someWordOver(words: Uint16Array, mask: number): boolean {
  let i = 0;
  if (words.byteOffset % 4 === 0) {
    const above = ~(mask | (mask << 16)) >>> 0;
    const pairs = new Uint32Array(words.buffer, words.byteOffset, words.length >> 1);
    for (let k = 0; k < pairs.length; k++) if ((pairs[k] & above) !== 0) return true;
    i = pairs.length * 2;
  }
  for (; i < words.length; i++) if (words[i] > mask) return true;
  return false;
}

/**
 * Big Endian Pixel Data of 1- or 8-bit samples in OW: the file holds each
 * 16-bit word byte-swapped (as DCMTK writes and reads it), the decoders take
 * the samples in byte order. Answers a copy of the file with the value's
 * words swapped back, or null when the layout needs none.
 */
export function byteOrderedPixels(bytes: Uint8Array, header: HeaderInfo): Uint8Array | null {
  const px = header.pixelData;
  if (header.transferSyntax !== EXPLICIT_BE || header.bitsAllocated > 8 || !px || px.encapsulated || px.vr !== 'OW') return null;
  const end = px.dataOffset + px.length;
  if (end > bytes.length) return null;
  const copy = bytes.slice();
  for (let i = px.dataOffset; i + 1 < end; i += 2) {
    copy[i] = bytes[i + 1];
    copy[i + 1] = bytes[i];
  }
  return copy;
}

/**
 * A file kept for export: whole, or split around pixel buffers shared with the
 * metadata. The guard sum of frames on the file's own buffer may wait
 * (`pixels` holds their bytes until `takeGuardSum` sums them).
 */
export type KeptFile =
  | { whole: Uint8Array }
  | { head: Uint8Array; frames: PixelBuffer[]; tail: Uint8Array; sum?: number; pixels?: Uint8Array };

/** A frame as the metadata holds it: a buffer of its own, or a view of the file's buffer. */
export type PixelBuffer = ArrayBuffer | Uint8Array;

const LITTLE_ENDIAN_HOST = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/**
 * The guard over kept pixel bytes start..end: Fletcher's two running sums over
 * little-endian 32-bit words counted from `start` (the last 1–3 bytes on their
 * own), so a change or a reordering of words shows, and the value does not
 * depend on where the bytes sit in their buffer. Two additions a word run
 * several times faster than a multiply per 16-bit word over a whole series.
 */
export function guardSum(v: Uint8Array, start = 0, end = v.length): number {
  let a = 0;
  let b = 0;
  const words = (end - start) >> 2;
  const at = v.byteOffset + start;
  if (LITTLE_ENDIAN_HOST && at % 4 === 0) {
    const w = new Int32Array(v.buffer, at, words);
    for (let i = 0; i < words; i++) {
      a = (a + w[i]) | 0;
      b = (b + a) | 0;
    }
  } else if (LITTLE_ENDIAN_HOST && at % 2 === 0 && at + words * 4 + 2 <= v.buffer.byteLength) {
    // Each word straddles two aligned ones.
    const w = new Uint32Array(v.buffer, at - 2, words + 1);
    for (let i = 0; i < words; i++) {
      a = (a + ((w[i] >>> 16) | (w[i + 1] << 16))) | 0;
      b = (b + a) | 0;
    }
  } else {
    for (let i = 0, p = start; i < words; i++, p += 4) {
      a = (a + (v[p] | (v[p + 1] << 8) | (v[p + 2] << 16) | (v[p + 3] << 24))) | 0;
      b = (b + a) | 0;
    }
  }
  for (let p = start + words * 4; p < end; p++) {
    a = (a + v[p]) | 0;
    b = (b + a) | 0;
  }
  return (a ^ Math.imul(b, 0x9e3779b1)) >>> 0;
}

function asBytes(b: PixelBuffer): Uint8Array {
  return b instanceof Uint8Array ? b : new Uint8Array(b);
}

function flattenBuffers(pixelData: unknown): PixelBuffer[] | null {
  if (!Array.isArray(pixelData)) return null;
  const out: PixelBuffer[] = [];
  const isBuffer = (b: unknown): b is PixelBuffer => b instanceof ArrayBuffer || b instanceof Uint8Array;
  for (const a of pixelData) {
    if (Array.isArray(a)) {
      for (const b of a) {
        if (!isBuffer(b)) return null;
        out.push(b);
      }
    } else if (isBuffer(a)) out.push(a);
    else return null;
  }
  return out.length ? out : null;
}

/** Whether a and b hold the same bytes, compared word by word where both allow it. */
function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  if (a.buffer === b.buffer && a.byteOffset === b.byteOffset) return true;
  const n = a.length;
  let i = 0;
  if (a.byteOffset % 4 === b.byteOffset % 4) {
    while (i < n && (a.byteOffset + i) % 4 !== 0) {
      if (a[i] !== b[i]) return false;
      i++;
    }
    const words = (n - i) >> 2;
    const wa = new Uint32Array(a.buffer, a.byteOffset + i, words);
    const wb = new Uint32Array(b.buffer, b.byteOffset + i, words);
    for (let k = 0; k < words; k++) if (wa[k] !== wb[k]) return false;
    i += words * 4;
  }
  for (; i < n; i++) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * Keeps the file without a second copy of its native pixel data when the
 * metadata's pixel buffers hold the file's bytes: frames that are views of the
 * file's own buffer need no compare, others are compared word by word. Head
 * and tail are views of the file too; a sum over the pixel bytes guards the
 * shared buffers. With `sumLater`, frames on the file's buffer are summed by
 * `takeGuardSum`, which the caller runs before anything else reads them.
 */
export function keepFileBytes(
  bytes: Uint8Array,
  pixelData: unknown,
  transferSyntax: string,
  place?: PixelDataPlace,
  sumLater = false,
): KeptFile {
  const whole: KeptFile = { whole: bytes };
  if (!nativeLittleEndian(transferSyntax)) return whole;
  try {
    let px = place;
    if (!px) {
      const ds = dicomParser.parseDicom(bytes, { untilTag: 'x7fe00010' });
      const el = ds.elements.x7fe00010;
      if (!el || el.length === undefined) return whole;
      px = { start: 0, dataOffset: el.dataOffset, length: el.length, encapsulated: !!el.encapsulatedPixelData || !!el.hadUndefinedLength, vr: el.vr ?? '' };
    }
    if (px.encapsulated) return whole;
    const frames = flattenBuffers(pixelData);
    if (!frames) return whole;
    const total = frames.reduce((n, f) => n + f.byteLength, 0);
    if (total !== px.length && total !== px.length - 1) return whole;
    if (px.dataOffset + px.length > bytes.length) return whole;
    let pos = px.dataOffset;
    for (const f of frames) {
      const v = asBytes(f);
      if (!sameBytes(v, bytes.subarray(pos, pos + v.length))) return whole;
      pos += v.length;
    }
    // Frames on the file's own buffer keep it alive anyway: head and tail stay views of it.
    const onFile = frames.every((f) => f instanceof Uint8Array && f.buffer === bytes.buffer);
    const head = onFile ? bytes.subarray(0, px.dataOffset) : bytes.slice(0, px.dataOffset);
    const tail = onFile ? bytes.subarray(pos) : bytes.slice(pos);
    if (onFile && sumLater) return { head, frames, tail, pixels: bytes.subarray(px.dataOffset, pos) };
    return { head, frames, tail, sum: guardSum(bytes, px.dataOffset, pos) };
  } catch {
    return whole;
  }
}

export const CHANGED_IN_MEMORY =
  'ข้อมูลภาพในหน่วยความจำเปลี่ยนไปจากไฟล์ต้นฉบับ: ไม่ส่งออกไฟล์นี้ (ปิดแล้วเปิดการตรวจใหม่)';

/** Takes the guard sum of a kept file's pixel bytes if it still waits. */
export function takeGuardSum(kept: KeptFile): void {
  if ('whole' in kept || kept.sum !== undefined || !kept.pixels) return;
  kept.sum = guardSum(kept.pixels);
  kept.pixels = undefined;
}

/** The kept file as one buffer; throws when the shared pixel buffers changed since they were kept. */
export function rebuildKeptFile(kept: KeptFile): ArrayBuffer {
  takeGuardSum(kept);
  if ('whole' in kept) {
    const w = kept.whole;
    return w.byteOffset === 0 && w.byteLength === w.buffer.byteLength
      ? (w.buffer as ArrayBuffer)
      : (w.slice().buffer as ArrayBuffer);
  }
  const total = kept.head.length + kept.frames.reduce((n, f) => n + f.byteLength, 0) + kept.tail.length;
  const out = new Uint8Array(total);
  out.set(kept.head, 0);
  let pos = kept.head.length;
  for (const f of kept.frames) {
    out.set(asBytes(f), pos);
    pos += f.byteLength;
  }
  // The sum runs over the copy, so a change during the copy cannot slip past it.
  if (guardSum(out, kept.head.length, pos) !== kept.sum) throw new Error(CHANGED_IN_MEMORY);
  out.set(kept.tail, pos);
  return out.buffer;
}

/** The transfer syntaxes the DICOM image loader's decoders handle. */
export const DECODABLE_SYNTAXES = new Set([
  '1.2.840.10008.1.2',
  '1.2.840.10008.1.2.1',
  '1.2.840.10008.1.2.2',
  '1.2.840.10008.1.2.1.99',
  '1.2.840.10008.1.2.1.98',
  '1.2.840.10008.1.2.8.1',
  '1.2.840.10008.1.2.5',
  '1.2.840.10008.1.2.4.50',
  '1.2.840.10008.1.2.4.51',
  '1.2.840.10008.1.2.4.53',
  '1.2.840.10008.1.2.4.55',
  '1.2.840.10008.1.2.4.57',
  '1.2.840.10008.1.2.4.70',
  '1.2.840.10008.1.2.4.80',
  '1.2.840.10008.1.2.4.81',
  '1.2.840.10008.1.2.4.90',
  '1.2.840.10008.1.2.4.91',
  '3.2.840.10008.1.2.4.96',
  '1.2.840.10008.1.2.4.201',
  '1.2.840.10008.1.2.4.202',
  '1.2.840.10008.1.2.4.203',
  '1.2.840.10008.1.2.4.110',
  '1.2.840.10008.1.2.4.111',
  '1.2.840.10008.1.2.4.112',
]);
