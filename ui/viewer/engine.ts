// One-time set-up of cornerstone3D for this page and its one rendering engine.
import {
  RenderingEngine,
  cache,
  getRenderingEngine,
  init as coreInit,
  registerImageLoader,
} from '@cornerstonejs/core';
import { init as loaderInit } from '@cornerstonejs/dicom-image-loader';
import { init as toolsInit } from '@cornerstonejs/tools';
import { keepValuesExact } from './exactTextures';
import { IMAGE_CACHE_BYTES } from './imageCache';
import { decodeWorkerCount, registerDecodeWorkers } from './decodeWorkers';
import { installVoiLutDisplay } from './voiLutDisplay';
import { installSegmentedPalettes } from './segmentedPalette';
import { callHook, imagingHooks, markImagingReady } from './hooks';
import { keepOffscreenFitted } from './offscreenFit';
import { installPlaneSpacingGuard } from './planeSpacing';
import { setPlaneLookup } from './series';
import { filePlane } from '../tools/planes';

export const ENGINE_ID = 'clv-engine';

let ready = false;

type GetContext = (this: unknown, type: string, attrs?: Record<string, unknown>) => unknown;

/**
 * Every WebGL context of the page is made without antialiasing (one context
 * serves every viewport) and keeps image values exact.
 */
function wrapGetContext(proto: { getContext: GetContext } | undefined): void {
  if (!proto) return;
  const original = proto.getContext;
  proto.getContext = function (this: unknown, type: string, attrs?: Record<string, unknown>) {
    if (typeof type === 'string' && type.includes('webgl')) {
      const context = original.call(this, type, { ...(attrs ?? {}), antialias: false });
      keepValuesExact(context);
      return context;
    }
    return original.call(this, type, attrs);
  } as GetContext;
}

export { decodeWorkerCount };

/** The loader's load function, looked up when a load comes (every image id comes from the loader, so it is there). */
function loadPageImage(imageId: string, options?: Record<string, unknown>): unknown {
  const load = imagingHooks().loadImage;
  if (!load) throw new Error(`no image loader for ${imageId}`);
  return load(imageId, options);
}

export function initImaging(): void {
  if (ready) return;
  ready = true;
  wrapGetContext(HTMLCanvasElement.prototype as unknown as { getContext: GetContext });
  if (typeof OffscreenCanvas !== 'undefined') {
    wrapGetContext(OffscreenCanvas.prototype as unknown as { getContext: GetContext });
  }
  coreInit({ rendering: { webGlContextCount: 1 } } as Parameters<typeof coreInit>[0]);
  installVoiLutDisplay();
  installSegmentedPalettes();
  cache.setMaxCacheSize(IMAGE_CACHE_BYTES);
  // The page's own decode workers take the loader's tasks; the decoders'
  // WebAssembly files are bundled as assets beside them.
  registerDecodeWorkers();
  loaderInit({ maxWebWorkers: decodeWorkerCount() });
  registerImageLoader('clv', loadPageImage as never);
  registerImageLoader('pacs', loadPageImage as never);
  callHook('registerImageLoaders');
  setPlaneLookup(filePlane);
  installPlaneSpacingGuard();
  toolsInit();
  callHook('registerTools');
  callHook('installMeasurementListeners');
  markImagingReady();
}

/** The page's rendering engine, made on first use. */
export function imagingEngine(): RenderingEngine {
  initImaging();
  const found = getRenderingEngine(ENGINE_ID) as RenderingEngine | undefined;
  if (found) return found;
  const engine = new RenderingEngine(ENGINE_ID);
  keepOffscreenFitted(engine);
  return engine;
}
