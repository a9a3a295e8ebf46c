// A series' thumbnail, drawn through the engine's thumbnail path at low
// priority. Files read here are held already; a PACS image not yet downloaded
// is asked of the download queue at thumbnail priority (which always leaves a
// place for the image being looked at), and until it comes an image of the
// series that is held stands in.
import { cache, Enums, imageLoader, metaData, utilities } from '@cornerstonejs/core';
import { useEffect, useRef, useState } from 'react';
import { whenImagesShown } from '../viewer/imagesFirst';
import { hasFileBytes } from '../viewer/loader';
import { middleIndex, THUMBNAIL_SWITCH_MS, thumbnailChoice } from './studyRows';

const SIZE = 256;
const THUMBNAIL_PRIORITY = 10;

/** An image whose bytes this window holds (a file read, or a PACS image downloaded). */
export function isHeld(imageId: string): boolean {
  try {
    return hasFileBytes(imageId) || !!cache.getImageLoadObject(imageId);
  } catch {
    return false;
  }
}

/**
 * The engine draws thumbnails through temporary viewports of one shared
 * engine and removes each a task after it is done; overlapping draws can meet
 * a viewport already removed. The image is loaded first (a PACS image through
 * the download queue at thumbnail priority), then drawn one at a time.
 */
let drawing: Promise<void> = Promise.resolve();

async function render(canvas: HTMLCanvasElement, imageId: string): Promise<void> {
  // The image a cell is waiting for comes first.
  await whenImagesShown();
  await imageLoader.loadAndCacheImage(imageId, { priority: THUMBNAIL_PRIORITY, requestType: Enums.RequestType.Thumbnail });
  const run = drawing.then(() => renderNow(canvas, imageId)).finally(() => new Promise<void>((r) => setTimeout(r, 0)));
  drawing = run.catch(() => {});
  return run;
}

async function renderNow(canvas: HTMLCanvasElement, imageId: string): Promise<void> {
  await utilities.loadImageToCanvas({
    canvas,
    imageId,
    thumbnail: true,
    requestType: Enums.RequestType.Thumbnail,
    priority: THUMBNAIL_PRIORITY,
  });
  // The engine sizes the canvas for itself; the style sheet shows it at the bar's size.
  canvas.style.width = '';
  canvas.style.height = '';
  const pixel = metaData.get('imagePixelModule', imageId) as { photometricInterpretation?: string } | undefined;
  canvas.style.filter = pixel?.photometricInterpretation === 'MONOCHROME1' ? 'invert(1)' : '';
}

export function SeriesThumbnail({ imageIds }: { imageIds: readonly string[] }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const [target, setTarget] = useState<string | null>(() => imageIds[middleIndex(imageIds.length)] ?? null);
  const shown = useRef<string | null>(target);
  const ids = useRef(imageIds);
  ids.current = imageIds;

  // A list that changes keeps a near-middle image for 2 s before the new middle.
  useEffect(() => {
    const c = thumbnailChoice(shown.current, imageIds);
    shown.current = c.now;
    setTarget(c.now);
    if (!c.later) return;
    const later = c.later;
    const t = setTimeout(() => {
      shown.current = later;
      setTarget(later);
    }, THUMBNAIL_SWITCH_MS);
    return () => clearTimeout(t);
  }, [imageIds]);

  useEffect(() => {
    const canvas = ref.current;
    if (!canvas || !target) return;
    let gone = false;
    const first = ids.current[0];
    const draw = async (imageId: string): Promise<boolean> => {
      try {
        await render(canvas, imageId);
        return true;
      } catch {
        return false;
      }
    };
    void (async () => {
      if (!isHeld(target)) {
        const standIn = ids.current.find(isHeld);
        if (standIn && !gone) await draw(standIn);
      }
      if (gone) return;
      const ok = await draw(target);
      // A thumbnail that cannot be drawn tries the first image once; otherwise it stays as it is.
      if (!ok && !gone && first && first !== target) await draw(first);
    })();
    return () => {
      gone = true;
    };
  }, [target]);
  return <canvas ref={ref} className="series-thumb" width={SIZE} height={SIZE} />;
}
