// Plugs the exports, hide-name store, cine, DSA, tags and curve panels into
// the window's seams.
import { createElement, useEffect } from 'react';
import { countUsage, registerPanel, setViewerHooks, type HostedProps } from '../app/viewerHooks';
import type { ViewerState } from '../app/viewerState';
import { stopWindowCine, toggleCineIn } from '../dsa/cinePlayer';
import { CurvePanel } from '../panels/CurvePanel';
import { TagsPanel } from '../panels/TagsPanel';
import { planTimeCurve, type CurvePlan } from '../panels/timeCurve';
import { setHideNames } from './hideNames';

let plan: CurvePlan | null = null;

function PlannedCurve(props: HostedProps) {
  return createElement(CurvePanel, { ...props, plan: plan ?? undefined });
}

registerPanel('tags', TagsPanel);
registerPanel('curve', PlannedCurve);

/** Installs the seams once the window's state exists. */
export function useExportHooks(s: ViewerState): void {
  useEffect(() => {
    setViewerHooks({
      setHideNames: (on) => setHideNames(on, true),
      toggleCine: () => toggleCineIn(s.viewports.get(s.model.active) ?? null, countUsage),
      stopCine: stopWindowCine,
      timeCurve: (vp) => {
        const p = planTimeCurve(vp, s.model.cells[s.model.active] ?? null, s.studies);
        if (typeof p === 'string') return p;
        plan = p;
        return null;
      },
    });
  }, [s]);
}
