// Contours one slab of a surface off the page's thread.
import { slabSurface } from './surface';
import type { SurfaceJob } from './stlGrid';

self.onmessage = (e: MessageEvent<SurfaceJob>) => {
  try {
    const answer = slabSurface(e.data);
    (self as unknown as Worker).postMessage({ ok: true, ...answer }, [answer.stl]);
  } catch (err) {
    self.postMessage({ ok: false, error: err instanceof Error ? err.message : String(err) });
  }
};
