// Registration of the tool classes (once per page) and the set-up of the stack
// viewports' tool group (once per window).
import { eventTarget } from '@cornerstonejs/core';
import {
  AngleTool,
  ArrowAnnotateTool,
  BidirectionalTool,
  CobbAngleTool,
  CrosshairsTool,
  Enums as ToolEnums,
  LengthTool,
  MagnifyTool,
  PanTool,
  StackScrollTool,
  TrackballRotateTool,
  ZoomTool,
  addTool,
  annotation as annotationApi,
  type Types as ToolTypes,
} from '@cornerstonejs/tools';
import { applyButtonBindings, selectPrimaryTool } from '../chrome/bindings';
import { setDisplay } from './display';
import {
  CTRTool,
  CornerEllipticalROITool,
  DeviationTool,
  GentleWindowLevelTool,
  PencilTool,
  PolygonTool,
  PolylineTool,
  ValueProbeTool,
  contourLines,
  deviationLines,
  lengthLines,
  probeLines,
} from './toolClasses';
import { MEASUREMENT_TOOLS, TOOL_TABLE, defaultToolId, isMeasurementTool, toolNameOf } from './toolTable';

type ToolClass = Parameters<typeof addTool>[0];

/** Classes of other parts of the viewer (linked cursor, cross-reference lines, automatic sizing, bleed volume) join here. */
const extraTools = new Map<string, ToolClass>();

export function provideToolClass(name: string, cls: ToolClass): void {
  extraTools.set(name, cls);
}

// ---- the main component's callbacks --------------------------------------------

type ArrowPrompt = (initial: string) => Promise<string | null | undefined>;
let arrowPrompt: ArrowPrompt = async () => null;
let toolStatus: (text: string) => void = () => {};

export function setArrowPrompt(ask: ArrowPrompt | null): void {
  arrowPrompt = ask ?? (async () => null);
}

export function setToolStatus(report: ((text: string) => void) | null): void {
  toolStatus = report ?? (() => {});
}

export function reportToolStatus(text: string): void {
  toolStatus(text);
}

// ---- registration --------------------------------------------------------------

const PAGE_CLASSES: ToolClass[] = [
  LengthTool,
  AngleTool,
  CobbAngleTool,
  CTRTool,
  CornerEllipticalROITool,
  BidirectionalTool,
  ValueProbeTool,
  ArrowAnnotateTool,
  PolygonTool,
  PolylineTool,
  DeviationTool,
  PencilTool,
] as ToolClass[];

let registered = false;

export function registerTools(): void {
  if (registered) return;
  registered = true;
  const before: (ToolClass | undefined)[] = [
    GentleWindowLevelTool,
    PanTool,
    ZoomTool,
    StackScrollTool,
    MagnifyTool,
    extraTools.get('CrossReferenceLines'),
    extraTools.get('LinkedCursor'),
    CrosshairsTool,
    TrackballRotateTool,
    extraTools.get('AutoSize'),
    extraTools.get('BleedVolume'),
  ] as (ToolClass | undefined)[];
  for (const cls of [...before, ...PAGE_CLASSES]) if (cls) addTool(cls);

  eventTarget.addEventListener(ToolEnums.Events.ANNOTATION_COMPLETED, (e: Event) => {
    const a = (e as CustomEvent).detail?.annotation as ToolTypes.Annotation | undefined;
    if (!a?.annotationUID || !isMeasurementTool(a.metadata?.toolName)) return;
    setDisplay({ measurements: true });
    annotationApi.selection.setAnnotationSelected(a.annotationUID, true, false);
  });

  const styles = annotationApi.config.style.getDefaultToolStyles() as { global?: Record<string, unknown> };
  annotationApi.config.style.setDefaultToolStyles({
    ...styles,
    global: { ...(styles.global ?? {}), lineWidth: '1', lineWidthSelected: '2', textBoxFontSize: '15px', textBoxLinkLineWidth: '0' },
  } as never);
}

// ---- configuration -------------------------------------------------------------

/** The configuration of a measurement tool (the MPR tool group uses it too). */
export function toolConfig(toolName: string): Record<string, unknown> | undefined {
  switch (toolName) {
    case 'Length':
      return { getTextLines: lengthLines };
    case 'Polygon':
      return { spline: { type: 'LINEAR' }, getTextLines: contourLines };
    case 'Polyline':
      return { spline: { type: 'LINEAR' }, allowOpenSplines: true, getTextLines: contourLines };
    case 'Deviation':
      return { getTextLines: deviationLines };
    case 'Pencil':
      return { calculateStats: false };
    default:
      return undefined;
  }
}

/**
 * cornerstone3D deletes a new arrow whose label is empty, but an arrow without
 * text is still a mark the user placed: it is completed under this stand-in
 * label, which is emptied before anything draws or stores it.
 */
const NO_LABEL = '\u0000no-label';

function emptyStandInLabels(): void {
  for (const a of annotationApi.state.getAllAnnotations() as ToolTypes.Annotation[]) {
    const data = a.data as { label?: string; text?: string };
    if (a.metadata?.toolName !== 'ArrowAnnotate' || data.label !== NO_LABEL) continue;
    data.label = '';
    if (data.text === NO_LABEL) data.text = '';
  }
}

function arrowConfig(): Record<string, unknown> {
  return {
    getTextCallback: (done: (label: string) => void) => {
      void arrowPrompt('').then((t) => {
        if (t) {
          done(t);
          return;
        }
        done(NO_LABEL);
        emptyStandInLabels();
      });
    },
    changeTextCallback: (data: { data?: { label?: string } }, _evt: unknown, done: (label: string) => void) => {
      const old = data?.data?.label ?? '';
      void arrowPrompt(old).then((t) => done(t === null || t === undefined ? old : t));
    },
  };
}

const PROVIDED = new Set(['LinkedCursor', 'CrossReferenceLines', 'AutoSize', 'BleedVolume']);

/** A tool whose class another part of the viewer provides is left out until it is provided. */
function available(name: string): boolean {
  return !PROVIDED.has(name) || extraTools.has(name);
}

/** Fills the stack viewports' tool group. */
export function setupStackTools(group: ToolTypes.IToolGroup): void {
  const add = (name: string, config?: Record<string, unknown>) => {
    if (!available(name) || group.hasTool(name)) return;
    group.addTool(name, config);
  };
  for (const name of ['WindowLevel', 'Pan', 'Zoom', 'StackScroll', 'Magnify', 'CrossReferenceLines']) add(name);
  if (available('LinkedCursor')) add('LinkedCursor', { positionSync: false, disableCursor: false });
  for (const name of MEASUREMENT_TOOLS) {
    if (name === 'Probe') add(name, { getTextLines: probeLines });
    else if (name === 'ArrowAnnotate') add(name, arrowConfig());
    else add(name, toolConfig(name));
  }
  add('AutoSize');
  add('BleedVolume');
  group.setToolActive('StackScroll', { bindings: [{ mouseButton: ToolEnums.MouseBindings.Wheel }] });
  applyButtonBindings(group);
  for (const name of MEASUREMENT_TOOLS) if (group.hasTool(name)) group.setToolPassive(name);
  const left = toolNameOf(defaultToolId()) ?? TOOL_TABLE[0].toolName;
  selectPrimaryTool(group, group.hasTool(left) ? left : TOOL_TABLE[0].toolName);
}
