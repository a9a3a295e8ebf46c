// The slabs' STL files as the one file of the whole surface.
import type { SlabSurface, SurfaceAnswer } from './stlGrid';

export const NO_TISSUE = 'ไม่มีเนื้อเยื่อที่ค่าถึงระดับนี้ใน series นี้';

/** Binary STL: an 80-byte header, the triangle count, then 50 bytes per triangle. */
export const STL_HEADER = 84;
const STL_COUNT_AT = 80;

/** The slabs' triangles in slab order under one header: the file the whole grid gives. */
export function joinSlabs(parts: readonly SlabSurface[]): SurfaceAnswer {
  const triangles = parts.reduce((n, p) => n + p.triangles, 0);
  if (!triangles) return { ok: false, error: NO_TISSUE };
  const header = new Uint8Array(STL_HEADER);
  new DataView(header.buffer).setUint32(STL_COUNT_AT, triangles, true);
  return { ok: true, pieces: [header, ...parts.map((p) => new Uint8Array(p.stl, STL_HEADER))], triangles };
}
