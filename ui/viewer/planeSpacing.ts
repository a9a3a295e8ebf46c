// A pixel spacing the file states as 0 or below (or not a number) is no size
// at all. The image plane is read as if the file named none, so the viewport
// draws with its one-pixel default and measures in pixels, where a spacing of
// 0 would give an image of no extent that draws nothing.
import { Enums as MetadataEnums, metaData as metadataApi } from '@cornerstonejs/metadata';

type Instance = Record<string, unknown>;

/** The spacing attributes the image plane's pixel size is taken from. */
const SPACINGS = ['PixelSpacing', 'ImagerPixelSpacing'] as const;

/** Between the instance lookup (5000) and the plane's own reader (0). */
const PRIORITY = 1000;

function positivePair(v: unknown): boolean {
  const list = Array.isArray(v) ? v : typeof v === 'string' ? v.split('\\') : typeof v === 'number' ? [v] : [];
  return list.length >= 2 && list.slice(0, 2).every((x) => Number(x) > 0);
}

/**
 * The instance as the image plane should read it: the same record (frames of
 * a multi-frame file inherit from theirs) with an unusable spacing hidden.
 */
export function withUsableSpacing(instance: Instance): Instance {
  const bad = SPACINGS.filter((k) => instance[k] !== undefined && instance[k] !== null && !positivePair(instance[k]));
  if (!bad.length) return instance;
  const view = Object.create(instance) as Instance;
  for (const k of bad) view[k] = undefined;
  return view;
}

let installed = false;

export function installPlaneSpacingGuard(): void {
  if (installed) return;
  installed = true;
  metadataApi.addTypedProvider(
    MetadataEnums.MetadataModules.IMAGE_PLANE,
    (next: (q: string, d: unknown, o: unknown) => unknown, query: string, data: unknown, options: unknown) =>
      next(query, data && typeof data === 'object' ? withUsableSpacing(data as Instance) : data, options),
    { priority: PRIORITY },
  );
}
