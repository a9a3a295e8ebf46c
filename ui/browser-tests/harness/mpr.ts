// The MPR view mounted on its own in an element, reachable from the browser
// tests as window.clvMpr: what it reported, its viewports and canvases.
import '../../tools/install';
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { cache, cornerstoneMeshLoader, Enums, geometryLoader } from '@cornerstonejs/core';
import { ToolGroupManager } from '@cornerstonejs/tools';
import { imagingEngine, initImaging } from '../../viewer/engine';
import { MprView, type MprViewProps } from '../../mpr/MprView';
import { mprController } from '../../mpr/session';
import { volumeToStl } from '../../mpr/stlExport';
import type { SeriesGroup } from '../../viewer/records';

interface Mounted {
  events: string[];
  setCrosshair(on: boolean): void;
  setTool(id: string): void;
  unmount(): void;
}

/** Mounts the view for a series; its reports are kept in `events`. */
function mount(el: HTMLElement, series: SeriesGroup, voi: MprViewProps['voiRange']): Mounted {
  initImaging();
  const root = createRoot(el);
  const events: string[] = [];
  let crosshair = true;
  let tool = 'scroll';
  const render = () =>
    root.render(
      createElement(MprView, {
        series,
        voiRange: voi,
        crosshair,
        tool,
        onCrosshair: (on) => {
          events.push(`crosshair:${on}`);
          crosshair = on;
          render();
        },
        onReady: () => events.push('ready'),
        onExit: () => events.push('exit'),
        onError: (t) => events.push(`error:${t}`),
        onNote: (t) => events.push(`note:${t}`),
      }),
    );
  render();
  return {
    events,
    setCrosshair: (on) => {
      crosshair = on;
      render();
    },
    setTool: (id) => {
      tool = id;
      render();
    },
    unmount: () => root.unmount(),
  };
}

/** Grey values of a viewport's canvas as the user sees them. */
function pixels(viewportId: string): { width: number; height: number; grey: number[] } {
  const vp = imagingEngine().getViewport(viewportId);
  const canvas = vp.canvas;
  const probe = document.createElement('canvas');
  probe.width = canvas.width;
  probe.height = canvas.height;
  const ctx = probe.getContext('2d')!;
  ctx.drawImage(canvas, 0, 0);
  const d = ctx.getImageData(0, 0, probe.width, probe.height).data;
  const grey: number[] = [];
  for (let i = 0; i < d.length; i += 4) grey.push(Math.max(d[i], d[i + 1], d[i + 2]));
  return { width: probe.width, height: probe.height, grey };
}

function worldToCanvas(viewportId: string, point: number[]): number[] {
  return imagingEngine().getViewport(viewportId).worldToCanvas(point as never) as number[];
}

async function stlOf(volumeId: string, iso: number): Promise<{ bytes: ArrayBuffer; triangles: number; step: number }> {
  const r = await volumeToStl(volumeId, iso);
  return { bytes: r.bytes.buffer as ArrayBuffer, triangles: r.triangles, step: r.step };
}

/** Bytes of a binary STL read back by cornerstone's own mesh loader: its triangles and bounds. */
async function meshOfStl(bytes: ArrayBuffer): Promise<{ triangles: number; bounds: number[] }> {
  const url = URL.createObjectURL(new Blob([bytes]));
  try {
    const load = cornerstoneMeshLoader(`mesh:${url}`, { geometryData: { id: url, format: Enums.MeshType.STL } } as never, geometryLoader.getOptions());
    const geometry = (await load.promise) as { data: { defaultActor: { getMapper(): { getInputData(): PolyData } } } };
    const polyData = geometry.data.defaultActor.getMapper().getInputData();
    return { triangles: polyData.getPolys().getNumberOfCells(), bounds: polyData.getBounds() };
  } finally {
    URL.revokeObjectURL(url);
  }
}

interface PolyData {
  getPolys(): { getNumberOfCells(): number };
  getBounds(): number[];
}

Object.assign(window, {
  clvMpr: {
    mount,
    pixels,
    worldToCanvas,
    stlOf,
    meshOfStl,
    engine: imagingEngine,
    cache,
    toolGroup: (id: string) => ToolGroupManager.getToolGroup(id),
    controller: mprController,
  },
});
