// How the stage's panels stack: the one opened last covers those opened before
// it, each at least at its own layer of the page's stacking order (the tags
// panel 5, the stored-report panel 14), and all of them under the dialog
// backdrop, which covers every panel.
export type StagePanel = 'report' | 'curve' | 'aspects' | 'tags';

const OWN_LAYER: Record<StagePanel, number> = { report: 14, curve: 5, aspects: 5, tags: 5 };
/** The dialog backdrop's layer: no panel reaches it. */
export const DIALOG_LAYER = 16;

/** The open panels in the order they were opened: those still open keep their place, new ones go last. */
export function openingOrder(before: readonly StagePanel[], open: readonly StagePanel[]): StagePanel[] {
  const kept = before.filter((p) => open.includes(p));
  return [...kept, ...open.filter((p) => !kept.includes(p))];
}

/** The layer of each open panel, given the order they were opened in. */
export function panelLayers(order: readonly StagePanel[]): Map<StagePanel, number> {
  const layers = new Map<StagePanel, number>();
  let below = 0;
  for (const p of order) {
    below = Math.min(DIALOG_LAYER - 1, Math.max(OWN_LAYER[p], below + 1));
    layers.set(p, below);
  }
  return layers;
}
