// Warming the imaging engine: the decode workers start compiling their codecs
// as soon as the viewer's modules are in, and once the page is idle after
// start the WebGL context, the stack viewport's shaders and the metadata
// parser are made on a tiny image of the page's own, so the first real image
// does not pay for them. The image is a local one (scheme clv): a pacs id
// would go to the download queue, which knows nothing of it and rejects it.
// The performance marks clv-warm-drawn and clv-warm-done say how it went.
import { Enums, type Types } from '@cornerstonejs/core';
import { warmCodecs } from './codecWarmup';
import { decodeWorkerCount, imagingEngine, initImaging } from './engine';
import { forgetImages, registerImageBytes } from './loader';

// Files are registered as clv:<n>; this name is never one of them.
const WARM_ID = 'clv:warm';
const WARM_VIEWPORT = 'clv-warm';
const SIZE = 8;

/** A Part 10 file of one 8 × 8 16-bit slice, without UIDs (so nothing keys on it). */
function tinyImage(): Uint8Array {
  const parts: number[] = [];
  const u16 = (v: number) => parts.push(v & 0xff, v >> 8);
  const u32 = (v: number) => {
    u16(v & 0xffff);
    u16(v >>> 16);
  };
  const el = (group: number, element: number, vr: string, value: number[]) => {
    u16(group);
    u16(element);
    parts.push(vr.charCodeAt(0), vr.charCodeAt(1));
    if (vr === 'OW' || vr === 'OB') {
      u16(0);
      u32(value.length);
    } else u16(value.length);
    parts.push(...value);
  };
  const text = (s: string) => {
    const b = Array.from(s, (c) => c.charCodeAt(0));
    if (b.length % 2) b.push(s.startsWith('1.') ? 0 : 0x20);
    return b;
  };
  const us = (v: number) => [v & 0xff, v >> 8];
  const ts = text('1.2.840.10008.1.2.1');
  const meta: number[] = [];
  const saved = parts.length;
  el(0x0002, 0x0010, 'UI', ts);
  meta.push(...parts.splice(saved));
  for (let i = 0; i < 128; i++) parts.push(0);
  parts.push(0x44, 0x49, 0x43, 0x4d);
  el(0x0002, 0x0000, 'UL', [meta.length & 0xff, (meta.length >> 8) & 0xff, 0, 0]);
  parts.push(...meta);
  el(0x0008, 0x0060, 'CS', text('OT'));
  el(0x0028, 0x0002, 'US', us(1));
  el(0x0028, 0x0004, 'CS', text('MONOCHROME2'));
  el(0x0028, 0x0010, 'US', us(SIZE));
  el(0x0028, 0x0011, 'US', us(SIZE));
  el(0x0028, 0x0100, 'US', us(16));
  el(0x0028, 0x0101, 'US', us(16));
  el(0x0028, 0x0102, 'US', us(15));
  el(0x0028, 0x0103, 'US', us(1));
  const px: number[] = [];
  for (let i = 0; i < SIZE * SIZE; i++) px.push(...us(i * 64));
  el(0x7fe0, 0x0010, 'OW', px);
  return Uint8Array.from(parts);
}

let warmed: Promise<void> | null = null;
let decoders: Promise<number> | null = null;

/**
 * Starts the engine and its decode workers and has them compile their codecs
 * now, while the page mounts and reads its first files, so the first image
 * finds them ready.
 */
export function warmDecoders(): Promise<number> {
  decoders ??= (() => {
    initImaging();
    return warmCodecs(decodeWorkerCount());
  })();
  return decoders;
}

/** Makes the engine ready by drawing a tiny image off screen; failures only mean a colder first image. */
export function warmImaging(): Promise<void> {
  warmed ??= (async () => {
    const element = document.createElement('div');
    element.setAttribute('aria-hidden', 'true');
    element.style.cssText = 'position:fixed;left:-64px;top:0;width:16px;height:16px;opacity:0;pointer-events:none';
    document.body.appendChild(element);
    const engine = imagingEngine();
    try {
      const record = await registerImageBytes(WARM_ID, tinyImage());
      if (!record) return;
      engine.enableElement({ viewportId: WARM_VIEWPORT, type: Enums.ViewportType.STACK, element });
      const vp = engine.getViewport(WARM_VIEWPORT) as Types.IStackViewport;
      // A render without the image (its load failed or is still on its way) warms nothing.
      const rendered = new Promise<void>((resolve) => {
        const drawn = () => {
          if (!vp.getImageData()) return;
          element.removeEventListener(Enums.Events.IMAGE_RENDERED, drawn);
          performance.mark('clv-warm-drawn');
          resolve();
        };
        element.addEventListener(Enums.Events.IMAGE_RENDERED, drawn);
        setTimeout(() => {
          element.removeEventListener(Enums.Events.IMAGE_RENDERED, drawn);
          resolve();
        }, 5000);
      });
      await vp.setStack(record.imageIds, 0);
      vp.render();
      await rendered;
      await warmDecoders();
    } catch (e) {
      console.warn('imaging warm-up failed', e);
    } finally {
      try {
        engine.disableElement(WARM_VIEWPORT);
      } catch {
        // Never enabled.
      }
      forgetImages([WARM_ID]);
      element.remove();
      performance.mark('clv-warm-done');
    }
  })();
  return warmed;
}

/** Warms the engine once the page is idle after start (or after a short delay where idle callbacks do not exist). */
export function warmImagingWhenIdle(): void {
  const run = () => void warmImaging();
  const w = window as unknown as { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number };
  if (w.requestIdleCallback) w.requestIdleCallback(run, { timeout: 2000 });
  else setTimeout(run, 300);
}
