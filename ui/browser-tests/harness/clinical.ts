// The clinical panels, their summary image and its DICOM writer, reachable
// from the browser tests as window.clvClinical.
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { aspectsSummaryRequest, type Side } from '../../clinical/aspects';
import { AspectsPanel } from '../../clinical/AspectsPanel';
import { makeSummaryImage } from '../../clinical/summaryImage';
import { makeViewerOps } from '../../app/viewerOps';
import { chooseAnnotation, listenToLines, readSize } from '../../clinical/recistLinks';

/** The ASPECTS panel in an element; its summaries are made from `viewport` and kept in `made`. */
function mountAspectsPanel(el: HTMLElement, viewport: Parameters<typeof makeSummaryImage>[0]) {
  const made: { side: Side; marked: string[]; file: Uint8Array }[] = [];
  const calls = { closed: 0, stroke: 0 };
  createRoot(el).render(
    createElement(AspectsPanel, {
      onClose: () => calls.closed++,
      onStrokeWindow: () => calls.stroke++,
      onSummary: async (side: Side, marked: ReadonlySet<string>) => {
        const r = await makeSummaryImage(viewport, aspectsSummaryRequest(side, marked));
        made.push({ side, marked: [...marked], file: r.file });
      },
    }),
  );
  return { made, calls };
}

Object.assign(window, { clvClinical: { makeSummaryImage, mountAspectsPanel, makeViewerOps, aspectsSummaryRequest, chooseAnnotation, readSize, listenToLines } });
