// A series' thumbnail, drawn through the engine's thumbnail path at low
// priority from an image this window already holds, so it never competes
// with the first image of the active cell.
import { cache, Enums, metaData, utilities } from '@cornerstonejs/core';
import { useEffect, useRef } from 'react';
import { middleIndex } from './studyRows';

const SIZE = 256;
const THUMBNAIL_PRIORITY = 10;

/** Files read into memory are held; a PACS image once it is in the image cache. */
export function isHeld(imageId: string): boolean {
  if (imageId.startsWith('clv:')) return true;
  try {
    return !!cache.isLoaded?.(imageId) || !!cache.getImageLoadObject(imageId);
  } catch {
    return false;
  }
}

export function SeriesThumbnail({ imageIds }: { imageIds: readonly string[] }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const middle = imageIds[middleIndex(imageIds.length)];
  const first = imageIds[0];
  useEffect(() => {
    const canvas = ref.current;
    if (!canvas || !middle) return;
    let gone = false;
    const draw = async (imageId: string): Promise<boolean> => {
      if (!isHeld(imageId)) return false;
      try {
        await utilities.loadImageToCanvas({
          canvas,
          imageId,
          thumbnail: true,
          requestType: Enums.RequestType.Thumbnail,
          priority: THUMBNAIL_PRIORITY,
        });
        const pixel = metaData.get('imagePixelModule', imageId) as { photometricInterpretation?: string } | undefined;
        if (!gone) canvas.style.filter = pixel?.photometricInterpretation === 'MONOCHROME1' ? 'invert(1)' : '';
        return true;
      } catch {
        return false;
      }
    };
    void draw(middle).then((ok) => {
      // A thumbnail that cannot be drawn from the middle tries the first image once; otherwise it stays blank.
      if (!ok && !gone && first && first !== middle) void draw(first);
    });
    return () => {
      gone = true;
    };
  }, [middle, first]);
  return <canvas ref={ref} className="series-thumb" width={SIZE} height={SIZE} />;
}
