// The stack viewport draws a VOI LUT. cornerstone3D's GPU path knows only a
// linear or sigmoid window; while a viewport shows its image's own VOI (the
// range that stands for the image's VOI LUT), its colour function is the table itself,
// one texel per input value, so each value is drawn as the table maps it
// (quantised to the 8 bits of the display). A table wider than the GL's
// texture limit covers only the image's own values, and where those are still
// too many it is sampled at the texels' centres, the GL interpolating between
// them. Any other range (a drag, a preset) goes back to cornerstone3D's own window.
import { StackViewport, type Types } from '@cornerstonejs/core';
import vtkColorTransferFunction from '@kitware/vtk.js/Rendering/Core/ColorTransferFunction';
import { displayTableOf, type DisplayTable } from './imageLuts';

type ColorFunction = ReturnType<typeof vtkColorTransferFunction.newInstance>;

interface Mapper {
  setColorTextureWidth(w: number): void;
}

interface SliceActor {
  getProperty(): { getRGBTransferFunction(i: number): ColorFunction | null; setRGBTransferFunction(i: number, f: ColorFunction): void };
  getMapper(): Mapper;
}

interface VoiViewport {
  voiRange?: { lower: number; upper: number } | null;
  voiUpdatedWithSetProperties?: boolean;
  invert?: boolean;
  initialTransferFunctionNodes?: unknown;
  useCPURendering?: boolean;
  id: string;
  getCornerstoneImage(): Types.IImage | undefined;
  getDefaultActor(): { actor: unknown } | undefined;
  getRenderingEngine(): { getOffscreenMultiRenderWindow?(id: string): { getOpenGLRenderWindow(): { get3DContext(): WebGL2RenderingContext | null } } } | undefined;
}

type SetVoi = (this: VoiViewport, range: unknown, options?: Record<string, unknown>) => void;
type SetColormap = (this: VoiViewport, colormap: unknown) => void;

/** vtk.js's colour texture width, which the linear window is drawn with. */
const DEFAULT_TEXELS = 1024;
/** Below every GL's texture limit (WebGL 2 promises 2048; desktop GLs give 8192 and more). */
const FALLBACK_MAX_TEXELS = 4096;

/** The table each colour function was built from. */
const built = new WeakMap<object, DisplayTable>();

function maxTexels(vp: VoiViewport): number {
  try {
    const gl = vp.getRenderingEngine()?.getOffscreenMultiRenderWindow?.(vp.id).getOpenGLRenderWindow().get3DContext();
    const n = Number(gl?.getParameter(gl.MAX_TEXTURE_SIZE));
    return n > 0 ? n : FALLBACK_MAX_TEXELS;
  } catch {
    return FALLBACK_MAX_TEXELS;
  }
}

/**
 * Input values a…b drawn from `texels` texels: texel k's centre is where
 * input a − 0.5 + (k + 0.5)·(b − a + 1)/texels falls, so with one texel per
 * value every value is read at its own texel's centre. The nodes sit where
 * vtk.js samples the table, one per texel.
 */
function tableFunction(t: DisplayTable, a: number, b: number, texels: number, invert: boolean): ColorFunction {
  const max = 2 ** t.lut.bits - 1;
  const step = (b - a + 1) / texels;
  const rgb = new Float32Array(texels * 3);
  for (let k = 0; k < texels; k++) {
    const input = Math.round(a - 0.5 + (k + 0.5) * step);
    const i = Math.min(t.lut.values.length - 1, Math.max(0, input - t.lut.first));
    const v = Math.min(1, t.lut.values[i] / max);
    rgb[3 * k] = rgb[3 * k + 1] = rgb[3 * k + 2] = invert ? 1 - v : v;
  }
  const cfun = vtkColorTransferFunction.newInstance();
  cfun.buildFunctionFromTable(a - 0.5, b + 0.5, texels, rgb as unknown as number[]);
  return cfun;
}

/** The input values the colour texture must cover: the whole table when it fits, else the values this image holds. */
function coveredRange(t: DisplayTable, image: Types.IImage, limit: number): [number, number] {
  const last = t.lut.first + t.lut.values.length - 1;
  if (last - t.lut.first + 1 <= limit) return [t.lut.first, last];
  return [Math.max(t.lut.first, Math.floor(image.minPixelValue)), Math.min(last, Math.ceil(image.maxPixelValue))];
}

function sliceActor(vp: VoiViewport): SliceActor | null {
  const actor = vp.getDefaultActor()?.actor as Partial<SliceActor> | undefined;
  return actor?.getProperty && actor.getMapper ? (actor as SliceActor) : null;
}

/** After cornerstone3D set a VOI range: the table's colour function while the range stands for the table, the window's otherwise. */
function followTable(vp: VoiViewport, setVoi: SetVoi): void {
  const actor = sliceActor(vp);
  const image = vp.getCornerstoneImage();
  if (!actor || !image) return;
  const property = actor.getProperty();
  const current = property.getRGBTransferFunction(0);
  const shownTable = current ? built.get(current) : undefined;
  const t = displayTableOf(image);
  const range = vp.voiRange;
  // A range the user chose (a drag, a preset, a window restored) is a window, even one equal to the table's.
  const computed = !vp.voiUpdatedWithSetProperties;
  const wanted = t && computed && range && range.lower === t.lower && range.upper === t.upper ? t : undefined;
  if (wanted && shownTable === wanted) return;
  if (wanted) {
    const limit = maxTexels(vp);
    const [a, b] = coveredRange(wanted, image, limit);
    const texels = Math.min(limit, b - a + 1);
    const cfun = tableFunction(wanted, a, b, texels, !!vp.invert);
    built.set(cfun, wanted);
    actor.getMapper().setColorTextureWidth(texels);
    property.setRGBTransferFunction(0, cfun);
    // A reset puts these nodes back into the function: none leaves the table as it is.
    vp.initialTransferFunctionNodes = [];
  } else if (shownTable) {
    actor.getMapper().setColorTextureWidth(DEFAULT_TEXELS);
    setVoi.call(vp, range ?? undefined, { forceRecreateLUTFunction: true, suppressEvents: true });
  }
}

let installed = false;

/** Once per page, before the first viewport is made (each viewport binds these methods when it is made). */
export function installVoiLutDisplay(): void {
  if (installed) return;
  installed = true;
  const proto = StackViewport.prototype as unknown as { setVOIGPU: SetVoi; setColormapGPU: SetColormap };
  const setVoi = proto.setVOIGPU;
  proto.setVOIGPU = function (this: VoiViewport, range, options) {
    setVoi.call(this, range, options);
    // cornerstone3D keeps no note of a chosen range equal to the one shown; the table must still give way to it.
    if (options?.voiUpdatedWithSetProperties) this.voiUpdatedWithSetProperties = true;
    followTable(this, setVoi);
  };
  // A reset looks for a colour map that matches the function's nodes; a table
  // matches none, and cornerstone3D would then read the name of nothing.
  const setColormap = proto.setColormapGPU;
  proto.setColormapGPU = function (this: VoiViewport, colormap) {
    if (!colormap) return;
    setColormap.call(this, colormap);
  };
}
