// The one-click sizing tool: the region and axes of autoSize.ts on the pixel
// data of the shown image, left as a bidirectional measurement to correct.
import { getEnabledElement, metaData, type StackViewport, type Types } from '@cornerstonejs/core';
import { BaseTool, annotation as annotationApi, type Types as ToolTypes } from '@cornerstonejs/tools';
import { AUTO_SIZE_TEXT, sizeRegion, sizingTolerance } from './autoSize';
import { planarAnnotation } from './planarAnnotation';
import { pressNearHandle } from './pressGuard';
import { reportToolStatus } from './registry';

type Image = Types.IImage & { preScale?: { scaled?: boolean } };

function spacing(imageId: string, image: Image): [number, number] {
  const plane = metaData.get('imagePlaneModule', imageId) as { columnPixelSpacing?: number; rowPixelSpacing?: number } | undefined;
  const x = Number(plane?.columnPixelSpacing ?? image.columnPixelSpacing);
  const y = Number(plane?.rowPixelSpacing ?? image.rowPixelSpacing);
  return [x > 0 ? x : 1, y > 0 ? y : 1];
}

/** Sizes the region under a world point of the viewport's image; answers the status text. */
export function autoSize(viewport: StackViewport, imageId: string, world: Types.Point3): string {
  const image = viewport.getCornerstoneImage?.() as Image | undefined;
  const data = viewport.getImageData?.();
  const grey = !!image && image.imageId === imageId && !image.color && (image.numberOfComponents ?? 1) === 1;
  const index = data?.imageData?.worldToIndex?.(world as never) as number[] | undefined;
  if (!grey || !index || !index.slice(0, 2).every(Number.isFinite)) return AUTO_SIZE_TEXT.notGrey;
  const voi = viewport.getProperties?.().voiRange;
  const [X, Y] = spacing(imageId, image!);
  const result = sizeRegion({
    values: image!.getPixelData(),
    width: image!.columns,
    height: image!.rows,
    column: index[0],
    row: index[1],
    tolerance: sizingTolerance(voi ? voi.upper - voi.lower : null, image!.minPixelValue, image!.maxPixelValue, image!.slope ?? null, !!image!.preScale?.scaled),
    X,
    Y,
  });
  if ('text' in result) return result.text;
  const toWorld = data!.imageData.indexToWorld as unknown as (index: number[]) => Types.Point3;
  const points = [...result.axes.long, ...result.axes.cross].map(([c, r]) => toWorld.call(data!.imageData, [c, r, 0]));
  if (!points.every((p) => p && Array.from(p).length === 3 && Array.from(p).every(Number.isFinite))) return AUTO_SIZE_TEXT.failed;
  const made = planarAnnotation(viewport, 'Bidirectional', imageId, points.map((p) => [p[0], p[1], p[2]] as Types.Point3));
  const uid = annotationApi.state.addAnnotation(made, viewport.element);
  if (!uid) return AUTO_SIZE_TEXT.failed;
  made.invalidated = true;
  annotationApi.state.triggerAnnotationCompleted(made);
  viewport.render();
  return AUTO_SIZE_TEXT.done;
}

export class AutoSizeTool extends BaseTool {
  static toolName = 'AutoSize';

  constructor(props = {}) {
    super(props, { supportedInteractionTypes: ['Mouse', 'Touch'], configuration: {} });
  }

  /** Takes the press unless the image is missing or the press is on a drawing's handle. */
  preMouseDownCallback = (evt: ToolTypes.EventTypes.MouseDownActivateEventType): boolean => {
    const { element, currentPoints } = evt.detail;
    const viewport = getEnabledElement(element)?.viewport as StackViewport | undefined;
    const imageId = viewport?.getCurrentImageId?.();
    if (!viewport || !imageId) return false;
    if (pressNearHandle(viewport, currentPoints.canvas)) return false;
    reportToolStatus(autoSize(viewport, imageId, currentPoints.world));
    return true;
  };
}
