// The panels and dialogs the window hosts, each drawn by its own subsystem
// once it has registered (viewerHooks.registerPanel); what is not registered
// yet is simply not shown.
import { createElement, useRef } from 'react';
import { currentWindowLabel } from '../chrome/bridge';
import { openingOrder, panelLayers, type StagePanel } from './stageLayers';
import { hostedPanel, type HostedProps, type PanelName } from './viewerHooks';
import type { ViewerOps } from './viewerOps';
import type { ViewerState, ViewerUi, ViewerView } from './viewerState';

function Hosted({ name, open, props }: { name: PanelName; open: boolean; props: HostedProps }) {
  const Panel = hostedPanel(name);
  return open && Panel ? createElement(Panel, props) : null;
}

/** Panels of the stage: MPR under the side panels, which stack in the order they were opened. */
export function StagePanels({ s, view, ops }: { s: ViewerState; view: ViewerView; ops: ViewerOps }) {
  const { ui } = view;
  const open: StagePanel[] = [];
  if (ui.report) open.push('report');
  if (ui.curveOpen) open.push('curve');
  if (ui.aspectsOpen) open.push('aspects');
  if (ui.tagsOpen) open.push('tags');
  const order = useRef<StagePanel[]>([]);
  order.current = openingOrder(order.current, open);
  const layers = panelLayers(order.current);
  const base = (close: Partial<ViewerUi>, panel?: StagePanel): HostedProps => ({
    onClose: () => s.setUi(close),
    setStatus: s.setStatus,
    viewport: ops.commands.activeViewport(),
    layer: panel ? layers.get(panel) : undefined,
  });
  const activeKey = view.model.cells[view.model.active]?.key;
  const study = view.studies.find((st) => st.series.some((x) => x.key === activeKey)) ?? view.studies[0];
  return (
    <>
      <Hosted
        name="mpr"
        open={!!ui.mpr}
        props={{
          ...base({}),
          onClose: ops.commands.leaveMpr,
          mpr: ui.mpr,
          onFailure: ops.commands.mprFailed,
          crosshair: ui.mprCrosshair,
          tool: ui.tool,
          onCrosshair: (on: boolean) => s.setUi({ mprCrosshair: on }),
          onReady: () => s.setUi({ mprReady: true }),
        }}
      />
      <Hosted name="report" open={!!ui.report} props={{ ...base({ report: null }, 'report'), report: ui.report }} />
      <Hosted name="curve" open={ui.curveOpen} props={base({ curveOpen: false }, 'curve')} />
      <Hosted
        name="aspects"
        open={ui.aspectsOpen}
        props={{ ...base({ aspectsOpen: false }, 'aspects'), onStrokeWindow: ops.commands.strokeWindow, summary: ops.summary, studyKey: study?.key ?? '' }}
      />
      <Hosted name="tags" open={ui.tagsOpen} props={base({ tagsOpen: false }, 'tags')} />
    </>
  );
}

/** The RECIST row under the stage, whenever a patient is shown (hidden, not unmounted, while closed). */
export function RecistRow({ s, view, ops }: { s: ViewerState; view: ViewerView; ops: ViewerOps }) {
  const activeKey = view.model.cells[view.model.active]?.key;
  const study = view.studies.find((st) => st.series.some((x) => x.key === activeKey)) ?? view.studies[0];
  return (
    <Hosted
      name="recist"
      open={view.studies.length > 0}
      props={{
        onClose: () => s.setUi({ recistOpen: false }),
        setStatus: s.setStatus,
        viewport: ops.commands.activeViewport(),
        shown: view.ui.recistOpen,
        patientKey: study ? study.patientId || study.key : '',
        onBadge: (badge: string) => s.setUi({ recistBadge: badge }),
      }}
    />
  );
}

/** Dialogs over the window: Settings, the consent card, feedback, privacy, the agreement and the context menu. */
export function HostedDialogs({ s, view, ops, start }: { s: ViewerState; view: ViewerView; ops: ViewerOps; start: boolean }) {
  const { ui } = view;
  const base = (close: Partial<ViewerUi>): HostedProps => ({
    onClose: () => s.setUi(close),
    setStatus: s.setStatus,
    viewport: ops.commands.activeViewport(),
  });
  const consent = start && currentWindowLabel === 'main' && !ui.settings && !ui.feedbackOpen;
  return (
    <>
      <Hosted
        name="settings"
        open={!!ui.settings}
        props={{
          ...base({ settings: null }),
          tab: ui.settings,
          onFeedback: ops.commands.openFeedback,
          onPrivacy: () => s.setUi({ privacyOpen: true }),
        }}
      />
      <Hosted name="consent" open={consent} props={{ ...base({}), onPrivacy: () => s.setUi({ privacyOpen: true }) }} />
      <Hosted
        name="feedback"
        open={ui.feedbackOpen}
        props={{ ...base({ feedbackOpen: false }), openPatients: ops.windowSet.openPatients, onPrivacy: () => s.setUi({ privacyOpen: true }) }}
      />
      <Hosted name="privacy" open={ui.privacyOpen} props={base({ privacyOpen: false })} />
      <Hosted name="eula" open={ui.eulaOpen} props={base({ eulaOpen: false })} />
      <Hosted
        name="contextMenu"
        open={!!ui.contextMenu}
        props={{
          ...base({ contextMenu: null }),
          at: ui.contextMenu,
          commands: ops.commands,
          tool: ui.tool,
          mpr: !!ui.mpr,
        }}
      />
    </>
  );
}
