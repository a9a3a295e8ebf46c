// The one-patient rule judged from the screen when two patients were loaded
// at once: who the study bar lists, what each cell's corners name, its tag,
// the status bar's warning and message. Shared by the page's and the desktop
// program's tests, whose fixtures hold these two patients.

export const PEOPLE = {
  A: { name: 'ALPHA^ANN', id: '1111', birth: '19600101', sex: 'F', shown: 'ALPHA ANN' },
  B: { name: 'BRAVO^BEN', id: '2222', birth: '19700202', sex: 'M', shown: 'BRAVO BEN' },
};
/** Each patient's study: a CT of 5 slices and a second series of 3, told apart by their descriptions. */
export const SERIES = [
  ['CT', 5],
  ['SECOND', 3],
];
/** Runs in the page. What the screen shows: each cell's corner texts and tag, the study bar's series, the warnings and the status. */
export const readTwoPatients = () => ({
  cells: [...document.querySelectorAll('.cell')].map((c) => ({
    index: Number(c.dataset.cell),
    im: c.querySelector('.im')?.textContent ?? null,
    corners: [...c.querySelectorAll('.corner')].map((e) => e.textContent).join(' | '),
    tag: c.querySelector('.tag.warn')?.textContent ?? null,
  })),
  barSeries: [...document.querySelectorAll('.sb-series .sb-item-label')].map((e) => e.textContent),
  name: document.querySelector('.sb-name')?.textContent ?? '',
  warnings: [...document.querySelectorAll('.statusbar .warn')].map((e) => e.textContent),
  status: document.querySelector('.status-message')?.textContent ?? '',
});

/** The faults of a reading against the one-patient rule, as sentences. */
export function twoPatientFaults(screen, hideNames) {
  const faults = [];
  const filled = screen.cells.filter((c) => c.im);
  const patientOf = (text) => Object.keys(PEOPLE).filter((k) => text.includes(`${k}-CT`) || text.includes(`${k}-SECOND`));
  const shown = [...new Set(screen.barSeries.flatMap(patientOf))];
  if (shown.length !== 1) faults.push(`the study bar lists the series of ${shown.join(', ') || 'nobody'}`);
  const who = shown[0];
  for (const c of filled) {
    const of = patientOf(c.corners);
    if (of.length !== 1 || of[0] !== who) faults.push(`cell ${c.index} shows ${of.join(', ') || 'no known series'} while ${who} is shown: ${c.corners}`);
    if (c.tag) faults.push(`cell ${c.index} carries "${c.tag}"`);
    const p = PEOPLE[who];
    if (!hideNames && p && !c.corners.includes(`HN ${p.id}`)) faults.push(`cell ${c.index} does not name HN ${p.id}: ${c.corners}`);
    for (const q of Object.values(PEOPLE)) {
      if (hideNames && (c.corners.includes(q.id) || c.corners.includes(q.shown))) faults.push(`cell ${c.index} shows ${q.shown} with hide-name on`);
    }
  }
  const wanted = who ? [`${who}-CT`, `${who}-SECOND`] : [];
  const inCells = filled.map((c) => wanted.find((w) => c.corners.includes(w)) ?? '?');
  if (inCells.join() !== wanted.join()) faults.push(`the cells show ${inCells.join(', ') || 'nothing'}, not ${wanted.join(' and ')}`);
  if (!hideNames && who && screen.name !== PEOPLE[who].shown) faults.push(`the patient box names ${screen.name}`);
  if (screen.warnings.length) faults.push(`the status bar warns: ${screen.warnings.join(' | ')}`);
  if (!screen.status.includes('มีคนไข้อีก 1 คน (เปิดทีละคน)')) faults.push(`the status reads "${screen.status}"`);
  return faults;
}

