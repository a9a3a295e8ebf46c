// Emptying a window's cells takes along everything that still shows their
// images: a drawing in progress, the Bleed-volume overlays, MPR, the report
// viewer and the curve, ASPECTS, RECIST and tags panels. Every path that
// empties the cells (another patient shown, a patient replaced, a study or
// everything closed) comes through here, so nothing of a previous patient
// stays on the screen.
import { clearCells, type CellModel } from '../viewer/cells';
import type { StudyGroup } from '../viewer/records';
import { viewerHooks } from './viewerHooks';
import type { ViewerState } from './viewerState';

/** Closes what shows the cells' images; with `only`, just what belongs to that study. */
export function closeImageViews(s: ViewerState, only?: StudyGroup): void {
  viewerHooks().cancelDrawing?.();
  if (!only) viewerHooks().removeBleedOverlays?.();
  for (const close of s.cellsCleared) close(only);
}

/** Empties every cell (or makes the cells `next` gives) after closing what showed them. */
export function emptyCells(s: ViewerState, next: (m: CellModel) => CellModel = clearCells): void {
  closeImageViews(s);
  s.setModel(next);
}
