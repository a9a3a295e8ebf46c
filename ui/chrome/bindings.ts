// Mouse buttons to cornerstone3D tool bindings: right and middle drags are
// bound from the preferences at all times; the left button's tool is switched.
import { Enums as ToolEnums, type Types as ToolTypes } from '@cornerstonejs/tools';
import { LINKED_CURSOR_TOOL, removeLinkedCursors } from '../tools/LinkedCursorTool';
import { getRenderingEngines } from '@cornerstonejs/core';
import { getPrefs, type DragTool } from './prefs';

type ToolGroup = ToolTypes.IToolGroup;
const { MouseBindings } = ToolEnums;

export const DRAG_TOOL_NAMES: Record<DragTool, string> = { wl: 'WindowLevel', zoom: 'Zoom', pan: 'Pan' };

/** Binds the right and middle buttons of a tool group to the tools the preferences name. */
export function applyButtonBindings(group: ToolGroup): void {
  const { right, middle } = getPrefs();
  const primary = group.getActivePrimaryMouseButtonTool();
  for (const name of Object.values(DRAG_TOOL_NAMES)) {
    if (!group.hasTool(name)) continue;
    group.setToolPassive(name, {
      removeAllBindings: [{ mouseButton: MouseBindings.Secondary }, { mouseButton: MouseBindings.Auxiliary }],
    });
  }
  const r = DRAG_TOOL_NAMES[right];
  const m = DRAG_TOOL_NAMES[middle];
  if (group.hasTool(r)) group.setToolActive(r, { bindings: [{ mouseButton: MouseBindings.Secondary }] });
  if (group.hasTool(m)) group.setToolActive(m, { bindings: [{ mouseButton: MouseBindings.Auxiliary }] });
  if (primary && group.hasTool(primary)) {
    group.setToolActive(primary, { bindings: [{ mouseButton: MouseBindings.Primary }] });
  }
}

/** Gives the left button another tool; the linked cursor is switched off and its marks removed. */
export function selectPrimaryTool(group: ToolGroup, toolName: string): void {
  const current = group.getActivePrimaryMouseButtonTool();
  if (current === toolName) return;
  // A cursor shown for the other window (the tool only drawing, not the left button's) goes too.
  const cursorShown = group.getToolOptions(LINKED_CURSOR_TOOL)?.mode === ToolEnums.ToolModes.Enabled;
  if (current === LINKED_CURSOR_TOOL || cursorShown) {
    group.setToolDisabled(LINKED_CURSOR_TOOL);
    removeLinkedCursors();
    for (const engine of getRenderingEngines() ?? []) engine.render();
  }
  if (current && current !== LINKED_CURSOR_TOOL) {
    group.setToolPassive(current, { removeAllBindings: [{ mouseButton: MouseBindings.Primary }] });
  }
  group.setToolActive(toolName, { bindings: [{ mouseButton: MouseBindings.Primary }] });
}
