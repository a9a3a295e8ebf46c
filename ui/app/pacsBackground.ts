// The rest of a PACS study after it is shown: every image downloaded in the
// background (main series first), then each series put into the order of the
// instance numbers the downloaded files carry.
import type { InstanceRecord, StudyGroup } from '../viewer/records';
import { mainSeries } from '../viewer/series';
import { download_in_background, reorder_by_instance_number } from './pacs';
import type { PatientOps } from './patientOps';
import { allStudies, type ViewerState } from './viewerState';

const baseId = (id: string) => id.split('?')[0];

function findStudy(s: ViewerState, key: string): StudyGroup | undefined {
  return [...s.studies, ...s.others.flat()].find((st) => st.key === key);
}

/**
 * Gives the study's images their positions in instance-number order as
 * instance numbers, series by series, when every image of a series has
 * arrived with a distinct number; then the patients are regrouped and every
 * cell shows its series' new order, on the image it showed. True when any
 * series changed.
 */
export async function reorderStudy(s: ViewerState, patients: PatientOps, studyKey: string): Promise<boolean> {
  const bySeries = new Map<string, InstanceRecord[]>();
  for (const r of s.instances.values()) {
    if (r.studyUID !== studyKey) continue;
    const list = bySeries.get(r.seriesUID) ?? [];
    list.push(r);
    bySeries.set(r.seriesUID, list);
  }
  let changed = false;
  for (const records of bySeries.values()) {
    records.sort((a, b) => a.instanceNumber - b.instanceNumber);
    const ids = records.map((r) => r.imageIds[0]);
    const sorted = await reorder_by_instance_number(ids);
    if (!sorted) continue;
    const byId = new Map(records.map((r) => [r.imageIds[0], r]));
    sorted.forEach((id, i) => {
      const r = byId.get(id)!;
      // The record may have been unloaded meanwhile.
      if (s.instances.get(r.sopUID) === r) s.instances.set(r.sopUID, { ...r, instanceNumber: i + 1 });
    });
    changed = true;
  }
  if (!changed || !findStudy(s, studyKey)) return changed;
  const shown = patients.show(allStudies(s));
  const series = new Map([...shown, ...s.others.flat()].flatMap((st) => st.series.map((x) => [x.key, x] as const)));
  s.model.cells.forEach((slot, cell) => {
    const next = slot && series.get(slot.key);
    if (!next || next.imageIds.join() === slot.imageIds.join()) return;
    const current = s.viewports.get(cell)?.getCurrentImageId?.();
    const start = Math.max(0, current ? next.imageIds.indexOf(current) : (slot.start ?? 0));
    s.setModel((m) => {
      const cells = m.cells.slice();
      cells[cell] = { ...next, start };
      return { ...m, cells };
    });
  });
  return true;
}

/** Downloads the rest of a shown PACS study in the background and re-orders its series; the number of failed images. */
export async function downloadStudyInBackground(s: ViewerState, patients: PatientOps, studyKey: string): Promise<number> {
  const study = findStudy(s, studyKey);
  if (!study) return 0;
  const main = mainSeries(study);
  const order = main ? [main, ...study.series.filter((x) => x !== main)] : study.series;
  const ids = [...new Set(order.flatMap((x) => x.imageIds).filter((id) => id.startsWith('pacs:')).map(baseId))];
  const failed = await download_in_background(ids);
  await reorderStudy(s, patients, studyKey);
  return failed;
}
