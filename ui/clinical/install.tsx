// Plugs the clinical panels into the window's panel slots.
import type { StackViewport } from '@cornerstonejs/core';
import { registerPanel, type HostedProps } from '../app/viewerHooks';
import { ASPECTS_FILE_NAME, ASPECTS_NO_IMAGE, aspectsSummaryRequest, type Side } from './aspects';
import { AspectsPanel } from './AspectsPanel';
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
    />
  );
}

registerPanel('aspects', HostedAspects);
