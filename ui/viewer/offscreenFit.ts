// The engine draws each viewport into one shared offscreen canvas, anchored at
// its bottom left and sized by the viewport's share of the canvas, then copies
// it out. cornerstone3D grows that canvas when a viewport comes or grows, but
// when the largest viewport goes it only lowers the size it reckons with and
// keeps the canvas: after MPR's 3D view (the whole stage wide) the cells were
// drawn across a canvas twice their width and copied out as its left half, so
// every picture stood half a cell right of its measurements, Reset included.
// Here the canvas is brought back to the largest viewport left whenever one
// is disabled.
import type { RenderingEngine } from '@cornerstonejs/core';

interface PoolContext {
  context: { resize(): void };
  container: { width?: number; height?: number };
}

interface ContextPool {
  getContextCount(): number;
  getContextByIndex(index: number): PoolContext | null;
  getMaxSizeForContext(index: number): { width: number; height: number } | undefined;
}

/** The engine that draws: the page's handle is a front for it, and the engines' registry holds the inner one. */
function drawingEngine(engine: RenderingEngine): { contextPool?: ContextPool; disableElement(id: string): void } {
  const e = engine as unknown as { _implementation?: { contextPool?: ContextPool; disableElement(id: string): void } };
  return e._implementation ?? (engine as never);
}

/** Sizes every offscreen canvas of the engine to the largest viewport it still draws. */
export function fitOffscreenCanvases(engine: RenderingEngine): void {
  const pool = drawingEngine(engine).contextPool;
  if (!pool) return;
  for (let i = 0; i < pool.getContextCount(); i++) {
    const data = pool.getContextByIndex(i);
    const max = pool.getMaxSizeForContext(i);
    // With no viewport left the next one sizes the canvas as it comes.
    if (!data || !max?.width || !max.height) continue;
    if (data.container.width === max.width && data.container.height === max.height) continue;
    data.container.width = max.width;
    data.container.height = max.height;
    data.context.resize();
  }
}

/** Makes every disabling of a viewport on this engine (all ways lead to the inner one's) fit the offscreen canvases again. */
export function keepOffscreenFitted(engine: RenderingEngine): void {
  const inner = drawingEngine(engine);
  const original = inner.disableElement.bind(inner);
  inner.disableElement = (id: string) => {
    original(id);
    fitOffscreenCanvases(engine);
  };
}
