// Native (uncompressed) frames: little endian, big endian, and the same bytes
// encapsulated or deflated. Views of the frame's bytes where the layout allows.
import pako from 'pako';
import { refuse, type ImageFrame, type Samples } from './frame';

/** Bits Allocated 1: eight pixels a byte, least significant bit first. */
function unpackBits(packed: Uint8Array, count: number): Uint8Array {
  const out = new Uint8Array(count);
  const n = Math.min(count, packed.length * 8);
  for (let i = 0; i < n; i++) out[i] = (packed[i >> 3] >> (i & 7)) & 1;
  return out;
}

/**
 * Native YBR_FULL_422 holds Y1 Y2 Cb Cr for each pair of pixels; the colour
 * converters expect one Cb and Cr per pixel (YBR_FULL).
 */
function upsampleYbr422(f: ImageFrame, px: Uint8Array): Uint8Array {
  const pixels = f.rows * f.columns;
  if (f.planarConfiguration === 1 || px.length < pixels * 2 || px.length >= pixels * 3) return px;
  const out = new Uint8Array(pixels * 3);
  for (let p = 0, i = 0; p + 1 < pixels; p += 2, i += 4) {
    const cb = px[i + 2];
    const cr = px[i + 3];
    out[p * 3] = px[i];
    out[p * 3 + 1] = cb;
    out[p * 3 + 2] = cr;
    out[p * 3 + 3] = px[i + 1];
    out[p * 3 + 4] = cb;
    out[p * 3 + 5] = cr;
  }
  f.photometricInterpretation = 'YBR_FULL';
  f.planarConfiguration = 0;
  return out;
}

/** A view of `px` as `n`-byte elements, copied when its offset does not allow one. */
function aligned(px: Uint8Array, n: number): { buffer: ArrayBuffer; offset: number } {
  if (px.byteOffset % n === 0) return { buffer: px.buffer as ArrayBuffer, offset: px.byteOffset };
  return { buffer: (px.buffer as ArrayBuffer).slice(px.byteOffset, px.byteOffset + px.length), offset: 0 };
}

export function decodeLittleEndian(f: ImageFrame, px: Uint8Array): ImageFrame {
  const length = px.length;
  switch (f.bitsAllocated) {
    case 1:
      f.pixelData = unpackBits(px, f.rows * f.columns * (f.samplesPerPixel || 1));
      break;
    case 8:
      f.pixelData = f.photometricInterpretation === 'YBR_FULL_422' ? upsampleYbr422(f, px) : px;
      break;
    case 16: {
      const { buffer, offset } = aligned(px, 2);
      f.pixelData = f.pixelRepresentation === 0 ? new Uint16Array(buffer, offset, length >> 1) : new Int16Array(buffer, offset, length >> 1);
      break;
    }
    case 32: {
      const { buffer, offset } = aligned(px, 4);
      const n = length >> 2;
      if (f.floatPixelData || f.doubleFloatPixelData) refuse('Float pixel data is not supported for parsing into ImageFrame');
      f.pixelData =
        f.pixelRepresentation === 0
          ? new Uint32Array(buffer, offset, n)
          : f.pixelRepresentation === 1
            ? new Int32Array(buffer, offset, n)
            : new Float32Array(buffer, offset, n);
      break;
    }
    case 64: {
      // Double Float Pixel Data: shown and measured as 32-bit floats (the
      // textures hold no more), within float precision of the stored values.
      const { buffer, offset } = aligned(px, 8);
      f.pixelData = Float32Array.from(new Float64Array(buffer, offset, Math.floor(length / 8)));
      break;
    }
    default:
      refuse(`native pixel data of ${f.bitsAllocated} bits allocated`);
  }
  return f;
}

export function decodeBigEndian(f: ImageFrame, px: Uint8Array): ImageFrame {
  switch (f.bitsAllocated) {
    case 1:
      // Packed bits are bytes in either byte order (the page puts OW words back in byte order at registration).
      return decodeLittleEndian(f, px);
    case 8:
      f.pixelData = px;
      return f;
    case 16: {
      const n = px.length >> 1;
      const out = f.pixelRepresentation === 0 ? new Uint16Array(n) : new Int16Array(n);
      for (let i = 0; i < n; i++) out[i] = (px[2 * i] << 8) | px[2 * i + 1];
      f.pixelData = out;
      return f;
    }
    case 32: {
      // Pixel Data is OW: Big Endian swaps each 16-bit word, and a 32-bit
      // sample keeps its words in little-endian order (as DCMTK reads it).
      const bytes = new Uint8Array(Math.floor(px.length / 4) * 4);
      for (let i = 0; i < bytes.length; i += 2) {
        bytes[i] = px[i + 1];
        bytes[i + 1] = px[i];
      }
      const samples: Samples =
        f.pixelRepresentation === 1 ? new Int32Array(bytes.buffer) : f.floatPixelData ? new Float32Array(bytes.buffer) : new Uint32Array(bytes.buffer);
      f.pixelData = samples;
      return f;
    }
    default:
      refuse(`Big Endian pixel data of ${f.bitsAllocated} bits is not supported`);
  }
}

/** The bytes a native frame of this layout takes. */
export function nativeFrameLength(f: ImageFrame): number {
  const samples = f.rows * f.columns * f.samplesPerPixel;
  return f.bitsAllocated === 1 ? Math.ceil(samples / 8) : samples * (f.bitsAllocated / 8);
}

/** A native frame's own bytes: padding after them cut off, a frame shorter than its layout refused. */
function trimmed(f: ImageFrame, px: Uint8Array, what: string): Uint8Array {
  const expected = nativeFrameLength(f);
  if (px.length < expected) {
    refuse(`${what}: frame is ${px.length} bytes, expected ${expected} for ${f.rows}x${f.columns} with ${f.samplesPerPixel} sample(s) at ${f.bitsAllocated} bits`);
  }
  return px.length === expected ? px : px.subarray(0, expected);
}

/** Encapsulated Uncompressed Explicit VR Little Endian: a native frame in a fragment. */
export function decodeEncapsulatedUncompressed(f: ImageFrame, px: Uint8Array): ImageFrame {
  return decodeLittleEndian(f, trimmed(f, px, 'encapsulated uncompressed'));
}

/** Deflated Image Frame Compression: one raw deflate stream a frame. */
export function decodeDeflatedFrame(f: ImageFrame, px: Uint8Array): ImageFrame {
  let inflated: Uint8Array | undefined;
  try {
    inflated = pako.inflateRaw(px);
  } catch (e) {
    refuse(`deflated frame: could not inflate it (${String(e)})`);
  }
  if (!inflated) refuse('deflated frame: could not inflate it');
  return decodeLittleEndian(f, trimmed(f, inflated, 'deflated frame'));
}
