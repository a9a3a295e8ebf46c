// One table from transfer syntax to decoder. A JPEG-family frame is decoded by
// the decoder of the frame marker its codestream carries, as DCMTK and GDCM
// choose (a baseline stream under the JPEG Lossless syntax is baseline), and
// every decoder refuses a marker it does not read rather than take the stream
// for another kind.
import { decodeBigEndian, decodeDeflatedFrame, decodeEncapsulatedUncompressed, decodeLittleEndian } from './native';
import { decodeRle } from './rle';
import { decodeJpegLossless } from './jpegLossless';
import { decodeLibjpegTurbo } from './libjpegTurbo';
import { decodeCharls } from './charls';
import { decodeOpenJpeg } from './openjpeg';
import { decodeHtj2k, decodeJpeg12Bit, decodeJpegXl } from './loaderDecoders';
import { SOF_BASELINE, SOF_EXTENDED, SOF_JPEG_LS, SOF_LOSSLESS, SOF_PROGRESSIVE, frameHeaderOf, frameMarkerOf, markerName } from './jpegMarkers';
import { refuse, type ImageFrame } from './frame';

export interface Codec {
  name: string;
  /** The JPEG frame markers it reads; absent for codecs of other codestreams. */
  markers?: ReadonlySet<number>;
  /** Answers samples in a buffer made for them, never WebAssembly memory or the input's: it may move to the page whole. */
  ownBuffer?: boolean;
  decode(f: ImageFrame, bytes: Uint8Array): ImageFrame | Promise<ImageFrame>;
}

const withSign = (f: ImageFrame) => ({ signed: f.pixelRepresentation === 1, bytesPerPixel: f.bitsAllocated <= 8 ? 1 : 2, ...f });

export const CODECS = {
  littleEndian: { name: 'native little endian', decode: decodeLittleEndian },
  bigEndian: { name: 'native big endian', decode: decodeBigEndian },
  encapsulatedUncompressed: { name: 'encapsulated uncompressed', decode: decodeEncapsulatedUncompressed },
  deflatedFrame: { name: 'deflated frame', decode: decodeDeflatedFrame },
  rle: { name: 'RLE', ownBuffer: true, decode: decodeRle },
  libjpegTurbo: { name: 'libjpeg-turbo', markers: new Set([SOF_BASELINE, SOF_EXTENDED]), decode: decodeLibjpegTurbo },
  jpeg12Bit: {
    name: 'JPEG 12-bit',
    markers: new Set([SOF_BASELINE, SOF_EXTENDED, SOF_PROGRESSIVE]),
    decode: (f: ImageFrame, b: Uint8Array) => decodeJpeg12Bit(f as never, b) as unknown as Promise<ImageFrame>,
  },
  jpegLossless: {
    name: 'JPEG Lossless',
    markers: new Set([SOF_LOSSLESS]),
    ownBuffer: true,
    decode: (f: ImageFrame, b: Uint8Array) => {
      const image = decodeJpegLossless(b, f.bitsAllocated <= 8 ? 1 : 2);
      const s = image.samples;
      f.pixelData =
        s instanceof Uint8Array ? (f.pixelRepresentation === 1 ? new Int8Array(s.buffer) : s) : f.pixelRepresentation === 1 ? new Int16Array(s.buffer) : s;
      f.rows = image.rows;
      f.columns = image.columns;
      f.planarConfiguration = 0;
      return f;
    },
  },
  charls: { name: 'CharLS', markers: new Set([SOF_JPEG_LS]), decode: decodeCharls },
  openJpeg: { name: 'OpenJPEG', decode: decodeOpenJpeg },
  htj2k: { name: 'OpenJPH', decode: (f: ImageFrame, b: Uint8Array) => decodeHtj2k(b as never, { ...f }) as Promise<ImageFrame> },
  jpegXl: { name: 'libjxl', decode: (f: ImageFrame, b: Uint8Array) => decodeJpegXl(b, withSign(f)) as unknown as Promise<ImageFrame> },
} satisfies Record<string, Codec>;

/** Decoders by transfer syntax; a function chooses by the frame (JPEG: its frame header). */
type Choice = Codec | ((f: ImageFrame, header: FrameHeader | null) => Codec);
type FrameHeader = NonNullable<ReturnType<typeof frameHeaderOf>>;

