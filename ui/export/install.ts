// Plugs the exports, hide-name store, tags and curve panels into
// the window's seams.
import { createElement, lazy, Suspense, useEffect } from 'react';
import type { ReportRecord } from '../viewer/records';
import { countUsage, registerPanel, setViewerHooks, type HostedProps } from '../app/viewerHooks';
import type { ViewerState } from '../app/viewerState';
import { CurvePanel } from '../panels/CurvePanel';
import { TagsPanel } from '../panels/TagsPanel';
import { computeTimeCurve, NO_VALUES, planTimeCurve, type CurveResult } from '../panels/timeCurve';
import { sendLinkMessage } from '../app/links';
import { hideNames, setHideNames, setHideNamesBroadcast, subscribeHideNames } from './hideNames';

let curve: CurveResult | null = null;

function ReadCurve(props: HostedProps) {
  return curve ? createElement(CurvePanel, { ...props, curve }) : null;
}

const LazyReport = lazy(() => import('../reports/ReportPanel').then((m) => ({ default: m.ReportPanel })));
let reportsOf: (sopUid: string) => ReportRecord | undefined = () => undefined;

function HostedReport(props: HostedProps) {
  const record = reportsOf(String(props.report ?? ''));
  if (!record) return null;
  return createElement(Suspense, { fallback: null }, createElement(LazyReport, { key: record.sopUID, report: record, onClose: props.onClose, layer: props.layer }));
}

registerPanel('report', HostedReport);
registerPanel('tags', TagsPanel);
registerPanel('curve', ReadCurve);

/** Installs the seams once the window's state exists. */
export function useExportHooks(s: ViewerState): void {
  useEffect(() => {
    reportsOf = (uid) => [s.studies, ...s.others].flat().flatMap((st) => st.reports).find((r) => r.sopUID === uid);
    setViewerHooks({
      setHideNames: (on) => setHideNames(on, true),
      timeCurve: async (vp) => {
        const plan = planTimeCurve(vp, s.model.cells[s.model.active] ?? null, s.studies);
        if (typeof plan === 'string') return plan;
        const read = await computeTimeCurve(vp, plan);
        if (!read) return NO_VALUES;
        curve = read;
        return null;
      },
    });
    // The mode holds for every window: a change made here reaches the others
    // as the `hidden` message, and the window's own screen follows the store.
    setHideNamesBroadcast((on) => {
      if (on) countUsage('use.hide');
      sendLinkMessage({ type: 'hidden', on });
    });
    const stop = subscribeHideNames(() => {
      if (s.ui.hideNames !== hideNames()) s.setUi({ hideNames: hideNames() });
    });
    return () => {
      stop();
      setHideNamesBroadcast(null);
    };
  }, [s]);
}
