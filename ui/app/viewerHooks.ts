// Seams through which the subsystems that the window's commands reach plug
// in: the usage counter, the measuring tools and their store, calibration,
// MPR, exports, the panels and dialogs. Each seam is optional; a command
// whose subsystem has not plugged in yet does nothing (or says so), and the
// window works without it.
import type { StackViewport } from '@cornerstonejs/core';
import type { ComponentType } from 'react';
import type { SummaryStep } from '../clinical/summaryImage';

export interface CalibrationAsk {
  /** The reference line as drawn, for the question. */
  length: number;
  unit: string;
  /** Applies the user's real length in mm. */
  apply(mm: number): void;
}

/** The props every hosted panel or dialog gets: its own close, and the window's status. */
export interface HostedProps {
  onClose(): void;
  setStatus(text: string | null): void;
  /** The active cell's viewport, when it shows images. */
  viewport: StackViewport | null;
  [extra: string]: unknown;
}

export interface ToolServices {
  askArrowText(current: string): Promise<string | null>;
  status(text: string | null): void;
  storageFull(): void;
}

export interface ViewerHooks {
  /** The page's usage counter (`use.*`, `tool.*`, `fail.*` keys). */
  countUsage?(key: string): void;
  /** The tool whose current shortcut is this lower-case letter, first in table order. */
  toolForKey?(letter: string): string | null;
  /** Whether the tool table knows this tool id. */
  isTool?(id: string): boolean;
  /** Makes the tool the left-button tool of the stack tool group. */
  selectLeftTool?(id: string): void;
  /** Ends any drawing in progress in every cell. */
  cancelDrawing?(): void;
  /** Cancels the drawings in progress in every cell and removes them. */
  discardDrawing?(): void;
  /** Removes the most recent measurement of the viewport's current image; null when there was none. */
  deleteLastMeasurement?(viewport: StackViewport): { left: number } | null;
  /** Number of measurements on every open image. */
  measurementCount?(): number;
  /** Removes every measurement on the screen (the shown patient's), stored ones included. */
  removeAllMeasurements?(): void;
  /** The measurements of these images leave the screen, their records stay (their patient is no longer shown). */
  withdrawMeasurements?(imageIds: string[]): void;
  /** Withdrawn measurements of these images come back from storage (their patient is shown again). */
  returnMeasurements?(imageIds: string[]): void;
  /** Removes the Bleed-volume overlays. */
  removeBleedOverlays?(): void;
  /** Removes one viewport's Bleed-volume result (its cell shows another series, or none). */
  clearBleed?(viewport: StackViewport): void;
  /** The Bleed summary of the viewport's latest result, made through the window's summary step. */
  bleedSummary?(viewport: StackViewport | null, say: (text: string) => void, step: SummaryStep): Promise<void>;
  /** Calibration by the user on the viewport: a message to show, or the question to ask. */
  calibrate?(viewport: StackViewport): string | CalibrationAsk;
  hasUserCalibration?(viewport: StackViewport): boolean;
  removeCalibration?(viewport: StackViewport): void;
  /** The time-intensity curve of the viewport: a message, or null when the curve panel can open. */
  /** Reads the curve's values; a text says why there is no curve (the panels stay as they are). */
  timeCurve?(viewport: StackViewport): Promise<string | null> | string | null;
  /** MPR: entering with a series and its VOI range; the view reports failures through the status. */
  enterMpr?(series: unknown, voi: { lower: number; upper: number } | null): void;
  leaveMpr?(): void;
  mprSelectTool?(id: string): void;
  mprApplyWindow?(ww: number, wl: number): void;
  /** The window the W/L dialog starts from while MPR is shown (the axial plane's). */
  mprWindow?(): { ww: number; wl: number } | null;
  /** Measurement deletion while MPR is shown. */
  mprDeleteMeasurements?(): { removed: number; left: number };
  /** Exports of the active cell (picture, movie, DICOM, clipboard). */
  exportImage?(kind: string, viewport: StackViewport): Promise<string | null>;
  /** Downloads every PACS image of a series at first priority; answers the number that failed, or null when cancelled. */
  downloadSeriesFirst?(imageIds: string[], progress: (done: number, total: number) => void, cancelled: () => boolean): Promise<number | null>;
  /** Starts or stops cine in the active cell; false when it cannot play there. */
  toggleCine?(): boolean;
  /** Stops cine playback (entering MPR). */
  stopCine?(): void;
  /** The cross-reference lines: on with the active cell's viewport as their source, or off. */
  setReferenceLines?(on: boolean, sourceViewportId: string | null): void;
  /** Hide-name mode changed here. */
  setHideNames?(on: boolean): void;
  /**
   * Given once at mount: how the measuring tools ask the text of an arrow,
   * report a message, and tell that local storage is full.
   */
  installToolServices?(services: ToolServices): void;
  /** Starts the usage-statistics status store. */
  startStatistics?(): void;
  /** Starts an update check (the updates menu item). */
  checkForUpdate?(): void;
}

const hooks: ViewerHooks = {};

export function setViewerHooks(more: ViewerHooks): void {
  Object.assign(hooks, more);
}

export function viewerHooks(): Readonly<ViewerHooks> {
  return hooks;
}

/** Counts a usage key when the counter is plugged in; followers never count. */
export function countUsage(key: string): void {
  try {
    hooks.countUsage?.(key);
  } catch {
    // Counting never breaks a command.
  }
}

/** Panels and dialogs the window hosts, by name, registered by their subsystems. */
export type PanelName =
  | 'settings'
  | 'feedback'
  | 'privacy'
  | 'eula'
  | 'consent'
  | 'tags'
  | 'curve'
  | 'aspects'
  | 'recist'
  | 'report'
  | 'mpr'
  | 'contextMenu'
  | 'studyBar';

const panels = new Map<PanelName, ComponentType<HostedProps>>();

export function registerPanel(name: PanelName, component: ComponentType<HostedProps>): void {
  panels.set(name, component);
}

export function hostedPanel(name: PanelName): ComponentType<HostedProps> | undefined {
  return panels.get(name);
}
