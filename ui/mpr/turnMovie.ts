// The turning movie of the 3D view: one full turn, the camera turned before
// each frame and turned back by what was turned, however the movie ends.
import type { StackViewport, Types } from '@cornerstonejs/core';
import { waitForRender } from '../export/capture';
import { encodeMovie } from '../export/movie';
import { MOVIE_FPS, MOVIE_FRAMES, MOVIE_STEP_DEGREES } from './tables';
import { turnCamera } from './view3d';

export async function turningMovie(
  vp: Types.IVolumeViewport,
  progress: (done: number, total: number) => void,
  cancelled: () => boolean,
): Promise<Blob> {
  let turned = 0;
  try {
    return await encodeMovie(
      vp.canvas,
      MOVIE_FRAMES,
      MOVIE_FPS,
      async () => {
        turnCamera(vp, MOVIE_STEP_DEGREES);
        turned += MOVIE_STEP_DEGREES;
        await waitForRender(vp as unknown as StackViewport);
      },
      progress,
      cancelled,
    );
  } finally {
    if (turned) {
      turnCamera(vp, -turned);
      vp.render();
    }
  }
}
