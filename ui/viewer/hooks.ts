// Seams where the tool table and the measurement store plug into the loader
// and the engine set-up. Each is optional: the loader works without them.

export interface ImagingHooks {
  /** The page's image load function (the loader's), behind the schemes clv and pacs that the engine registers. */
  loadImage?: (imageId: string, options?: Record<string, unknown>) => unknown;
  /** Registers the page's tool classes and its annotation-completed handler (run once by initImaging). */
  registerTools?: () => void;
  /** Registers the image loaders of further schemes, after the page's own (run once by initImaging). */
  registerImageLoaders?: () => void;
  /** Installs the measurement store's annotation listeners (run once by initImaging). */
  installMeasurementListeners?: () => void;
  /** Applies the magnification correction to a file's image ids from its naturalized record. */
  applyMagnification?: (imageIds: string[], natural: Record<string, unknown>) => void;
  /** Attaches a registered file to the measurement store under its file key. */
  attachFile?: (fileKey: string, imageIds: string[]) => void;
  /** Forgets the measurement store's files of these image ids. */
  forgetFiles?: (imageIds: string[]) => void;
  /** Clears the measurement store's file map. */
  forgetAllFiles?: () => void;
  /** Told of every image the loader finished loading. */
  imageLoaded?: (imageId: string) => void;
}

const hooks: ImagingHooks = {};
let imagingReady = false;

/** The once-only set-up hooks given after the engine started (it may start early, when the page is idle) run at once. */
export function setImagingHooks(more: ImagingHooks): void {
  Object.assign(hooks, more);
  if (!imagingReady) return;
  if (more.registerTools) callHook('registerTools');
  if (more.installMeasurementListeners) callHook('installMeasurementListeners');
}

/** Called by the engine set-up once it has run the set-up hooks. */
export function markImagingReady(): void {
  imagingReady = true;
}

export function imagingHooks(): Readonly<ImagingHooks> {
  return hooks;
}

/** Runs a hook; a failing hook never breaks loading. */
export function callHook<K extends keyof ImagingHooks>(
  name: K,
  ...args: Parameters<NonNullable<ImagingHooks[K]>>
): void {
  const fn = hooks[name] as ((...a: unknown[]) => void) | undefined;
  if (!fn) return;
  try {
    fn(...args);
  } catch (e) {
    console.error(`imaging hook ${name} failed`, e);
  }
}
