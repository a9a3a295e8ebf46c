// The tool table, the measurement store and calibration, reachable from the
// browser tests as window.clvMeasure.
import '../../tools/install';
import { Enums, type StackViewport } from '@cornerstonejs/core';
import { Enums as ToolEnums, ToolGroupManager, annotation } from '@cornerstonejs/tools';
import { selectPrimaryTool } from '../../chrome/bindings';
import { ENGINE_ID, imagingEngine, initImaging } from '../../viewer/engine';
import { setupStackTools } from '../../tools/registry';
import * as ops from '../../tools/measurements';
import * as store from '../../viewer/measureStore';
import * as calibration from '../../viewer/calibration';
import { installMeasurementLink, takeMeasuredNotice } from '../../app/measurementLink';
import { naturalOf } from '../../tools/view';

const GROUP = 'clv-tools-harness';
let made = 0;

/** Shows image ids in the harness's one element as a stack viewport of the page's tool group. */
async function view(imageIds: string[], index = 0): Promise<StackViewport> {
  initImaging();
  const engine = imagingEngine();
  const element = document.getElementById('vp') as HTMLDivElement;
  let group = ToolGroupManager.getToolGroup(GROUP);
  if (!group) {
    group = ToolGroupManager.createToolGroup(GROUP)!;
    setupStackTools(group);
  }
  for (const v of engine.getViewports()) {
    group.removeViewports(ENGINE_ID, v.id);
    engine.disableElement(v.id);
  }
  const id = `mvp${made++}`;
  engine.enableElement({ viewportId: id, type: Enums.ViewportType.STACK, element });
  group.addViewport(id, ENGINE_ID);
  const vp = engine.getViewport(id) as StackViewport;
  const rendered = new Promise<void>((r) => element.addEventListener(Enums.Events.IMAGE_RENDERED, () => r(), { once: true }));
  await vp.setStack(imageIds, index);
  vp.render();
  await rendered;
  return vp;
}

function current(): StackViewport {
  return imagingEngine().getViewports()[0] as StackViewport;
}

function useTool(toolName: string): void {
  selectPrimaryTool(ToolGroupManager.getToolGroup(GROUP)!, toolName);
}

/**
 * Every annotation's statistics computed again from its final handles and
 * drawn: a drag's last statistics may otherwise still wait in the tools' throttle.
 */
async function settle(): Promise<void> {
  const vp = current();
  const all = annotation.state.getAllAnnotations() as { invalidated?: boolean; data: { cachedStats?: object }; metadata: { referencedImageId?: string } }[];
  // The tools tell of a drawing only when one is on the image.
  if (!all.some((a) => a.metadata.referencedImageId === vp.getCurrentImageId())) return;
  for (const a of all) {
    a.data.cachedStats = {};
    a.invalidated = true;
  }
  const drawn = new Promise<void>((r) => vp.element.addEventListener(ToolEnums.Events.ANNOTATION_RENDERED, () => r(), { once: true }));
  vp.render();
  await drawn;
}

/** The texts the tools drew beside their drawings. */
function texts(): string[] {
  return [...document.querySelectorAll('#vp svg text')]
    .flatMap((t) => {
      const spans = [...t.querySelectorAll('tspan')];
      return spans.length ? spans.map((s) => s.textContent ?? '') : [t.textContent ?? ''];
    })
    .filter(Boolean);
}

function annotations(): { uid: string; toolName: string; ref: string; stats: unknown }[] {
  return (annotation.state.getAllAnnotations() as never[]).map((a: { annotationUID: string; metadata: { toolName: string; referencedImageId: string }; data: { cachedStats: unknown } }) => ({
    uid: a.annotationUID,
    toolName: a.metadata.toolName,
    ref: a.metadata.referencedImageId,
    stats: a.data.cachedStats,
  }));
}

Object.assign(window, {
  clvMeasure: {
    view,
    current,
    useTool,
    settle,
    texts,
    annotations,
    ops,
    store,
    calibration,
    naturalOf,
    installMeasurementLink,
    takeMeasuredNotice,
    render: () => current()?.render(),
  },
});
