// What the harness viewport drew at given image pixels: each pixel's centre
// mapped through the viewport's own geometry to its canvas, with nearest
// interpolation and, for grey images, the window a reference drew with.
import { Enums, utilities, type Types } from '@cornerstonejs/core';
import { viewportPixels } from './canvasPixels';

interface DrawnAt {
  /** RGB drawn at each point. */
  rgb: number[][];
  /** The viewport's VOI range and inversion as it drew. */
  voi: { lower: number; upper: number } | null;
  invert: boolean;
}

/** Draws the viewport again with `window` ([centre, width], DICOM linear) and reads the canvas at image pixels [column, row]. */
export async function drawnAt(vp: Types.IStackViewport, points: [number, number][], window?: [number, number]): Promise<DrawnAt> {
  const props: Record<string, unknown> = { interpolationType: Enums.InterpolationType.NEAREST };
  if (window) props.voiRange = utilities.windowLevel.toLowHighRange(window[1], window[0]);
  vp.setProperties(props as never);
  const rendered = new Promise<void>((resolve) => vp.element.addEventListener(Enums.Events.IMAGE_RENDERED, () => resolve(), { once: true }));
  vp.render();
  await rendered;
  const { data, width, height } = viewportPixels();
  const canvas = vp.canvas;
  const sx = width / canvas.clientWidth;
  const sy = height / canvas.clientHeight;
  const imageData = vp.getImageData()!.imageData as unknown as { indexToWorld(ijk: number[]): number[] };
  const rgb = points.map(([c, r]) => {
    const [x, y] = vp.worldToCanvas(imageData.indexToWorld([c, r, 0]) as Types.Point3);
    const px = Math.min(width - 1, Math.max(0, Math.floor(x * sx)));
    const py = Math.min(height - 1, Math.max(0, Math.floor(y * sy)));
    const i = (py * width + px) * 4;
    return [data[i], data[i + 1], data[i + 2]];
  });
  const p = vp.getProperties();
  return { rgb, voi: p.voiRange ?? null, invert: !!p.invert };
}
