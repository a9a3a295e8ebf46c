// The window's operations, made once per window over its one state: each
// concern in its own module, wired here in the order they need each other.
import { useState } from 'react';
import { makeClosingOps } from './closingOps';
import { makeCommandOps } from './commandOps';
import { makeOpeningOps } from './openingOps';
import { makePacsOps } from './pacsOps';
import { makePatientOps } from './patientOps';
import { makeWindowSetOps } from './windowSetOps';
import { makeSummaryStep } from '../clinical/summaryStep';
import type { ViewerState } from './viewerState';

export function makeViewerOps(s: ViewerState) {
  const patients = makePatientOps(s);
  const closing = makeClosingOps(s, patients);
  const opening = makeOpeningOps(s, patients);
  const pacs = makePacsOps(s, patients, closing);
  const commands = makeCommandOps(s);
  const windowSet = makeWindowSetOps(s, { patients, closing, opening, pacs, commands });
  /** Generated summary images (clinical panels) join the window as a new series. */
  const summary = makeSummaryStep(s, opening);
  commands.setSummaryStep(summary);
  return { patients, closing, opening, pacs, commands, windowSet, summary };
}

export type ViewerOps = ReturnType<typeof makeViewerOps>;

export function useViewerOps(s: ViewerState): ViewerOps {
  const [ops] = useState(() => makeViewerOps(s));
  return ops;
}
