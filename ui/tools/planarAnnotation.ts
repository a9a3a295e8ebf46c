// A drawing made by a click tool rather than by a drag: an annotation of the
// named tool on one image, in the viewport's current view plane.
import { utilities as coreUtils, type StackViewport, type Types } from '@cornerstonejs/core';
import type { Types as ToolTypes } from '@cornerstonejs/tools';

export function planarAnnotation(
  vp: StackViewport,
  toolName: string,
  imageId: string,
  points: Types.Point3[],
  more: { data?: Record<string, unknown>; metadata?: Record<string, unknown> } = {},
): ToolTypes.Annotation {
  const camera = vp.getCamera();
  return {
    annotationUID: coreUtils.uuidv4(),
    highlighted: false,
    invalidated: true,
    isLocked: false,
    isVisible: true,
    metadata: {
      toolName,
      viewPlaneNormal: [...(camera.viewPlaneNormal ?? [0, 0, 1])] as Types.Point3,
      viewUp: [...(camera.viewUp ?? [0, -1, 0])] as Types.Point3,
      FrameOfReferenceUID: vp.getFrameOfReferenceUID(),
      referencedImageId: imageId,
      ...more.metadata,
    } as ToolTypes.Annotation['metadata'],
    data: {
      handles: {
        points,
        activeHandleIndex: null,
        textBox: {
          hasMoved: false,
          worldPosition: [0, 0, 0],
          worldBoundingBox: { topLeft: [0, 0, 0], topRight: [0, 0, 0], bottomLeft: [0, 0, 0], bottomRight: [0, 0, 0] },
        },
      },
      cachedStats: {},
      label: '',
      ...more.data,
    },
  } as unknown as ToolTypes.Annotation;
}
