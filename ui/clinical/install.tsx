// Plugs the clinical panels into the window's panel slots.
import type { StackViewport } from '@cornerstonejs/core';
import { registerPanel, type HostedProps } from '../app/viewerHooks';
import { ASPECTS_FILE_NAME, ASPECTS_NO_IMAGE, aspectsSummaryRequest, type Side } from './aspects';
import { AspectsPanel } from './AspectsPanel';
import { RecistPanel } from './RecistPanel';
import type { SummaryStep } from './summaryStep';

function HostedAspects(props: HostedProps) {
  const step = props.summary as SummaryStep | undefined;
  const onSummary = async (side: Side, marked: ReadonlySet<string>) => {
    const vp: StackViewport | null = props.viewport;
    if (!vp?.getCurrentImageId?.() || !step) {
      props.setStatus(ASPECTS_NO_IMAGE);
      return;
    }
    await step(ASPECTS_FILE_NAME, vp, aspectsSummaryRequest(side, marked));
  };
  return (
    <AspectsPanel
      key={String(props.studyKey ?? '')}
      onClose={props.onClose}
      onStrokeWindow={() => (props.onStrokeWindow as (() => void) | undefined)?.()}
      onSummary={onSummary}
      layer={props.layer}
    />
  );
}

registerPanel('aspects', HostedAspects);

/** One panel per patient key; it stays mounted while hidden so its sheet and links live on. */
function HostedRecist(props: HostedProps) {
  const key = String(props.patientKey ?? '');
  if (!key) return null;
  const onBadge = props.onBadge as ((badge: string) => void) | undefined;
  return (
    <RecistPanel
      key={key}
      patientKey={key}
      hidden={!props.shown}
      onNote={(t) => props.setStatus(t)}
      onBadge={(b) => onBadge?.(b ?? '')}
      onClose={props.onClose}
    />
  );
}

registerPanel('recist', HostedRecist);
