// What the window keeps telling its partner (the series in its cells, its
// patients), the warning when the two windows disagree on their patient, and
// the in-window links of the cells that show their series.
import { useEffect, useMemo, useState } from 'react';
import { viewportId, type Slot } from '../viewer/cells';
import { sendLinkMessage } from './links';
import { patientIdText } from './patients';
import { linkViewports } from './viewports';
import type { ViewerView } from './viewerState';

/** How long the two windows may disagree on their patients before the warning shows. */
const PARTNER_WARNING_MS = 4000;

/** Answers whether the partner warning shows. */
export function usePartnerSync(view: ViewerView): boolean {
  const { model, studies, partnerIds, shownImages, sync } = view;
  const [partnerWarning, setPartnerWarning] = useState(false);
  const shownKeys = useMemo(() => model.cells.filter((c): c is NonNullable<Slot> => !!c).map((c) => c.key), [model.cells]);
  useEffect(() => {
    sendLinkMessage({ type: 'shown', series: shownKeys });
  }, [shownKeys]);
  const idText = useMemo(() => patientIdText(studies), [studies]);
  useEffect(() => {
    sendLinkMessage({ type: 'patients', ids: idText });
  }, [idText]);
  useEffect(() => {
    const differ = !!partnerIds && !!idText && partnerIds !== idText;
    if (!differ) {
      setPartnerWarning(false);
      return;
    }
    const t = setTimeout(() => setPartnerWarning(true), PARTNER_WARNING_MS);
    return () => clearTimeout(t);
  }, [partnerIds, idText]);
  useEffect(() => {
    const ids = model.cells
      .map((c, i) => (c && shownImages[i] && c.imageIds.includes(shownImages[i]!) ? viewportId(model, i) : null))
      .filter((x): x is string => !!x);
    linkViewports(ids, sync.slice, sync.voi);
  }, [model, shownImages, sync]);
  return partnerWarning;
}
