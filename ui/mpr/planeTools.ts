// The tool groups of the MPR views: the planes' group with the crosshairs and
// the measuring tools, the 3D view's rotate/zoom/pan group, and the switch of
// the primary button between the crosshairs and the selected tool.
import { ToolGroupManager, Enums as ToolEnums, annotation, type Types as ToolTypes } from '@cornerstonejs/tools';
import { applyButtonBindings } from '../chrome/bindings';
import { ENGINE_ID } from '../viewer/engine';
import { registerTools, toolConfig } from '../tools/registry';
import { GROUP_3D, MEASURING_TOOLS, OTHER_LINE_COLOUR, PLANES, PLANE_GROUP, PLANE_TOOLS, planeViewportId } from './tables';

const { MouseBindings } = ToolEnums;
export const CROSSHAIRS = 'Crosshairs';
const NAVIGATION = ['WindowLevel', 'Pan', 'Zoom', 'StackScroll'];

function planeColour(viewportId: string): string {
  return PLANES.find((p) => planeViewportId(p.key) === viewportId)?.colour ?? OTHER_LINE_COLOUR;
}

function fresh(id: string): ToolTypes.IToolGroup {
  if (ToolGroupManager.getToolGroup(id)) ToolGroupManager.destroyToolGroup(id);
  return ToolGroupManager.createToolGroup(id)!;
}

/** The planes' tool group, made anew with the three plane viewports in it. */
export function makePlaneGroup(): ToolTypes.IToolGroup {
  registerTools();
  const group = fresh(PLANE_GROUP);
  for (const name of NAVIGATION) group.addTool(name);
  group.addTool(CROSSHAIRS, {
    getReferenceLineColor: planeColour,
    getReferenceLineControllable: () => true,
    getReferenceLineDraggableRotatable: () => true,
    getReferenceLineSlabThicknessControlsOn: () => false,
  });
  for (const name of MEASURING_TOOLS) group.addTool(name, toolConfig(name));
  for (const p of PLANES) group.addViewport(planeViewportId(p.key), ENGINE_ID);
  for (const name of MEASURING_TOOLS) group.setToolPassive(name);
  group.setToolActive('StackScroll', { bindings: [{ mouseButton: MouseBindings.Wheel }, { mouseButton: MouseBindings.Primary }] });
  applyButtonBindings(group);
  group.setToolEnabled(CROSSHAIRS);
  return group;
}

/** The 3D view's group: rotate on the primary button, zoom on the secondary and the wheel, pan on the middle. */
export function make3dGroup(viewportId: string): ToolTypes.IToolGroup {
  registerTools();
  const group = fresh(GROUP_3D);
  group.addTool('TrackballRotate');
  group.addTool('Zoom');
  group.addTool('Pan');
  group.addViewport(viewportId, ENGINE_ID);
  group.setToolActive('TrackballRotate', { bindings: [{ mouseButton: MouseBindings.Primary }] });
  group.setToolActive('Zoom', { bindings: [{ mouseButton: MouseBindings.Secondary }, { mouseButton: MouseBindings.Wheel }] });
  group.setToolActive('Pan', { bindings: [{ mouseButton: MouseBindings.Auxiliary }] });
  return group;
}

/** The tool the primary button gets with the crosshair off: the selected one when the planes carry it. */
export function planeToolFor(toolId: string): string {
  return PLANE_TOOLS[toolId] ?? 'StackScroll';
}

/**
 * With the crosshair on, the crosshairs take the primary button (the tool
 * there becomes passive); with it off the selected tool does, and the
 * crosshairs go back to only being drawn.
 */
export function applyMprTool(crosshair: boolean, toolId: string): void {
  const group = ToolGroupManager.getToolGroup(PLANE_GROUP);
  if (!group) return;
  const current = group.getActivePrimaryMouseButtonTool();
  const next = crosshair ? CROSSHAIRS : planeToolFor(toolId);
  if (current === next) return;
  if (current === CROSSHAIRS) group.setToolEnabled(CROSSHAIRS);
  // Other bindings of the previous tool (the wheel, the right button) stay.
  else if (current) group.setToolPassive(current, { removeAllBindings: [{ mouseButton: MouseBindings.Primary }] });
  group.setToolActive(next, { bindings: [{ mouseButton: MouseBindings.Primary }] });
}

/** Ends both groups and the crosshairs' marks. */
export function destroyMprGroups(): void {
  for (const id of [GROUP_3D, PLANE_GROUP]) {
    try {
      if (ToolGroupManager.getToolGroup(id)) ToolGroupManager.destroyToolGroup(id);
    } catch {
      // A group half torn down by a failed build.
    }
  }
  const manager = annotation.state.getAnnotationManager();
  for (const a of annotation.state.getAllAnnotations()) {
    if (a.metadata?.toolName === CROSSHAIRS && a.annotationUID) manager.removeAnnotation(a.annotationUID);
  }
}
