// The generated summary image of the clinical panels: the active cell's
// picture as shown (measurements and orientation letters included) beside a
// panel with a title, lines, an optional diagram and a boxed statement that
// the program made the picture and that it is no diagnosis; written as a
// DICOM Secondary Capture of the source image's patient and study.
import type { StackViewport } from '@cornerstonejs/core';
import { PRODUCT_VERSION } from '../chrome/product';
import { captureViewport } from '../export/capture';
import { GENERATED_NOTICE_EN, captureFromImage } from './secondaryCapture';

/** Makes a viewport's summary image and adds it to the window as a series; answers whether it joined. */
export type SummaryStep = (fileName: string, viewport: StackViewport | null, request: SummaryRequest) => Promise<boolean>;

export interface SummaryRequest {
  title: string;
  lines: string[];
  /** A diagram as SVG text. */
  svg?: string;
  /** Who did what: the physician's part and the program's. */
  credit: string;
  /** Series Description of the new series. */
  description: string;
  seriesNumber: number;
}

export interface SummaryImage {
  /** The DICOM Part 10 bytes. */
  file: Uint8Array;
  canvas: HTMLCanvasElement;
  sopInstanceUid: string;
}

export const SUMMARY_BANNER = 'CALVORA · ภาพที่โปรแกรมสร้าง (GENERATED IMAGE)';
export const SUMMARY_NOTICE_TH = 'ภาพนี้สร้างโดยโปรแกรม Calvora ไม่ใช่ภาพต้นฉบับจากเครื่องตรวจ · ใช้ประกอบเท่านั้น ไม่ใช่ผลวินิจฉัย';
export const SUMMARY_NOTICE_EN = GENERATED_NOTICE_EN;
const FONT_FAMILY = '-apple-system, "Sukhumvit Set", "Thonburi", "Helvetica Neue", "Segoe UI", "Leelawadee UI", Tahoma, sans-serif';

/** Picture geometry, in pixels. */
export const PICTURE_HEIGHT = 1024;
const IMAGE_HEIGHT = 980;
const BANNER_HEIGHT = 44;
const PANEL_WIDTH = 680;
const PANEL_PAD = 32;
const COLUMN = 616;
const BOX_TEXT_WIDTH = 584;
const BOX_LINE = 30;
const BOX_BOTTOM_GAP = 28;
const DIAGRAM_MAX_HEIGHT = 380;

const COLOURS = {
  banner: '#ffc400',
  panel: '#15171b',
  title: '#ffffff',
  lines: '#d8dce2',
  credit: '#ffffff',
  notice: '#ffc400',
  footer: '#9aa0a8',
};

/** Width of the picture for a capture of w × h device pixels. */
export function pictureWidth(w: number, h: number): number {
  return imageWidth(w, h) + PANEL_WIDTH;
}

function imageWidth(w: number, h: number): number {
  return Math.round((w * IMAGE_HEIGHT) / h);
}

/**
 * Breaks text into lines no wider than `limit` by `measure`: at the current
 * line's last space when it lies past half the line, else between characters.
 */
export function wrapText(text: string, limit: number, measure: (s: string) => number): string[] {
  const out: string[] = [];
  let line = '';
  for (const ch of text) {
    const next = line + ch;
    if (line !== '' && measure(next) > limit) {
      const space = line.lastIndexOf(' ');
      if (space > line.length / 2) {
        out.push(line.slice(0, space));
        line = line.slice(space + 1) + ch;
      } else {
        out.push(line);
        line = ch;
      }
    } else {
      line = next;
    }
  }
  out.push(line);
  return out;
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

export function summaryFooter(now: Date, version = PRODUCT_VERSION): string {
  return `Calvora ${version} · สร้างเมื่อ ${two(now.getDate())}/${two(now.getMonth() + 1)}/${now.getFullYear()} ${two(now.getHours())}:${two(now.getMinutes())}`;
}

function loadSvg(svg: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => (img.naturalWidth > 0 && img.naturalHeight > 0 ? resolve(img) : reject(new Error('diagram')));
    img.onerror = () => reject(new Error('diagram'));
    img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
  });
}

