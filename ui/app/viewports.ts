// The window's viewport services on the one rendering engine: enabling and
// showing stacks, re-layout after resizes, the in-window synchronizers, and the
// hooks through which cells take part in cross-window following.
import {
  Enums,
  getRenderingEngine as findEngine,
  metaData,
  utilities as coreUtils,
  type StackViewport,
  type Types,
} from '@cornerstonejs/core';
import { SynchronizerManager, ToolGroupManager, synchronizers, type Types as ToolTypes } from '@cornerstonejs/tools';
import { stackPrefetch } from '@cornerstonejs/tools/utilities/stackPrefetch/index';
import { applyButtonBindings, selectPrimaryTool } from '../chrome/bindings';
import { getPrefs, subscribePrefs } from '../chrome/prefs';
import { cancelDrawing } from '../tools/measurements';
import { registerTools, setupStackTools } from '../tools/registry';
import { TOOL_TABLE, toolIdOf, toolNameOf } from '../tools/toolTable';
import { ENGINE_ID, imagingEngine } from '../viewer/engine';
import { filePlane, stackPlanes } from '../tools/planes';
import { Following, type CameraMessage, type FollowView, type ScrollMessage, type SyncFlags, type VoiMessage } from './follow';
import { sendLinkMessage } from './links';
import { showRemoteCursor } from './remoteCursor';
import { holdWhile } from '../viewer/imagesFirst';
import { followZoomPan, takeZoomPan } from './zoomPanFollow';

export const TOOL_GROUP_ID = 'clv-tools';

/** Tool ids of the tool table to cornerstone3D tool names. */
export const TOOL_NAMES: Record<string, string> = Object.fromEntries(TOOL_TABLE.map((r) => [r.id, r.toolName]));
const SYNC_SLICE = 'clv-sync-slice';
const SYNC_ZOOMPAN = 'clv-sync-zoompan';
const SYNC_VOI = 'clv-sync-voi';

let ratioWatch = false;
let lastRatio = 0;

function watchPixelRatio(): void {
  if (ratioWatch || typeof window === 'undefined') return;
  ratioWatch = true;
  lastRatio = window.devicePixelRatio || 1;
  const check = () => {
    const r = window.devicePixelRatio || 1;
    if (r !== lastRatio) {
      lastRatio = r;
      findEngine(ENGINE_ID)?.resize(true, true);
    }
  };
  const arm = () => {
    const r = window.devicePixelRatio || 1;
    const q = window.matchMedia?.(`(resolution: ${r}dppx), (-webkit-device-pixel-ratio: ${r})`);
    q?.addEventListener?.('change', () => {
      check();
      arm();
    }, { once: true });
  };
  arm();
  window.addEventListener('pointermove', check, true);
  window.addEventListener('pointerdown', check, true);
}

export function getRenderingEngine() {
  const engine = imagingEngine();
  watchPixelRatio();
  return engine;
}

export function getToolGroup(): ToolTypes.IToolGroup {
  getRenderingEngine();
  registerTools();
  let group = ToolGroupManager.getToolGroup(TOOL_GROUP_ID);
  if (!group) {
    group = ToolGroupManager.createToolGroup(TOOL_GROUP_ID)!;
    setupStackTools(group);
  }
  return group;
}

/**
 * Re-binds the right and middle buttons of every tool group (stack and MPR)
 * whenever those preferences change, here or in another window.
 */
export function followButtonPrefs(): () => void {
  let { right, middle } = getPrefs();
  return subscribePrefs(() => {
    const p = getPrefs();
    if (p.right === right && p.middle === middle) return;
    right = p.right;
    middle = p.middle;
    for (const group of ToolGroupManager.getAllToolGroups()) applyButtonBindings(group);
  });
}

/** Gives the left button a tool of the table; drawings in progress are cancelled first. */
export function selectTool(id: string): void {
  const name = toolNameOf(id);
  const group = getToolGroup();
  if (!name || !group.hasTool(name)) return;
  for (const vp of findEngine(ENGINE_ID)?.getViewports() ?? []) cancelDrawing(vp);
  selectPrimaryTool(group, name);
}

export function currentToolId(): string {
  const name = ToolGroupManager.getToolGroup(TOOL_GROUP_ID)?.getActivePrimaryMouseButtonTool();
  return toolIdOf(name) ?? 'scroll';
}

const loaded = new Set<string>();

export function isStackReady(id: string): boolean {
  return loaded.has(id);
}

export function enableViewport(element: HTMLDivElement, viewportId: string): StackViewport {
  performance.mark('clv-viewport-start');
  const engine = getRenderingEngine();
  engine.enableElement({
    viewportId,
    element,
    type: Enums.ViewportType.STACK,
    defaultOptions: { background: [0, 0, 0] as Types.Point3 },
  });
  getToolGroup().addViewport(viewportId, ENGINE_ID);
  performance.mark('clv-viewport-enabled');
  return engine.getViewport(viewportId) as StackViewport;
}

