// The images the window's cells show, ranked for the PACS download queue.
import { useEffect } from 'react';
import type { CellModel } from '../viewer/cells';
import { set_shown_images } from './pacs';

/** The images of every cell, the active cell's first, ranked for the download queue. */
export function useShownDownloads(model: CellModel): void {
  useEffect(() => {
    const lists = model.cells.map((c) => c?.imageIds ?? []);
    const active = lists[model.active] ?? [];
    set_shown_images([active, ...lists.filter((_, i) => i !== model.active)]);
  }, [model.cells, model.active]);
}
