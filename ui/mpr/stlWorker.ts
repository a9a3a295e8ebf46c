// Contours one surface off the page's thread.
import { surfaceFromGrid } from './surface';
import type { SurfaceJob } from './stlGrid';

self.onmessage = (e: MessageEvent<SurfaceJob>) => {
  try {
    const answer = surfaceFromGrid(e.data);
    if (answer.ok) (self as unknown as Worker).postMessage(answer, [answer.stl]);
    else self.postMessage(answer);
  } catch (err) {
    self.postMessage({ ok: false, error: err instanceof Error ? err.message : String(err) });
  }
};
