// The frames one file may declare. Every frame costs the page an image id, a
// place in its series and, for 1-bit data, a buffer of its own, all made when
// the file registers, before anything is shown: a file of two million 1 × 1
// frames is two megabytes that would take gigabytes.
import { FileRefused } from './refusal';

/**
 * More frames than a modality records in one file: a ten-minute echo cine at
 * 60 frames a second is 36,000.
 */
export const MAX_FRAMES = 50_000;

/** Throws the refusal when a file declares more frames than the page opens. */
export function refuseTooManyFrames(frames: number): void {
  if (frames > MAX_FRAMES) {
    throw new FileRefused(`the file declares ${Math.floor(frames)} frames; the viewer opens at most ${MAX_FRAMES} frames a file`);
  }
}
