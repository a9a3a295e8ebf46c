// The 3D volume rendering: its viewport and tool group, presets, the reset
// camera and saved views, and the camera's turn about the view-up axis.
import { Enums, setVolumesForViewports, type RenderingEngine, type StackViewport, type Types } from '@cornerstonejs/core';
import { waitForRender } from '../export/capture';
import { make3dGroup } from './planeTools';
import { VIEWPORT_3D } from './tables';

export type Camera = Types.ICamera;

export interface SavedView {
  preset: string;
  camera: Camera;
}

export function camera3d(vp: Types.IVolumeViewport): Camera {
  return structuredClone(vp.getCamera());
}

export async function make3d(engine: RenderingEngine, element: HTMLDivElement, volumeId: string, preset: string): Promise<{ viewport: Types.IVolumeViewport; reset: Camera }> {
  engine.enableElement({
    viewportId: VIEWPORT_3D,
    type: Enums.ViewportType.VOLUME_3D,
    element,
    defaultOptions: { orientation: Enums.OrientationAxis.CORONAL, background: [0, 0, 0] as Types.Point3 },
  });
  make3dGroup(VIEWPORT_3D);
  await setVolumesForViewports(engine, [{ volumeId }], [VIEWPORT_3D]);
  const viewport = engine.getViewport(VIEWPORT_3D) as Types.IVolumeViewport;
  viewport.setProperties({ preset });
  await drawnOnce(viewport);
  return { viewport, reset: camera3d(viewport) };
}

/**
 * Renders the view and waits until its picture is really on the canvas. The
 * graphics work of a first volume render can be deferred to the next read of
 * the canvas, which would make whatever comes next (leaving 3D, say) pay for
 * it; reading one pixel makes the build pay, while its note is shown.
 */
async function drawnOnce(viewport: Types.IVolumeViewport): Promise<void> {
  await waitForRender(viewport as unknown as StackViewport);
  viewport.canvas.getContext('2d')?.getImageData(0, 0, 1, 1);
}

export function applyPreset3d(vp: Types.IVolumeViewport, preset: string): void {
  vp.setProperties({ preset });
  vp.render();
}

export function restoreCamera(vp: Types.IVolumeViewport, camera: Camera): void {
  vp.setCamera(structuredClone(camera));
  vp.render();
}

/** Turns the camera by `degrees` about its view-up axis, keeping view-up orthogonal. */
export function turnCamera(vp: Types.IVolumeViewport, degrees: number): void {
  const internal = vp as unknown as {
    getVtkActiveCamera(): { azimuth(d: number): void; orthogonalizeViewUp(): void };
    getRenderer(): { resetCameraClippingRange(): void };
  };
  const cam = internal.getVtkActiveCamera();
  cam.azimuth(degrees);
  cam.orthogonalizeViewUp();
  internal.getRenderer().resetCameraClippingRange();
}
