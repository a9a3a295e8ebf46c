// Whether the page can show a registered file's frames: a look at each frame's
// own header (J2K SIZ and tile parts, JPEG SOF, RLE segments) or its length,
// so a file that would only fail, or come out empty, at display time is
// refused at registration and counted as a bad file.
import { metaData } from '@cornerstonejs/core';
import { Enums as MetadataEnums } from '@cornerstonejs/metadata';
import { hasDoubleFloatPixels, hasFloatPixels } from './floatFrames';

const COMPRESSED_FRAME_DATA = MetadataEnums.MetadataModules.COMPRESSED_FRAME_DATA;

const NATIVE = new Set(['1.2.840.10008.1.2', '1.2.840.10008.1.2.1', '1.2.840.10008.1.2.2', '1.2.840.10008.1.2.1.99']);
const JPEG = new Set([
  '1.2.840.10008.1.2.4.50',
  '1.2.840.10008.1.2.4.51',
  '1.2.840.10008.1.2.4.53',
  '1.2.840.10008.1.2.4.55',
  '1.2.840.10008.1.2.4.57',
  '1.2.840.10008.1.2.4.70',
  '1.2.840.10008.1.2.4.80',
  '1.2.840.10008.1.2.4.81',
]);
const J2K = new Set([
  '1.2.840.10008.1.2.4.90',
  '1.2.840.10008.1.2.4.91',
  '3.2.840.10008.1.2.4.96',
  '1.2.840.10008.1.2.4.201',
  '1.2.840.10008.1.2.4.202',
  '1.2.840.10008.1.2.4.203',
]);
const RLE = '1.2.840.10008.1.2.5';
const BIG_ENDIAN = '1.2.840.10008.1.2.2';

const SHOWN_PHOTOMETRIC = new Set([
  'MONOCHROME1',
  'MONOCHROME2',
  'PALETTE COLOR',
  'RGB',
  'YBR_FULL',
  'YBR_FULL_422',
  'YBR_PARTIAL_420',
  'YBR_ICT',
  'YBR_RCT',
]);

/** Bytes looked at in a frame's header: markers before the first tile part or scan sit well inside this. */
const HEAD_BYTES = 65536;

export interface ImageLayout {
  rows: number;
  columns: number;
  samples: number;
  bitsAllocated: number;
  photometric: string;
  frames: number;
}

type Natural = Record<string, unknown>;

function num(v: unknown, fallback = 0): number {
  const n = Number(Array.isArray(v) ? v[0] : v);
  return Number.isFinite(n) ? n : fallback;
}

export function layoutOf(natural: Natural): ImageLayout {
  return {
    rows: num(natural.Rows),
    columns: num(natural.Columns),
    samples: num(natural.SamplesPerPixel, 1),
    bitsAllocated: num(natural.BitsAllocated),
    photometric: String((Array.isArray(natural.PhotometricInterpretation) ? natural.PhotometricInterpretation[0] : natural.PhotometricInterpretation) ?? '')
      .trim()
      .toUpperCase(),
    frames: Math.max(1, Math.floor(num(natural.NumberOfFrames, 1))),
  };
}

/** The first bytes of a frame, across its fragments. */
function frameHead(pixelData: unknown): Uint8Array | null {
  const parts = (Array.isArray(pixelData) ? pixelData : [pixelData]).map((p) =>
    p instanceof ArrayBuffer ? new Uint8Array(p) : ArrayBuffer.isView(p) ? new Uint8Array(p.buffer, p.byteOffset, p.byteLength) : null,
  );
  if (parts.some((p) => p === null)) return null;
  const list = parts as Uint8Array[];
  if (list.length === 1) return list[0];
  const total = Math.min(HEAD_BYTES, list.reduce((n, p) => n + p.length, 0));
  const out = new Uint8Array(total);
  let pos = 0;
  for (const p of list) {
    if (pos >= total) break;
    const n = Math.min(p.length, total - pos);
    out.set(p.subarray(0, n), pos);
    pos += n;
  }
  return out;
}

function frameLength(pixelData: unknown): number {
  return (Array.isArray(pixelData) ? pixelData : [pixelData]).reduce(
    (n: number, p) => n + (p instanceof ArrayBuffer || ArrayBuffer.isView(p) ? p.byteLength : 0),
    0,
  );
}

const u16 = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1];
const u32 = (b: Uint8Array, at: number) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;

