// The page's own BMP writer: 24-bit, uncompressed, rows bottom-up, as every
// image program reads it; the alpha channel is dropped.

const FILE_HEADER = 14;
const INFO_HEADER = 40;
const PIXEL_OFFSET = FILE_HEADER + INFO_HEADER;
const BM = 0x4d42; // "BM" read little-endian
const BITS_PER_PIXEL = 24;

/** Bytes of one stored row: three per pixel, padded to a multiple of four. */
export function bmpRowSize(width: number): number {
  return Math.ceil((3 * width) / 4) * 4;
}

/** The BMP file of an RGBA picture (rows top to bottom). */
export function bmpBytes(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number): Uint8Array {
  const row = bmpRowSize(width);
  const size = PIXEL_OFFSET + row * height;
  const out = new Uint8Array(size);
  const v = new DataView(out.buffer);
  v.setUint16(0, BM, true);
  v.setUint32(2, size, true);
  v.setUint32(6, 0, true);
  v.setUint32(10, PIXEL_OFFSET, true);
  v.setUint32(14, INFO_HEADER, true);
  v.setInt32(18, width, true);
  v.setInt32(22, height, true);
  v.setUint16(26, 1, true);
  v.setUint16(28, BITS_PER_PIXEL, true);
  v.setUint32(30, 0, true);
  v.setUint32(34, row * height, true);
  for (let y = 0; y < height; y++) {
    const src = (height - 1 - y) * width * 4;
    let dst = PIXEL_OFFSET + y * row;
    for (let x = 0; x < width; x++) {
      const p = src + x * 4;
      out[dst++] = rgba[p + 2];
      out[dst++] = rgba[p + 1];
      out[dst++] = rgba[p];
    }
  }
  return out;
}

/** The canvas as a BMP blob. */
export function encodeBmp(canvas: HTMLCanvasElement): Blob {
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('image failed');
  const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
  return new Blob([bmpBytes(data, canvas.width, canvas.height) as BlobPart], { type: 'image/bmp' });
}
