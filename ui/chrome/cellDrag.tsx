// The pointer drag of series and study items onto viewer cells: a press that
// moves 5 px becomes a drag with a floating label, the cell under the pointer
// is marked, and a release drops there, or, outside the window, hands the
// item to the other window of the set as a screen point.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactElement } from 'react';
import { createPortal } from 'react-dom';
import { inDesktopShell, invokeCommand } from './bridge';

/** How far the pointer moves before a press becomes a drag. */
export const DRAG_START_PX = 5;
const DROP_TARGET = 'drop-target';
const DRAGGING = 'dragging-item';

export interface ScreenPoint {
  x: number;
  y: number;
}

export interface DragOut<T> {
  over(at: ScreenPoint | null): void;
  drop(item: T, at: ScreenPoint): void;
}

// ---- the window's place on the screen ---------------------------------------

const isMac = typeof navigator !== 'undefined' && /mac/i.test(navigator.platform);

/** Where client point (0, 0) lies on the screen, and screen units per CSS pixel. */
const origin = {
  x: typeof window === 'undefined' ? 0 : window.screenX,
  y: typeof window === 'undefined' ? 0 : window.screenY,
  scale: 1,
};

/** Refreshes the origin from the window's inner position; a failed read keeps the old one. */
export async function refreshOrigin(): Promise<void> {
  if (!inDesktopShell) return;
  try {
    const [pos, factor] = await Promise.all([
      invokeCommand<{ x: number; y: number }>('plugin:window|inner_position'),
      invokeCommand<number>('plugin:window|scale_factor'),
    ]);
    const scale = Number(factor) > 0 ? Number(factor) : 1;
    if (!pos || !Number.isFinite(pos.x) || !Number.isFinite(pos.y)) return;
    // macOS answers logical points; elsewhere physical pixels with the scale.
    if (isMac) Object.assign(origin, { x: pos.x / scale, y: pos.y / scale, scale: 1 });
    else Object.assign(origin, { x: pos.x, y: pos.y, scale });
  } catch {
    // Keeps the last known origin.
  }
}

export function toScreen(clientX: number, clientY: number): ScreenPoint {
  return { x: origin.x + clientX * origin.scale, y: origin.y + clientY * origin.scale };
}

export function toClient(at: ScreenPoint): { x: number; y: number } {
  return { x: (at.x - origin.x) / origin.scale, y: (at.y - origin.y) / origin.scale };
}

/** The index of the viewer cell under a client point, or null. */
export function cellAtClient(x: number, y: number): number | null {
  if (typeof document === 'undefined') return null;
  for (const el of document.elementsFromPoint(x, y)) {
    const cell = el.closest('[data-cell]');
    if (!cell) continue;
    const i = Number(cell.getAttribute('data-cell'));
    return Number.isInteger(i) && i >= 0 ? i : null;
  }
  return null;
}

/** Marks one cell as the drop target (none for null). */
export function markDropTarget(index: number | null): void {
  if (typeof document === 'undefined') return;
  for (const el of document.querySelectorAll(`.${DROP_TARGET}`)) el.classList.remove(DROP_TARGET);
  if (index !== null) document.querySelector(`[data-cell="${index}"]`)?.classList.add(DROP_TARGET);
}

let overFromPartner = false;

/** A drag from the other window passes over this one: highlight the cell under the point. */
export async function showDragOver(at: ScreenPoint | null): Promise<void> {
  if (!at) {
    overFromPartner = false;
    markDropTarget(null);
    return;
  }
  if (!overFromPartner) {
    overFromPartner = true;
    await refreshOrigin();
  }
  const p = toClient(at);
  markDropTarget(cellAtClient(p.x, p.y));
}

/** The cell under a dropped screen point, or null. */
export async function dropCellAt(at: ScreenPoint): Promise<number | null> {
  overFromPartner = false;
  markDropTarget(null);
  await refreshOrigin();
  const p = toClient(at);
  return cellAtClient(p.x, p.y);
}

function outsideWindow(x: number, y: number): boolean {
  return x < 0 || y < 0 || x > window.innerWidth || y > window.innerHeight;
}