/**
 * The decoder of a JPEG-family frame by its marker; `dct` chooses for the DCT
 * markers (under a DCT syntax, by the syntax as before; under another, by the
 * stream's precision: 8 bits to libjpeg-turbo, wider and progressive to the
 * JavaScript decoder).
 */
function jpegByMarker(dct: (f: ImageFrame, header: FrameHeader) => Codec = dctOfStream): Choice {
  return (f, header) => {
    const marker = header?.marker ?? null;
    if (marker === SOF_LOSSLESS) return CODECS.jpegLossless;
    if (marker === SOF_JPEG_LS) return CODECS.charls;
    if (header && (marker === SOF_BASELINE || marker === SOF_EXTENDED || marker === SOF_PROGRESSIVE)) return dct(f, header);
    return refuse(marker === null ? 'no JPEG frame header' : `no decoder reads JPEG frame marker ${markerName(marker)}`);
  };
}

function dctOfStream(_f: ImageFrame, header: FrameHeader): Codec {
  return header.precision === 8 && header.marker !== SOF_PROGRESSIVE ? CODECS.libjpegTurbo : CODECS.jpeg12Bit;
}

export const BY_SYNTAX: Readonly<Record<string, Choice>> = {
  '1.2.840.10008.1.2': CODECS.littleEndian,
  '1.2.840.10008.1.2.1': CODECS.littleEndian,
  '1.2.840.10008.1.2.1.99': CODECS.littleEndian,
  '1.2.840.10008.1.2.2': CODECS.bigEndian,
  '1.2.840.10008.1.2.1.98': CODECS.encapsulatedUncompressed,
  '1.2.840.10008.1.2.8.1': CODECS.deflatedFrame,
  '1.2.840.10008.1.2.5': CODECS.rle,
  '1.2.840.10008.1.2.4.50': jpegByMarker(() => CODECS.libjpegTurbo),
  // 8-bit extended sequential is libjpeg's as baseline is: its fancy chroma
  // upsampling and colour transform, as DCMTK and GDCM decode it.
  '1.2.840.10008.1.2.4.51': jpegByMarker((f) => (f.bitsAllocated === 8 ? CODECS.libjpegTurbo : CODECS.jpeg12Bit)),
  '1.2.840.10008.1.2.4.53': jpegByMarker(() => CODECS.jpeg12Bit),
  '1.2.840.10008.1.2.4.55': jpegByMarker(() => CODECS.jpeg12Bit),
  '1.2.840.10008.1.2.4.57': jpegByMarker(),
  '1.2.840.10008.1.2.4.70': jpegByMarker(),
  '1.2.840.10008.1.2.4.80': jpegByMarker(),
  '1.2.840.10008.1.2.4.81': jpegByMarker(),
  '1.2.840.10008.1.2.4.90': CODECS.openJpeg,
  '1.2.840.10008.1.2.4.91': CODECS.openJpeg,
  '3.2.840.10008.1.2.4.96': CODECS.htj2k,
  '1.2.840.10008.1.2.4.201': CODECS.htj2k,
  '1.2.840.10008.1.2.4.202': CODECS.htj2k,
  '1.2.840.10008.1.2.4.203': CODECS.htj2k,
  '1.2.840.10008.1.2.4.110': CODECS.jpegXl,
  '1.2.840.10008.1.2.4.111': CODECS.jpegXl,
  '1.2.840.10008.1.2.4.112': CODECS.jpegXl,
};

/** The decoder of this frame, or a refusal that says why there is none. */
export function codecFor(syntax: string, f: ImageFrame, bytes: Uint8Array): Codec {
  const choice = BY_SYNTAX[syntax];
  if (!choice) refuse(`no decoder for transfer syntax ${syntax}`);
  if (typeof choice !== 'function') return choice;
  return choice(f, frameHeaderOf(bytes));
}

/** Decodes with the codec, which first refuses a JPEG frame marker it does not read. */
export async function decodeWith(codec: Codec, f: ImageFrame, bytes: Uint8Array): Promise<ImageFrame> {
  if (codec.markers) {
    const marker = frameMarkerOf(bytes);
    if (marker === null || !codec.markers.has(marker)) {
      refuse(`the ${codec.name} decoder does not read ${marker === null ? 'a stream without a JPEG frame header' : `JPEG frame marker ${markerName(marker)}`}`);
    }
  }
  return codec.decode(f, bytes);
}
