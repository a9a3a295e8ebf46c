// A window that shows no patient can ask no patient question, so a load into
// it need not wait for its last file: the files that registered first (in the
// order the sources were listed) go into the window at once and the first
// series is shown, no longer dimmed by the reading bar; later files join the
// stacks as they register, each cell staying on the image it shows.
import { joinArrivals, openStudy } from '../viewer/cells';
import { holdUntilShown } from '../viewer/imagesFirst';
import { forgetImages } from '../viewer/loader';
import type { InstanceRecord, ReportRecord } from '../viewer/records';
import { isReport } from '../viewer/records';
import { mainSeries } from '../viewer/series';
import type { Registered } from './patients';
import type { PatientOps } from './patientOps';
import { allStudies, cellEffects, isLoaded, type ViewerState } from './viewerState';

/** How often, at most, arrivals after the first image go into the window. */
const JOIN_EVERY_MS = 250;

type FileRecord = InstanceRecord | ReportRecord;

export interface EarlyShow {
  /** The registration answer of the source at `at` (nothing for a source that was not read). */
  settle(at: number, r?: Registered): void;
  /** Whether the early show put the file of this SOP Instance UID into the window. */
  placed(sop: string): boolean;
  /** Whether Close All came while the load ran. */
  cancelled(): boolean;
  /** Whether the window dropped this record's study meanwhile (closed, replaced), or everything (Close All). */
  lost(r: FileRecord): boolean;
  /** Whether a study of the load is in the cells. */
  shown(): boolean;
  /** Stops joining: the load goes on to its end. */
  stop(): void;
}

/** Positions settle out of order; answers, in list order, what joined the unbroken run from the start. */
function listedOrder<T>() {
  const slots = new Map<number, T | undefined>();
  let next = 0;
  return (at: number, value: T | undefined): T[] => {
    slots.set(at, value);
    const out: T[] = [];
    while (slots.has(next)) {
      const v = slots.get(next);
      slots.delete(next++);
      if (v !== undefined) out.push(v);
    }
    return out;
  };
}

/** The early show of one load, or null when the window shows a patient or waits for one. */
export function startEarlyShow(s: ViewerState, patients: PatientOps, gen: number): EarlyShow | null {
  if (s.studies.length || s.others.length || s.opening.size) return null;
  const order = listedOrder<Registered>();
  const waiting: FileRecord[] = [];
  const placed = new Map<string, FileRecord>();
  const lostStudies = new Set<string>();
  let opened = false;
  let stopped = false;
  let last = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const present = (r: FileRecord) => (isReport(r) ? s.reports.get(r.sopUID) : s.instances.get(r.sopUID)) === r;

  /** Studies the window let go of since their files were placed: their later files stay out. */
  const noteLost = () => {
    for (const r of placed.values()) if (!present(r)) lostStudies.add(r.studyUID);
  };

  const join = () => {
    timer = null;
    if (stopped) return;
    if (gen <= s.gens.cancelled) {
      for (const r of waiting.splice(0)) if (!isReport(r)) forgetImages(r.imageIds);
      return;
    }
    // Another road brought a patient (or is bringing one): the rest waits for
    // the load's end, where the patient rules of a shown patient apply.
    const own = new Set([...placed.values()].map((r) => r.studyUID));
    if (s.opening.size || [...s.studies, ...s.others.flat()].some((st) => !own.has(st.key))) {
      stopped = true;
      // The cells may show that patient now: dimmed again, as any window that shows one.
      s.setLoadShown(false);
      return;
    }
    last = Date.now();
    noteLost();
    let added = false;
    for (const r of waiting.splice(0)) {
      if (lostStudies.has(r.studyUID)) {
        if (!isReport(r)) forgetImages(r.imageIds);
        continue;
      }
      // Loaded meanwhile by another road: the load's end counts it as a duplicate.
      if (isLoaded(s, r.sopUID)) continue;
      if (isReport(r)) s.reports.set(r.sopUID, r);
      else s.instances.set(r.sopUID, r);
      placed.set(r.sopUID, r);
      added = true;
    }
    if (!added) return;
    const current = patients.show(allStudies(s));
    // Only the shown patient's series grow or fill cells: the other patients
    // of the load wait in the study bar's chooser.
    if (opened) {
      s.setModel((m) => joinArrivals(m, current));
      return;
    }
    const first = current.find((st) => mainSeries(st));
    if (!first) return;
    opened = true;
    // The rest of the load waits until the series' first image is on screen.
    holdUntilShown();
    s.setModel((m) => openStudy(m, first, m.active, current, cellEffects(s)));
    s.setLoadShown(true);
  };

  const schedule = () => {
    if (timer || stopped) return;
    const wait = opened ? Math.max(0, last + JOIN_EVERY_MS - Date.now()) : 0;
    if (wait === 0) join();
    else timer = setTimeout(join, wait);
  };

  return {
    settle(at, r) {
      for (const x of order(at, r)) if (x && x !== 'duplicate') waiting.push(x);
      if (waiting.length) schedule();
    },
    placed: (sop) => placed.has(sop),
    cancelled: () => gen <= s.gens.cancelled,
    lost(r) {
      if (gen <= s.gens.cancelled) return true;
      noteLost();
      return lostStudies.has(r.studyUID);
    },
    shown: () => opened,
    stop() {
      stopped = true;
      if (timer) clearTimeout(timer);
      timer = null;
    },
  };
}