export function disableViewport(viewportId: string): void {
  const engine = findEngine(ENGINE_ID);
  const vp = engine?.getViewport(viewportId);
  loaded.delete(viewportId);
  following.forget(viewportId);
  if (vp) {
    try {
      stackPrefetch.disable(vp.element);
    } catch {
      // Prefetch was never on.
    }
  }
  for (const id of [SYNC_SLICE, SYNC_ZOOMPAN, SYNC_VOI]) {
    SynchronizerManager.getSynchronizer(id)?.remove({ renderingEngineId: ENGINE_ID, viewportId });
  }
  ToolGroupManager.getToolGroup(TOOL_GROUP_ID)?.removeViewports(ENGINE_ID, viewportId);
  try {
    engine?.disableElement(viewportId);
  } catch {
    // Already gone with its element.
  }
}

/** The element size each stack was last fitted to; a relayout fits again only a stack whose cell changed size. */
const fittedAt = new WeakMap<Types.IViewport, string>();

function elementSize(vp: Types.IViewport): string {
  return `${vp.element.clientWidth}x${vp.element.clientHeight}`;
}

/** The canvas holds as many pixels as it is shown with (a render copies the engine's size into it). */
function canvasFollows(vp: Types.IViewport): boolean {
  const c = vp.canvas;
  const dpr = window.devicePixelRatio || 1;
  return c.width === Math.round(c.clientWidth * dpr) && c.height === Math.round(c.clientHeight * dpr);
}

export async function showStack(viewport: StackViewport, imageIds: string[], start = 0): Promise<void> {
  performance.mark('clv-stack-asked');
  loaded.delete(viewport.id);
  try {
    stackPrefetch.disable(viewport.element);
  } catch {
    // Not on.
  }
  await holdWhile(viewport.setStack(imageIds, Math.max(0, Math.min(start, imageIds.length - 1))));
  performance.mark('clv-stack-set');
  getRenderingEngine().resize(true, true);
  viewport.resetCamera();
  viewport.render();
  loaded.add(viewport.id);
  fittedAt.set(viewport, elementSize(viewport));
  if (imageIds.length > 1) stackPrefetch.enable(viewport.element);
}

/** The stack fields cornerstone3D's setStack fills, written here without its reset of the view. */
interface StackFields {
  imageIds: string[];
  imageKeyToIndexMap: Map<string, number>;
  currentImageIdIndex: number;
  targetImageIdIndex: number;
}

/**
 * Puts a grown stack of the shown series in place: the image on screen, the
 * camera and the VOI stay as they are; only its index follows the image. False
 * when the shown image is not in the new list (the caller then shows it anew).
 */
export function growStack(viewport: StackViewport, imageIds: string[]): boolean {
  const current = viewport.getCurrentImageId();
  const at = current ? imageIds.indexOf(current) : -1;
  if (at < 0 || !loaded.has(viewport.id)) return false;
  const vp = viewport as unknown as StackFields;
  const shift = at - vp.currentImageIdIndex;
  vp.imageIds = imageIds;
  vp.imageKeyToIndexMap.clear();
  imageIds.forEach((id, i) => {
    vp.imageKeyToIndexMap.set(id, i);
    vp.imageKeyToIndexMap.set(coreUtils.imageIdToURI(id), i);
  });
  vp.currentImageIdIndex = at;
  vp.targetImageIdIndex = Math.max(0, Math.min(imageIds.length - 1, vp.targetImageIdIndex + shift));
  try {
    stackPrefetch.disable(viewport.element);
  } catch {
    // Not on.
  }
  if (imageIds.length > 1) stackPrefetch.enable(viewport.element);
  return true;
}

let relayoutFrame = 0;

/**
 * Fits every shown stack whose cell changed size to it again, keeping its
 * zoom, rotation and flips; a stack whose cell kept its size keeps its whole
 * camera, and a hidden one (a size of zero) waits until it is shown. The
 * engine takes the cells' sizes at once even when it leaves the rest of the
 * resize to a pending render, so the fit needs no wait; a canvas still at
 * another size gets a render, which brings it to the engine's size.
 */
export function relayoutViewports(): void {
  if (relayoutFrame) return;
  relayoutFrame = requestAnimationFrame(() => {
    relayoutFrame = 0;
    const engine = findEngine(ENGINE_ID);
    if (!engine) return;
    engine.resize(true, true);
    for (const vp of engine.getViewports()) {
      if (!loaded.has(vp.id) || vp.element.clientWidth === 0 || vp.element.clientHeight === 0) continue;
      if (fittedAt.get(vp) !== elementSize(vp)) fitToCell(vp as StackViewport);
      else if (!canvasFollows(vp)) vp.render();
    }
  });
}

