// The receiving side of a drag from the other window of the set: the cell
// under the pointer is highlighted while it passes, and a drop names a series
// or a PACS study by its UID, which this window looks up among what it holds.
import { dropCellAt, showDragOver, type ScreenPoint } from '../chrome/cellDrag';
import type { WindowMessage } from '../app/links';
import type { PacsOps } from '../app/pacsOps';
import type { ViewerState } from '../app/viewerState';
import { assignSeries } from '../viewer/cells';

export const SERIES_NOT_HERE = 'series นี้ยังไม่มีในหน้าต่างนี้ (ภาพที่สร้างขึ้นหรือรับเข้ามาหลังเปิดหน้าต่าง): เปิดจากหน้าต่างที่มีอยู่';

/** A screen point as a message carries it, or null when it is not one. */
export function screenPoint(v: unknown): ScreenPoint | null {
  if (!v || typeof v !== 'object') return null;
  const { x, y } = v as { x?: unknown; y?: unknown };
  return typeof x === 'number' && typeof y === 'number' && Number.isFinite(x) && Number.isFinite(y) ? { x, y } : null;
}

export async function takePartnerDrop(s: ViewerState, pacs: Pick<PacsOps, 'openPacsStudy'>, m: WindowMessage): Promise<void> {
  const at = screenPoint(m.at);
  if (m.type === 'drag-over') {
    await showDragOver(at);
    return;
  }
  if (!at) return;
  if (m.type === 'drop-series') {
    const key = String(m.series);
    const series = s.studies.flatMap((st) => st.series).find((x) => x.key === key);
    const cell = await dropCellAt(at);
    if (!series) {
      s.setStatus(SERIES_NOT_HERE);
      return;
    }
    if (cell !== null) s.setModel((mm) => assignSeries(mm, cell, series, { status: s.setStatus }));
    return;
  }
  if (m.type === 'drop-pacs') {
    const uid = (m.item as { studyUid?: unknown } | null)?.studyUid;
    const item = typeof uid === 'string' ? s.pacsList?.studies.find((x) => x.studyUid === uid) : undefined;
    const cell = await dropCellAt(at);
    if (item) void pacs.openPacsStudy(item, false, undefined, false, cell ?? undefined);
  }
}