/** A JPEG 2000 codestream whose SIZ matches the image and that holds a tile part. */
function j2kProblem(b: Uint8Array, l: ImageLayout): string | null {
  let start = 0;
  if (!(b[0] === 0xff && b[1] === 0x4f)) {
    // A JP2 file around the codestream: look for the codestream's first markers.
    start = -1;
    for (let i = 0; i + 3 < Math.min(b.length, 4096); i++) {
      if (b[i] === 0xff && b[i + 1] === 0x4f && b[i + 2] === 0xff && b[i + 3] === 0x51) {
        start = i;
        break;
      }
    }
    if (start < 0) return 'no JPEG 2000 codestream';
  }
  const s = start + 2;
  if (s + 42 > b.length || u16(b, s) !== 0xff51) return 'no SIZ marker';
  const width = u32(b, s + 6) - u32(b, s + 14);
  const height = u32(b, s + 10) - u32(b, s + 18);
  const components = u16(b, s + 38);
  if (width !== l.columns || height !== l.rows) return `codestream is ${width}x${height}, the image ${l.columns}x${l.rows}`;
  if (components !== l.samples) return `codestream has ${components} components for ${l.samples} samples`;
  let pos = s + 2 + u16(b, s + 2);
  while (pos + 4 <= b.length) {
    if (b[pos] !== 0xff) return 'damaged main header';
    const marker = u16(b, pos);
    if (marker === 0xff90) return u32(b, pos + 6) === 0 || u32(b, pos + 6) >= 14 ? null : 'empty tile part';
    pos += 2 + u16(b, pos + 2);
  }
  return 'no tile part';
}

/** A JPEG or JPEG-LS stream whose frame header matches the image. */
function jpegProblem(b: Uint8Array, l: ImageLayout): string | null {
  if (b.length < 4 || b[0] !== 0xff || b[1] !== 0xd8) return 'no JPEG start of image';
  let pos = 2;
  while (pos + 4 <= b.length) {
    if (b[pos] !== 0xff) return 'damaged JPEG header';
    const marker = b[pos + 1];
    if (marker === 0xff) {
      pos++;
      continue;
    }
    const isFrame = (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) || marker === 0xf7;
    if (isFrame) {
      if (pos + 10 > b.length) return 'short frame header';
      const height = u16(b, pos + 5);
      const width = u16(b, pos + 7);
      const components = b[pos + 9];
      if (width !== l.columns || (height !== 0 && height !== l.rows)) return `stream is ${width}x${height}, the image ${l.columns}x${l.rows}`;
      if (components !== l.samples) return `stream has ${components} components for ${l.samples} samples`;
      return null;
    }
    if (marker === 0xda || marker === 0xd9) return 'no frame header before the scan';
    pos += 2 + u16(b, pos + 2);
  }
  return 'no frame header';
}

function rleProblem(b: Uint8Array, l: ImageLayout): string | null {
  if (b.length < 64) return 'short RLE header';
  const segments = new DataView(b.buffer, b.byteOffset, 4).getUint32(0, true);
  const want = l.bitsAllocated === 1 ? l.samples : l.samples * (l.bitsAllocated / 8);
  return segments === want ? null : `${segments} RLE segments for ${want}`;
}

function nativeBytes(l: ImageLayout): number {
  const samples = l.rows * l.columns * l.samples;
  if (l.bitsAllocated === 1) return Math.ceil(samples / 8);
  const bytes = samples * (l.bitsAllocated / 8);
  return l.photometric === 'YBR_FULL_422' ? (bytes * 2) / 3 : bytes;
}

/** Why the page cannot show this registered image, or null when it can. */
export function unshowableReason(imageId: string, natural: Natural, transferSyntax: string): string | null {
  const l = layoutOf(natural);
  // Big Endian float words would be swapped as 16-bit words: refused, not drawn wrong.
  if (hasFloatPixels(natural) && transferSyntax === BIG_ENDIAN) return `${l.bitsAllocated}-bit float pixels in Big Endian`;
  const sampleBits = l.bitsAllocated === 64 && hasDoubleFloatPixels(natural) ? [64] : [1, 8, 16, 32];
  if (!sampleBits.includes(l.bitsAllocated)) return `${l.bitsAllocated} bits allocated`;
  // A grey file without Photometric Interpretation is drawn as MONOCHROME2.
  const photometric = l.photometric === '' && l.samples === 1 ? 'MONOCHROME2' : l.photometric;
  if (!SHOWN_PHOTOMETRIC.has(photometric)) return `photometric interpretation ${photometric || '(none)'}`;
  if (l.samples !== (photometric.startsWith('MONO') || photometric === 'PALETTE COLOR' ? 1 : 3)) {
    return `${l.samples} samples for ${l.photometric}`;
  }
  for (let f = 0; f < l.frames; f++) {
    const frame = metaData.getTyped(COMPRESSED_FRAME_DATA, imageId, { frameIndex: f }) as { pixelData?: unknown } | undefined;
    if (!frame?.pixelData) return `frame ${f + 1} has no pixel data`;
    if (NATIVE.has(transferSyntax)) {
      if (frameLength(frame.pixelData) < nativeBytes(l)) return `frame ${f + 1} is shorter than its rows and columns`;
      continue;
    }
    const head = frameHead(frame.pixelData);
    if (!head) return `frame ${f + 1} is unreadable`;
    const problem = J2K.has(transferSyntax)
      ? j2kProblem(head, l)
      : JPEG.has(transferSyntax)
        ? jpegProblem(head, l)
        : transferSyntax === RLE
          ? rleProblem(head, l)
          : null;
    if (problem) return `frame ${f + 1}: ${problem}`;
  }
  return null;
}
