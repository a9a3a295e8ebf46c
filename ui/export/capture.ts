// Pictures of a viewport taken from its canvas, which holds the image as
// displayed but none of the page's corner texts, so no patient name or HN
// ever reaches a picture.
import { Enums, type StackViewport } from '@cornerstonejs/core';
import { orientationMarkers } from '../tools/view';
import { encodeBmp } from './bmp';

const RENDER_WAIT_MS = 3000;
const JPEG_QUALITY = 0.92;
const LETTER_FONT = '-apple-system, "Helvetica Neue", "Segoe UI", sans-serif';

export type PictureFormat = 'png' | 'jpeg' | 'bmp';

export interface CapturedPicture {
  rgba: Uint8ClampedArray;
  width: number;
  height: number;
  canvas: HTMLCanvasElement;
}

/** Asks the viewport for a render and resolves on the rendered image, or after 3 s. */
export function waitForRender(viewport: StackViewport): Promise<void> {
  return new Promise((resolve) => {
    const el = viewport.element;
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      el.removeEventListener(Enums.Events.IMAGE_RENDERED, finish);
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(finish, RENDER_WAIT_MS);
    el.addEventListener(Enums.Events.IMAGE_RENDERED, finish);
    try {
      viewport.render();
    } catch {
      finish();
    }
  });
}

/** The orientation letters of the viewport's current image, drawn at a w × h picture. */
export function drawOrientationLetters(ctx: CanvasRenderingContext2D, viewport: StackViewport, w: number, h: number): void {
  let m: ReturnType<typeof orientationMarkers> = null;
  try {
    m = orientationMarkers(viewport);
  } catch {
    m = null;
  }
  if (!m) return;
  const a = Math.max(14, Math.round(Math.min(w, h) / 30));
  ctx.save();
  ctx.font = `600 ${a}px ${LETTER_FONT}`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.lineJoin = 'round';
  ctx.lineWidth = Math.max(2, a / 5);
  ctx.strokeStyle = 'rgba(0, 0, 0, 0.85)';
  ctx.fillStyle = '#ffe680';
  const spots: [string, number, number][] = [
    [m.top, w / 2, a],
    [m.bottom, w / 2, h - a],
    [m.left, a, h / 2],
    [m.right, w - a, h / 2],
  ];
  for (const [text, x, y] of spots) {
    if (!text) continue;
    ctx.strokeText(text, x, y);
    ctx.fillText(text, x, y);
  }
  ctx.restore();
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('image failed'));
    img.src = url;
  });
}

async function drawMeasurements(ctx: CanvasRenderingContext2D, viewport: StackViewport, w: number, h: number): Promise<void> {
  const svg = viewport.element.querySelector('svg.svg-layer');
  if (!svg || svg.childElementCount === 0) return;
  const copy = svg.cloneNode(true) as SVGSVGElement;
  copy.setAttribute('xmlns', 'http://www.w3.org/2000/svg');
  copy.setAttribute('width', String(viewport.canvas.clientWidth));
  copy.setAttribute('height', String(viewport.canvas.clientHeight));
  const text = new XMLSerializer().serializeToString(copy);
  const url = URL.createObjectURL(new Blob([text], { type: 'image/svg+xml' }));
  try {
    ctx.drawImage(await loadImage(url), 0, 0, w, h);
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** A new canvas with the viewport's picture, its measurements when asked, and its orientation letters. */
export async function captureViewport(viewport: StackViewport, measurements: boolean): Promise<HTMLCanvasElement> {
  await waitForRender(viewport);
  const src = viewport.canvas;
  const out = document.createElement('canvas');
  out.width = src.width;
  out.height = src.height;
  const ctx = out.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('image failed');
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, out.width, out.height);
  ctx.drawImage(src, 0, 0);
  if (measurements) await drawMeasurements(ctx, viewport, out.width, out.height);
  drawOrientationLetters(ctx, viewport, out.width, out.height);
  return out;
}

export function canvasBlob(canvas: HTMLCanvasElement, type: string, quality?: number): Promise<Blob> {
  return new Promise((resolve, reject) =>
    canvas.toBlob((b) => (b && b.size > 0 ? resolve(b) : reject(new Error('image failed'))), type, quality),
  );
}

export async function exportPicture(viewport: StackViewport, measurements: boolean, format: PictureFormat = 'png'): Promise<Blob> {
  const canvas = await captureViewport(viewport, measurements);
  if (format === 'bmp') return encodeBmp(canvas);
  return canvasBlob(canvas, format === 'jpeg' ? 'image/jpeg' : 'image/png', format === 'jpeg' ? JPEG_QUALITY : undefined);
}

export async function captureRgba(viewport: StackViewport, measurements: boolean): Promise<CapturedPicture> {
  const canvas = await captureViewport(viewport, measurements);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('image failed');
  const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
  return { rgba: data, width: canvas.width, height: canvas.height, canvas };
}
