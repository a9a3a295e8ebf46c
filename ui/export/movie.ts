// MP4 movies of a viewport. The page draws each frame on a canvas and hands
// its RGBA pixels to the back end's encoder (libavcodec H.264 into an MP4
// with its index in front), one frame at a time, so at most one frame is in
// flight and memory stays bounded however long the series is.
import type { StackViewport } from '@cornerstonejs/core';
import { inDesktopShell, invokeCommand, invokeWithBody } from '../chrome/bridge';
import { drawOrientationLetters, waitForRender } from './capture';

/** Longest side of a movie in pixels. */
export const MOVIE_MAX_SIDE = 1920;
const MIN_BITRATE = 2_000_000;
const MAX_BITRATE = 16_000_000;
const BITS_PER_PIXEL_FRAME = 0.12;

export class MovieCancelled extends Error {
  constructor() {
    super('cancelled');
    this.name = 'MovieCancelled';
  }
}

/** Movies are made by the desktop program's encoder; a browser cannot. */
export const noVideoText = 'เครื่องนี้บันทึกวิดีโอ MP4 ไม่ได้: ต้องใช้โปรแกรม Calvora บนเครื่อง (ตัวเข้ารหัส H.264)';

export function videoSupported(): boolean {
  return inDesktopShell;
}

export const videoSupport: Promise<boolean> = Promise.resolve(inDesktopShell);

/** Output size: scaled so the longest side is at most 1920, both sides even. */
export function movieSize(width: number, height: number): { w: number; h: number } {
  const s = Math.min(1, MOVIE_MAX_SIDE / Math.max(width, height));
  return { w: Math.floor((width * s) / 2) * 2, h: Math.floor((height * s) / 2) * 2 };
}

/** Bits per second of a w × h movie at f frames per second. */
export function movieBitrate(w: number, h: number, fps: number): number {
  return Math.min(MAX_BITRATE, Math.max(MIN_BITRATE, w * h * fps * BITS_PER_PIXEL_FRAME));
}

/** Whether frame i is a key frame (one every two seconds). */
export function isKeyFrame(i: number, fps: number): boolean {
  return i % Math.max(1, Math.round(2 * fps)) === 0;
}

export type OverlayPainter = (ctx: CanvasRenderingContext2D, width: number, height: number) => void;

/** Encodes `frames` frames of `source` (each prepared first) into an MP4 blob. */
export async function encodeMovie(
  source: HTMLCanvasElement,
  frames: number,
  fps: number,
  prepare: (i: number) => Promise<void> | void,
  progress: (done: number, total: number) => void,
  cancelled: () => boolean,
  overlay?: OverlayPainter,
): Promise<Blob> {
  if (!videoSupported()) throw new Error(noVideoText);
  const { w, h } = movieSize(source.width, source.height);
  if (w < 2 || h < 2) throw new Error('image failed');
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('image failed');
  await invokeCommand('movie_start', { width: w, height: h, fps });
  let open = true;
  try {
    for (let i = 0; i < frames; i++) {
      if (cancelled()) throw new MovieCancelled();
      await prepare(i);
      ctx.fillStyle = '#000';
      ctx.fillRect(0, 0, w, h);
      ctx.drawImage(source, 0, 0, w, h);
      overlay?.(ctx, w, h);
      const { data } = ctx.getImageData(0, 0, w, h);
      await invokeWithBody('movie_frame', new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
      progress(i + 1, frames);
    }
    const bytes = await invokeCommand<ArrayBuffer>('movie_finish');
    open = false;
    return new Blob([bytes], { type: 'video/mp4' });
  } finally {
    if (open) await invokeCommand('movie_cancel').catch(() => undefined);
  }
}

/** A movie of every image of the viewport's stack, the position restored afterwards. */
export async function exportSeriesMovie(
  viewport: StackViewport,
  fps: number,
  progress: (done: number, total: number) => void,
  cancelled: () => boolean,
): Promise<Blob> {
  const ids = viewport.getImageIds();
  const start = viewport.getCurrentImageIdIndex();
  try {
    return await encodeMovie(
      viewport.canvas,
      ids.length,
      fps,
      async (i) => {
        // Moving to the image already shown renders nothing, so each frame
        // asks for its render once the image is in place.
        await viewport.setImageIdIndex(i);
        await waitForRender(viewport);
      },
      progress,
      cancelled,
      (ctx, w, h) => drawOrientationLetters(ctx, viewport, w, h),
    );
  } finally {
    try {
      await viewport.setImageIdIndex(start);
    } catch {
      // The stack may have gone meanwhile.
    }
  }
}