/** Fits a stack to its cell's size again, keeping its zoom, rotation and flips. */
function fitToCell(s: StackViewport): void {
  const p = s.getViewPresentation?.() as { rotation?: number; flipHorizontal?: boolean; flipVertical?: boolean } | undefined;
  const zoom = s.getZoom();
  s.resetCamera();
  s.setViewPresentation?.({ rotation: p?.rotation ?? 0, flipHorizontal: !!p?.flipHorizontal, flipVertical: !!p?.flipVertical } as never);
  if (Math.abs(zoom - 1) > 0.001) s.setZoom(zoom);
  fittedAt.set(s, elementSize(s));
  s.render();
}

/** Drops the stored spatial registrations of a pair, both ways: they go stale when a cell's series changes. */
function clearRegistration(a: string, b: string): void {
  coreUtils.spatialRegistrationMetadataProvider.add([a, b], undefined as never);
  coreUtils.spatialRegistrationMetadataProvider.add([b, a], undefined as never);
}

/** Largest difference of direction cosines that still counts as one orientation. */
const SAME_ORIENTATION = 0.05;

/**
 * Registers two stacks of different frames of reference by translation, from
 * the planes of their current images (cornerstone3D's own helper looks the
 * planes up under the slice index instead of the image id and so never registers
 * a stack). Stacks of different orientations stay unregistered.
 */
function registerPair(a: StackViewport, b: StackViewport): void {
  const pa = filePlane(a.getCurrentImageId());
  const pb = filePlane(b.getCurrentImageId());
  if (!pa || !pb) return;
  const ia = [...pa.rowCosines, ...pa.columnCosines];
  const ib = [...pb.rowCosines, ...pb.columnCosines];
  if (!ia.every((v, i) => Math.abs(v - ib[i]) < SAME_ORIENTATION)) return;
  const t = pa.imagePositionPatient.map((v, i) => v - pb.imagePositionPatient[i]);
  coreUtils.spatialRegistrationMetadataProvider.add([a.id, b.id], [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t[0], t[1], t[2], 1] as never);
}

export function linkViewports(viewportIds: string[], slice: boolean, voi: boolean): void {
  for (const id of [SYNC_SLICE, SYNC_ZOOMPAN, SYNC_VOI]) {
    if (SynchronizerManager.getSynchronizer(id)) SynchronizerManager.destroySynchronizer(id);
  }
  if (viewportIds.length < 2) return;
  const engine = findEngine(ENGINE_ID);
  const made: { sync: ReturnType<typeof synchronizers.createVOISynchronizer>; ids: string[] }[] = [];
  if (slice) {
    // Images without planes of their own follow by index across windows; by position they would all sit at the default.
    const planed = viewportIds.filter((id) => {
      const current = (engine?.getViewport(id) as StackViewport | undefined)?.getCurrentImageId?.();
      return !!current && !!filePlane(current);
    });
    for (let i = 0; i < viewportIds.length; i++) {
      for (let j = i + 1; j < viewportIds.length; j++) clearRegistration(viewportIds[i], viewportIds[j]);
    }
    for (let i = 0; i < planed.length; i++) {
      for (let j = i + 1; j < planed.length; j++) {
        const a = engine?.getViewport(planed[i]) as StackViewport | undefined;
        const b = engine?.getViewport(planed[j]) as StackViewport | undefined;
        if (!a || !b || a.getFrameOfReferenceUID() === b.getFrameOfReferenceUID()) continue;
        registerPair(a, b);
      }
    }
    if (planed.length >= 2) made.push({ sync: synchronizers.createImageSliceSynchronizer(SYNC_SLICE), ids: planed });
    made.push({ sync: SynchronizerManager.createSynchronizer(SYNC_ZOOMPAN, Enums.Events.CAMERA_MODIFIED, followZoomPan), ids: viewportIds });
  }
  if (voi) {
    made.push({
      sync: synchronizers.createVOISynchronizer(SYNC_VOI, { syncInvertState: false, syncColormap: false }),
      ids: viewportIds,
    });
  }
  for (const { sync, ids } of made) {
    for (const viewportId of ids) sync.add({ renderingEngineId: ENGINE_ID, viewportId });
  }
}

export function teardownViewports(): void {
  for (const id of [SYNC_SLICE, SYNC_ZOOMPAN, SYNC_VOI]) {
    if (SynchronizerManager.getSynchronizer(id)) SynchronizerManager.destroySynchronizer(id);
  }
  ToolGroupManager.destroyToolGroup(TOOL_GROUP_ID);
  const engine = findEngine(ENGINE_ID);
  for (const vp of engine?.getViewports() ?? []) disableViewport(vp.id);
  loaded.clear();
}

