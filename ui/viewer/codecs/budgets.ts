// What one frame may cost the page, whatever its file declares.
import { IMAGE_CACHE_BYTES } from '../imageCache';

/** A decoded frame larger than the image cache could never be held: refused before it is decoded. */
export const MOST_FRAME_BYTES = IMAGE_CACHE_BYTES;

/**
 * A decode worker busy this long on one frame is ended and replaced, the frame
 * refused: a 512 × 512 frame of any syntax takes well under a second, and a
 * mutated JPEG-LS segment held a worker for ten.
 */
export const MOST_DECODE_MS = 8_000;

/** Bytes of `samples` decoded samples `bitsAllocated` wide, as the page holds them. */
export function decodedBytes(samples: number, bitsAllocated: number): number {
  return samples * (bitsAllocated <= 8 ? 1 : bitsAllocated <= 16 ? 2 : 4);
}

/** Why a frame of this layout is not decoded at all, or null. */
export function frameBudgetProblem(rows: number, columns: number, samples: number, bitsAllocated: number): string | null {
  const bytes = decodedBytes(rows * columns * samples, bitsAllocated);
  if (bytes <= MOST_FRAME_BYTES) return null;
  const mb = (n: number) => Math.round(n / 1_048_576);
  return `a ${columns} × ${rows} frame of ${mb(bytes)} MB is larger than the image cache (${mb(MOST_FRAME_BYTES)} MB)`;
}
