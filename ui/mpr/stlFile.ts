// The slabs' STL files as the one file of the whole surface.
import type { SlabSurface, SurfaceAnswer } from './stlGrid';

export const NO_TISSUE = 'ไม่มีเนื้อเยื่อที่ค่าถึงระดับนี้ใน series นี้';

/** Binary STL: an 80-byte header, the triangle count, then 50 bytes per triangle. */
export const STL_HEADER = 84;
const STL_COUNT_AT = 80;

/**
 * The slabs' triangles in slab order under one header, in one array: the file
 * the whole grid gives, ready for the file bridge without a blob between.
 */
export function joinSlabs(parts: readonly SlabSurface[]): SurfaceAnswer {
  const triangles = parts.reduce((n, p) => n + p.triangles, 0);
  if (!triangles) return { ok: false, error: NO_TISSUE };
  const bytes = new Uint8Array(parts.reduce((n, p) => n + p.stl.byteLength - STL_HEADER, STL_HEADER));
  new DataView(bytes.buffer).setUint32(STL_COUNT_AT, triangles, true);
  let at = STL_HEADER;
  for (const p of parts) {
    const body = new Uint8Array(p.stl, STL_HEADER);
    bytes.set(body, at);
    at += body.length;
  }
  return { ok: true, bytes, triangles };
}