// ---- following across the windows of the set ---------------------------------

export const following = new Following();

function studyUidOf(imageId: string | undefined): string {
  if (!imageId) return '';
  const general = (imageMeta('generalStudyModule', imageId) as { studyInstanceUID?: string } | undefined)?.studyInstanceUID;
  return typeof general === 'string' ? general : '';
}

function modalityOf(imageId: string | undefined): string {
  if (!imageId) return '';
  const s = imageMeta('generalSeriesModule', imageId) as { modality?: string } | undefined;
  return typeof s?.modality === 'string' ? s.modality : '';
}

function imageMeta(type: string, imageId: string): unknown {
  try {
    return metaData.get(type, imageId);
  } catch {
    return undefined;
  }
}

function viewsWithImages(): { vp: StackViewport; view: FollowView }[] {
  const engine = findEngine(ENGINE_ID);
  const group = ToolGroupManager.getToolGroup(TOOL_GROUP_ID);
  if (!engine || !group) return [];
  const out: { vp: StackViewport; view: FollowView }[] = [];
  for (const { viewportId } of group.getViewportsInfo()) {
    const vp = engine.getViewport(viewportId) as StackViewport | undefined;
    if (!vp || !loaded.has(viewportId)) continue;
    const ids = vp.getImageIds?.() ?? [];
    if (!ids.length) continue;
    out.push({ vp, view: followView(vp) });
  }
  return out;
}

function followView(vp: StackViewport): FollowView {
  const ids = vp.getImageIds();
  const current = vp.getCurrentImageId();
  return {
    id: vp.id,
    imageIds: ids,
    index: vp.getCurrentImageIdIndex(),
    study: studyUidOf(current),
    planes: stackPlanes(ids),
    modality: modalityOf(current),
  };
}

export function setSyncFlags(flags: SyncFlags): void {
  following.flags = { ...flags };
}

export function rememberImageIndex(vp: StackViewport): void {
  following.rememberIndex(vp.id, vp.getCurrentImageIdIndex());
}

export function sendScroll(vp: StackViewport, index: number, delta?: number): void {
  const msg = following.localScroll(followView(vp), index, delta);
  if (msg) sendLinkMessage(msg as never);
}

export function markCameraSource(vp: StackViewport): void {
  following.cameraSource = vp.id;
}

let cameraFrame = 0;
export function sendCamera(vp: StackViewport): void {
  if (cameraFrame) return;
  cameraFrame = requestAnimationFrame(() => {
    cameraFrame = 0;
    // A stack being (re)set has no camera to tell.
    if (!loaded.has(vp.id)) return;
    const canvas = vp.canvas;
    const msg = following.localCamera(vp.id, vp.getZoom(), vp.getPan() as [number, number], canvas?.clientWidth ?? 0, canvas?.clientHeight ?? 0);
    if (msg) sendLinkMessage(msg as never);
  });
}

export function sendVoi(vp: StackViewport): void {
  const range = vp.getProperties?.().voiRange;
  if (!range) return;
  const msg = following.localVoi(range.lower, range.upper, modalityOf(vp.getCurrentImageId()));
  if (msg) sendLinkMessage(msg as never);
}

/** Applies a `cursor`, `scroll`, `camera` or `voi` message of the partner window. */
export function applyRemoteView(msg: { type: string }): void {
  if (msg.type === 'cursor') {
    showRemoteCursor(msg as never);
    return;
  }
  const views = viewsWithImages();
  if (msg.type === 'scroll') {
    const moves = following.applyScroll(msg as ScrollMessage, views.map((v) => v.view));
    for (const m of moves) views.find((v) => v.vp.id === m.id)?.vp.setImageIdIndex(m.index);
  } else if (msg.type === 'camera') {
    const c = msg as CameraMessage;
    if (!following.applyCamera(c) || !Number.isFinite(c.zoom) || !Array.isArray(c.pan)) return;
    for (const { vp } of views) {
      const pan = [c.pan[0] * (vp.canvas?.clientWidth ?? 0), c.pan[1] * (vp.canvas?.clientHeight ?? 0)] as Types.Point2;
      if (takeZoomPan(vp, c.zoom, pan)) vp.render();
    }
  } else if (msg.type === 'voi') {
    const v = msg as VoiMessage;
    const ids = new Set(following.applyVoi(v, views.map((x) => x.view)));
    for (const { vp } of views) {
      if (!ids.has(vp.id)) continue;
      vp.setProperties({ voiRange: { lower: v.lower, upper: v.upper } });
      vp.render();
    }
  }
}