/** Draws the summary picture around a captured canvas; answers the picture's canvas. */
export async function drawSummaryPicture(capture: HTMLCanvasElement, request: SummaryRequest, now = new Date()): Promise<HTMLCanvasElement> {
  const diagram = request.svg ? await loadSvg(request.svg) : null;
  const a = imageWidth(capture.width, capture.height);
  const canvas = document.createElement('canvas');
  canvas.width = a + PANEL_WIDTH;
  canvas.height = PICTURE_HEIGHT;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('image failed');
  const font = (f: string) => {
    ctx.font = `${f} ${FONT_FAMILY}`;
  };
  const wrap = (text: string, width: number) => wrapText(text, width, (s) => ctx.measureText(s).width);

  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(capture, 0, BANNER_HEIGHT, a, IMAGE_HEIGHT);
  ctx.fillStyle = COLOURS.banner;
  ctx.fillRect(0, 0, a, BANNER_HEIGHT);
  ctx.fillStyle = '#000';
  font('600 22px');
  ctx.textBaseline = 'middle';
  ctx.fillText(SUMMARY_BANNER, 16, 23);

  ctx.fillStyle = COLOURS.panel;
  ctx.fillRect(a, 0, PANEL_WIDTH, PICTURE_HEIGHT);
  const x = a + PANEL_PAD;
  let y = 36;
  ctx.textBaseline = 'top';

  font('700 44px');
  ctx.fillStyle = COLOURS.title;
  for (const l of wrap(request.title, COLUMN)) {
    ctx.fillText(l, x, y);
    y += 54;
  }
  y += 8;
  font('400 25px');
  ctx.fillStyle = COLOURS.lines;
  for (const line of request.lines) {
    for (const l of wrap(line, COLUMN)) {
      ctx.fillText(l, x, y);
      y += 34;
    }
  }
  if (diagram) {
    const sw = diagram.naturalWidth;
    const sh = diagram.naturalHeight;
    const h = Math.min(DIAGRAM_MAX_HEIGHT, (sh * COLUMN) / sw);
    const w = (sw * h) / sh;
    y += 14;
    ctx.drawImage(diagram, x + (COLUMN - w) / 2, y, w, h);
    y += h + 10;
  }

  font('400 22px');
  const credit = wrap(request.credit, BOX_TEXT_WIDTH);
  const thai = wrap(SUMMARY_NOTICE_TH, BOX_TEXT_WIDTH);
  const english = wrap(SUMMARY_NOTICE_EN, BOX_TEXT_WIDTH);
  const b = 24 + (credit.length + thai.length + english.length + 1) * BOX_LINE + 16;
  const top = PICTURE_HEIGHT - b - BOX_BOTTOM_GAP;
  ctx.strokeStyle = COLOURS.banner;
  ctx.lineWidth = 3;
  ctx.strokeRect(x, top, COLUMN, b);
  let ty = top + 18;
  const say = (lines: string[], colour: string) => {
    ctx.fillStyle = colour;
    for (const l of lines) {
      ctx.fillText(l, a + 48, ty);
      ty += BOX_LINE;
    }
  };
  say(credit, COLOURS.credit);
  say(thai, COLOURS.notice);
  say(english, COLOURS.notice);
  say([summaryFooter(now)], COLOURS.footer);
  return canvas;
}

/** R, G, B of every pixel, rows top to bottom. */
export function canvasRgb(canvas: HTMLCanvasElement): Uint8Array {
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('image failed');
  const rgba = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  const rgb = new Uint8Array(canvas.width * canvas.height * 3);
  for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
    rgb[j] = rgba[i];
    rgb[j + 1] = rgba[i + 1];
    rgb[j + 2] = rgba[i + 2];
  }
  return rgb;
}

/** The summary picture of the viewport's current image and its Secondary Capture file. */
export async function makeSummaryImage(viewport: StackViewport, request: SummaryRequest): Promise<SummaryImage> {
  const imageId = viewport.getCurrentImageId?.();
  if (!imageId) throw new Error('no image');
  const capture = await captureViewport(viewport, true);
  const canvas = await drawSummaryPicture(capture, request);
  const sc = captureFromImage(imageId, {
    rgb: canvasRgb(canvas),
    columns: canvas.width,
    rows: canvas.height,
    seriesNumber: request.seriesNumber,
    seriesDescription: request.description,
  });
  return { file: sc.file, canvas, sopInstanceUid: sc.sopInstanceUid };
}