// ---- the hook ----------------------------------------------------------------

interface DragState<T> {
  item: T;
  pointer: number;
  startX: number;
  startY: number;
  moved: boolean;
  outside: boolean;
}

export interface CellDrag<T> {
  bind(item: T): {
    onPointerDown(e: ReactPointerEvent<HTMLElement>): void;
    onClick(e: { detail: number }): void;
  };
  ghost: ReactElement | null;
}

export function useCellDrag<T>(
  labelOf: (item: T) => string,
  onClick: (item: T) => void,
  onDropToCell: (cell: number, item: T) => void,
  dragOut?: DragOut<T>,
): CellDrag<T> {
  const drag = useRef<DragState<T> | null>(null);
  const stopListening = useRef<(() => void) | null>(null);
  const [ghost, setGhost] = useState<{ text: string; x: number; y: number } | null>(null);
  const cb = useRef({ labelOf, onClick, onDropToCell, dragOut });
  cb.current = { labelOf, onClick, onDropToCell, dragOut };

  const cleanUp = () => {
    const d = drag.current;
    drag.current = null;
    stopListening.current?.();
    stopListening.current = null;
    document.body.classList.remove(DRAGGING);
    markDropTarget(null);
    setGhost(null);
    if (d?.outside) cb.current.dragOut?.over(null);
  };
  useEffect(() => () => cleanUp(), []);

  const onMove = (e: PointerEvent) => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId) return;
    if (!d.moved && Math.hypot(e.clientX - d.startX, e.clientY - d.startY) < DRAG_START_PX) return;
    d.moved = true;
    document.body.classList.add(DRAGGING);
    setGhost({ text: cb.current.labelOf(d.item), x: e.clientX, y: e.clientY });
    if (outsideWindow(e.clientX, e.clientY)) {
      markDropTarget(null);
      d.outside = true;
      cb.current.dragOut?.over(toScreen(e.clientX, e.clientY));
    } else {
      if (d.outside) cb.current.dragOut?.over(null);
      d.outside = false;
      markDropTarget(cellAtClient(e.clientX, e.clientY));
    }
  };

  const onUp = (e: PointerEvent) => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId) return;
    const { moved } = d;
    const out = outsideWindow(e.clientX, e.clientY);
    const cell = moved && !out ? cellAtClient(e.clientX, e.clientY) : null;
    cleanUp();
    if (!moved) cb.current.onClick(d.item);
    else if (out) cb.current.dragOut?.drop(d.item, toScreen(e.clientX, e.clientY));
    else if (cell !== null) cb.current.onDropToCell(cell, d.item);
  };

  const bind = (item: T) => ({
    onPointerDown(e: ReactPointerEvent<HTMLElement>) {
      if (e.button !== 0) return;
      cleanUp();
      if (cb.current.dragOut) void refreshOrigin();
      drag.current = { item, pointer: e.pointerId, startX: e.clientX, startY: e.clientY, moved: false, outside: false };
      try {
        e.currentTarget.setPointerCapture(e.pointerId);
      } catch {
        // The window's listeners below follow the pointer anyway.
      }
      // Listened to on the window, so the drag is followed wherever the events are sent while the button is held.
      const cancel = () => cleanUp();
      window.addEventListener('pointermove', onMove, true);
      window.addEventListener('pointerup', onUp, true);
      window.addEventListener('pointercancel', cancel, true);
      stopListening.current = () => {
        window.removeEventListener('pointermove', onMove, true);
        window.removeEventListener('pointerup', onUp, true);
        window.removeEventListener('pointercancel', cancel, true);
      };
    },
    onClick(e: { detail: number }) {
      // Keyboard activation has no pointer: it counts as a click.
      if (e.detail === 0) cb.current.onClick(item);
    },
  });

  const ghostEl =
    ghost && typeof document !== 'undefined'
      ? createPortal(
          <div className="drag-ghost" style={{ left: ghost.x + 12, top: ghost.y + 8 }}>
            {ghost.text}
          </div>,
          document.body,
        )
      : null;
  return { bind, ghost: ghostEl };
}
