// The linked cursor and the cross-reference lines on the window's viewports:
// a point placed in one cell goes to the cells of the same study here and to
// the partner window; the partner's points come back through `cursor`.
import { getRenderingEngine as findEngine, metaData, type StackViewport, type Types } from '@cornerstonejs/core';
import { Enums as ToolEnums, ToolGroupManager } from '@cornerstonejs/tools';
import { CROSS_LINES_TOOL } from '../tools/CrossReferenceLinesTool';
import { LINKED_CURSOR_TOOL, type LinkedCursorTool } from '../tools/LinkedCursorTool';
import { ENGINE_ID } from '../viewer/engine';
import { sendLinkMessage } from './links';
import { setViewerHooks } from './viewerHooks';
import { setRemoteCursorView } from './remoteCursor';
import { getToolGroup, isStackReady, TOOL_GROUP_ID } from './viewports';

export interface CursorMessage {
  type: 'cursor';
  world: [number, number, number];
  study: string;
  frame: string;
}

function studyOf(vp: StackViewport): string {
  const id = vp.getCurrentImageId?.();
  if (!id) return '';
  try {
    const uid = (metaData.get('generalStudyModule', id) as { studyInstanceUID?: unknown } | undefined)?.studyInstanceUID;
    return typeof uid === 'string' ? uid : '';
  } catch {
    return '';
  }
}

/** The window's viewports that show images, in tool-group order. */
function shownViewports(): StackViewport[] {
  const engine = findEngine(ENGINE_ID);
  const group = ToolGroupManager.getToolGroup(TOOL_GROUP_ID);
  if (!engine || !group) return [];
  return group
    .getViewportsInfo()
    .map(({ viewportId }) => engine.getViewport(viewportId) as StackViewport | undefined)
    .filter((vp): vp is StackViewport => !!vp && isStackReady(vp.id) && !!vp.getImageIds?.().length);
}

/** Viewports of the same study as the point, or of its frame of reference when the point has no study. */
export function matchingViewports(study: string, frame: string, except?: string): StackViewport[] {
  return shownViewports().filter((vp) => vp.id !== except && (study ? studyOf(vp) === study : !!frame && vp.getFrameOfReferenceUID() === frame));
}

function cursorTool(): LinkedCursorTool | undefined {
  return getToolGroup().getToolInstance(LINKED_CURSOR_TOOL) as LinkedCursorTool | undefined;
}

export function placeLinkedCursor(vp: StackViewport, canvas: Types.Point2, pressed: boolean): void {
  const tool = cursorTool();
  if (!tool || !vp.getImageIds?.().length) return;
  const study = studyOf(vp);
  const frame = vp.getFrameOfReferenceUID() ?? '';
  const world = tool.place(vp, canvas, matchingViewports(study, frame, vp.id), pressed);
  if (!world.every(Number.isFinite)) return;
  const msg: CursorMessage = { type: 'cursor', world: [world[0], world[1], world[2]], study, frame };
  sendLinkMessage(msg as never);
}

/** The partner's cursor: shown on this window's viewports of its study (or frame), whatever the sync flags. */
export function showRemoteCursor(msg: Partial<CursorMessage>): void {
  const w = msg.world;
  if (!Array.isArray(w) || w.length !== 3 || !w.every((x) => typeof x === 'number' && Number.isFinite(x))) return;
  const group = getToolGroup();
  const tool = cursorTool();
  if (!tool) return;
  // The mark is drawn only by a tool that takes part in rendering.
  const mode = group.getToolOptions(LINKED_CURSOR_TOOL)?.mode;
  const { Active, Passive, Enabled } = ToolEnums.ToolModes;
  if (mode !== Active && mode !== Passive && mode !== Enabled) group.setToolEnabled(LINKED_CURSOR_TOOL);
  tool.showFromOtherWindow(w as Types.Point3, matchingViewports(String(msg.study ?? ''), String(msg.frame ?? '')));
  findEngine(ENGINE_ID)?.render();
}

function isCursorTool(): boolean {
  return ToolGroupManager.getToolGroup(TOOL_GROUP_ID)?.getActivePrimaryMouseButtonTool() === LINKED_CURSOR_TOOL;
}

/**
 * The cell's side of the cursor: a left press places it, a drag moves it (at
 * most once per animation frame), while the cursor is the left-button tool.
 */
export function trackLinkedCursor(host: HTMLElement, viewport: () => StackViewport | null, canvasPoint: (e: MouseEvent) => Types.Point2): () => void {
  let down = false;
  let frame = 0;
  let last: Types.Point2 | null = null;
  const onDown = (e: MouseEvent) => {
    const vp = viewport();
    if (e.button !== 0 || e.ctrlKey || !vp || !isCursorTool()) return;
    down = true;
    placeLinkedCursor(vp, canvasPoint(e), true);
  };
  const follow = () => {
    frame = 0;
    const vp = viewport();
    if (vp && last) placeLinkedCursor(vp, last, false);
  };
  const onMove = (e: MouseEvent) => {
    if (!down) return;
    last = canvasPoint(e);
    if (!frame) frame = requestAnimationFrame(follow);
  };
  const onUp = (e: MouseEvent) => {
    if (e.button !== 0 || !down) return;
    down = false;
    // The drag ends where it was let go: a move still waiting for its frame is placed now.
    if (frame) {
      cancelAnimationFrame(frame);
      follow();
    }
  };
  host.addEventListener('mousedown', onDown, true);
  window.addEventListener('mousemove', onMove, true);
  window.addEventListener('mouseup', onUp, true);
  return () => {
    cancelAnimationFrame(frame);
    host.removeEventListener('mousedown', onDown, true);
    window.removeEventListener('mousemove', onMove, true);
    window.removeEventListener('mouseup', onUp, true);
  };
}

/** The lines follow the switch, with the active cell as their source. */
export function setReferenceLines(on: boolean, sourceViewportId: string | null): void {
  const group = getToolGroup();
  if (!group.hasTool(CROSS_LINES_TOOL)) return;
  group.setToolConfiguration(CROSS_LINES_TOOL, { sourceViewportId: sourceViewportId ?? '' });
  if (on && sourceViewportId) group.setToolEnabled(CROSS_LINES_TOOL);
  else group.setToolDisabled(CROSS_LINES_TOOL);
  findEngine(ENGINE_ID)?.render();
}

setViewerHooks({ setReferenceLines });
setRemoteCursorView(showRemoteCursor);
