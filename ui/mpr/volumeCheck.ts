// Whether the images of a series make one undistorted volume: one orientation
// and size, distinct positions and even spacing along the slice normal. The
// largest consistent part is used when it still has enough images, and the
// status says so; otherwise the build is refused with the reason.
import { cross, dot, type Vec3 } from '../tools/planes';

export const MIN_VOLUME_IMAGES = 5;
/** Gaps that differ from the typical gap by more than this share are uneven. */
const GAP_TOLERANCE = 0.05;
const GAP_ABSOLUTE_MM = 0.001;
/** Positions closer than this along the normal are the same slice. */
const SAME_POSITION_MM = 0.001;

export interface SliceFacts {
  id: string;
  rows: number;
  columns: number;
  row?: Vec3;
  column?: Vec3;
  position?: Vec3;
}

export type VolumePlan = { ok: true; imageIds: string[]; note: string | null; spacing: number } | { ok: false; error: string };

function unit(v: Vec3): Vec3 | null {
  const l = Math.hypot(v[0], v[1], v[2]);
  return l > 0 ? [v[0] / l, v[1] / l, v[2] / l] : null;
}

function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

const round = (v: number) => Math.round(v * 100) / 100;

interface Placed {
  id: string;
  offset: number;
}

/** The longest run of consecutive slices whose gaps all match the run's first gap. */
function longestEvenRun(sorted: Placed[]): { from: number; to: number; gap: number } {
  let best = { from: 0, to: Math.min(1, sorted.length - 1), gap: sorted.length > 1 ? sorted[1].offset - sorted[0].offset : 0 };
  let from = 0;
  while (from < sorted.length - 1) {
    const gap = sorted[from + 1].offset - sorted[from].offset;
    let to = from + 1;
    while (to + 1 < sorted.length) {
      const next = sorted[to + 1].offset - sorted[to].offset;
      if (Math.abs(next - gap) > Math.max(GAP_ABSOLUTE_MM, GAP_TOLERANCE * gap)) break;
      to++;
    }
    if (to - from > best.to - best.from) best = { from, to, gap };
    from = to;
  }
  return best;
}

/** Plans the volume of a series from each image's size and plane. */
export function planVolume(slices: SliceFacts[]): VolumePlan {
  const total = slices.length;
  if (total < MIN_VOLUME_IMAGES) return { ok: false, error: `ต้องมีอย่างน้อย ${MIN_VOLUME_IMAGES} ภาพ` };
  // Group by size and orientation; the largest group is the volume's.
  const groups = new Map<string, { normal: Vec3; items: SliceFacts[] }>();
  for (const s of slices) {
    if (!s.row || !s.column || !s.position) continue;
    const normal = unit(cross(s.row, s.column));
    if (!normal) continue;
    const key = [s.rows, s.columns, ...s.row.map((c) => Math.round(c * 100)), ...s.column.map((c) => Math.round(c * 100))].join(',');
    let g = groups.get(key);
    if (!g) groups.set(key, (g = { normal, items: [] }));
    g.items.push(s);
  }
  let group: { normal: Vec3; items: SliceFacts[] } | null = null;
  for (const g of groups.values()) if (!group || g.items.length > group.items.length) group = g;
  if (!group) return { ok: false, error: 'ภาพใน series นี้ไม่มีตำแหน่งและทิศของ slice' };
  const notes: string[] = [];
  if (group.items.length < total) {
    if (group.items.length < MIN_VOLUME_IMAGES) return { ok: false, error: 'ภาพใน series นี้มีทิศหรือขนาดต่างกัน ต่อเป็น volume ไม่ได้' };
    notes.push(`${total - group.items.length} ภาพมีทิศหรือขนาดต่างจากภาพอื่น`);
  }
  const normal = group.normal;
  const placed = group.items.map((s) => ({ id: s.id, offset: dot(normal, s.position!) })).sort((a, b) => a.offset - b.offset);
  // A repeated position keeps its first image.
  const distinct: Placed[] = [];
  for (const p of placed) {
    const last = distinct[distinct.length - 1];
    if (last && p.offset - last.offset < SAME_POSITION_MM) continue;
    distinct.push(p);
  }
  if (distinct.length < placed.length) {
    if (distinct.length < MIN_VOLUME_IMAGES) return { ok: false, error: 'ภาพใน series นี้ซ้ำตำแหน่งกัน ต่อเป็น volume ไม่ได้' };
    notes.push(`${placed.length - distinct.length} ภาพซ้ำตำแหน่งกัน`);
  }
  const gaps = distinct.slice(1).map((p, i) => p.offset - distinct[i].offset);
  const typical = median(gaps);
  const even = gaps.every((g) => Math.abs(g - typical) <= Math.max(GAP_ABSOLUTE_MM, GAP_TOLERANCE * typical));
  let used = distinct;
  let spacing = typical;
  if (!even) {
    const run = longestEvenRun(distinct);
    const count = run.to - run.from + 1;
    if (count < MIN_VOLUME_IMAGES) {
      return { ok: false, error: `ระยะห่างระหว่าง slice ไม่เท่ากัน (${round(Math.min(...gaps))}–${round(Math.max(...gaps))} mm) ต่อเป็น volume ไม่ได้` };
    }
    used = distinct.slice(run.from, run.to + 1);
    spacing = run.gap;
    notes.push(`ระยะห่างระหว่าง slice ไม่เท่ากัน ใช้ช่วงที่ห่างเท่ากัน ${count} ภาพ`);
  }
  const note = notes.length ? `MPR ใช้ ${used.length} จาก ${total} ภาพ: ${notes.join(' · ')}` : null;
  return { ok: true, imageIds: used.map((p) => p.id), note, spacing };
}

/** Refuses a volume larger than the 3D textures the graphics can hold. */
export function textureLimitError(dims: readonly number[], maxSide: number): string | null {
  if (!(maxSide > 0)) return null;
  const over = dims.some((d) => d > maxSide);
  return over ? `volume ${dims.join(' × ')} ใหญ่เกินที่การ์ดจอรับได้ (ไม่เกิน ${maxSide} ต่อด้าน)` : null;
}
