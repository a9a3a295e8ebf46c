// Plugs the MPR and 3D view into the window: its panel slot and the seams
// through which the window's commands reach the planes while it is shown.
import { createElement } from 'react';
import { registerPanel, setViewerHooks, type HostedProps } from '../app/viewerHooks';
import type { SeriesGroup } from '../viewer/records';
import { MprView } from './MprView';
import { endSession, mprController, startSession, useMprSession } from './session';

interface HostedMprProps extends HostedProps {
  crosshair?: boolean;
  tool?: string;
  onCrosshair?(on: boolean): void;
  onReady?(): void;
  onFailure?(text: string): void;
}

function HostedMpr(props: HostedMprProps) {
  const session = useMprSession();
  if (!session) return null;
  return createElement(MprView, {
    key: session.series.key,
    series: session.series,
    voiRange: session.voi,
    crosshair: !!props.crosshair,
    tool: props.tool ?? 'scroll',
    onCrosshair: (on: boolean) => props.onCrosshair?.(on),
    onReady: () => props.onReady?.(),
    onExit: props.onClose,
    onError: (text: string) => (props.onFailure ? props.onFailure(text) : props.setStatus(text)),
    onNote: (text: string) => props.setStatus(text),
  });
}

registerPanel('mpr', HostedMpr as (p: HostedProps) => ReturnType<typeof HostedMpr>);

setViewerHooks({
  enterMpr: (series, voi) => startSession(series as SeriesGroup, voi),
  leaveMpr: endSession,
  mprSelectTool: () => mprController()?.cancelDrawing(),
  mprApplyWindow: (ww, wl) => mprController()?.applyWindow(ww, wl),
  mprWindow: () => mprController()?.window() ?? null,
  mprDeleteMeasurements: () => mprController()?.deleteMeasurements() ?? { removed: 0, left: 0 },
});
