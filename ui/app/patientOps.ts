// The one-patient-per-window rule on the window's state: which patient is
// shown, unloading, switching to another loaded patient, the replay record
// after a patient was replaced, and a follower's filling of empty cells.
import { fillFromPartner, openStudy, reconcile } from '../viewer/cells';
import { emptyCells } from './cellClearing';
import { forgetImages } from '../viewer/loader';
import { renewDecodeWorkersWhenIdle } from '../viewer/decodeWorkers';
import { cancel_downloads } from './pacs';
import type { StudyGroup } from '../viewer/records';
import { mainSeries, sameHn } from '../viewer/series';
import { sendLinkMessage } from './links';
import { viewerHooks } from './viewerHooks';
import { findConflict, patientGroups } from './patients';
import { allStudies, cellEffects, closeList, patientContext, type ViewerState } from './viewerState';

export interface ResolvedPatients {
  shown: StudyGroup[];
  /** Keys of the previous patient's studies that were unloaded. */
  unloadedKeys: string[];
  /** Something of the previous patient was unloaded, or an opening of another patient cancelled. */
  unloaded: boolean;
}

/** How long a follower waits for its partner to report what it shows before filling its cells alone. */
const PARTNER_FILL_WAIT_MS = 15_000;
const PARTNER_FILL_POLL_MS = 50;

export type PatientOps = ReturnType<typeof makePatientOps>;

export function makePatientOps(s: ViewerState) {
  /** Makes the group of the preferred study (or the anchor, or the first group) current; the rest become other patients. */
  const show = (all: StudyGroup[], preferKey?: string | null): StudyGroup[] => {
    const groups = patientGroups(all, patientContext(s));
    const key = preferKey ?? s.anchor;
    const current = groups.find((g) => g.some((st) => st.key === key)) ?? groups[0] ?? [];
    const tid = current.map((st) => s.together.get(st.key)).find((x) => x !== undefined);
    if (tid) for (const st of current) s.together.set(st.key, tid);
    s.anchor = current[0]?.key ?? null;
    const others = groups.filter((g) => g !== current);
    // Only the shown patient's measurements are on the screen, where Clear all and the counts reach them.
    const imagesOf = (list: StudyGroup[]) => list.flatMap((st) => st.series.flatMap((x) => x.imageIds));
    viewerHooks().withdrawMeasurements?.(imagesOf(others.flat()));
    viewerHooks().returnMeasurements?.(imagesOf(current));
    s.setPatients(current, others);
    s.setModel((m) => reconcile(m, current));
    return current;
  };

  const unloadStudies = (list: StudyGroup[]) => {
    const sops = new Set<string>();
    for (const st of list) {
      const keys = new Set(st.series.map((x) => x.key));
      for (const [sop, r] of s.instances) {
        if (r.studyUID === st.key || keys.has(r.seriesUID)) {
          sops.add(sop);
          forgetImages(r.imageIds);
          cancel_downloads(r.imageIds);
        }
      }
      for (const [sop, r] of s.reports) if (r.studyUID === st.key) sops.add(sop);
    }
    for (const sop of sops) {
      s.instances.delete(sop);
      s.reports.delete(sop);
    }
    if (sops.size) renewDecodeWorkersWhenIdle(() => true);
    leaveTogether(list.map((st) => st.key));
  };

  /**
   * Closed studies leave their together groups; a group left with one patient
   * is no group, so that opening the other patient again asks again.
   */
  const leaveTogether = (keys: string[]) => {
    const ids = new Set(keys.map((k) => s.together.get(k)).filter((x): x is string => x !== undefined));
    for (const k of keys) s.together.delete(k);
    if (!ids.size) return;
    const loaded = new Map(allStudies(s).map((st) => [st.key, st]));
    for (const id of ids) {
      const members = [...s.together].filter(([, v]) => v === id).map(([k]) => k);
      // A member still on its way (a replayed opening) may be another patient: the group stays.
      if (members.some((k) => !loaded.has(k))) continue;
      const apart = patientGroups(members.map((k) => loaded.get(k)!), { hns: s.hns, together: new Map() });
      if (apart.length < 2) for (const k of members) s.together.delete(k);
    }
  };

  /** The replay record once a patient was replaced: what a new partner window should replay. */
  const updateReplay = (unloadedKeys: string[], paths?: string[]) => {
    const loadedKeys = new Set(allStudies(s).map((st) => st.key));
    const r = s.replay;
    r.opened = r.opened.filter((o) => loadedKeys.has(o.item.studyUid));
    if (s.others.length) {
      r.closed = [...new Set([...r.closed, ...unloadedKeys])].filter((k) => !loadedKeys.has(k));
    } else {
      const at = paths ? r.paths.indexOf(paths) : -1;
      r.paths = at >= 0 ? r.paths.slice(at) : [];
      r.closed = [];
    }
  };

  /** An HN of the shown studies: a patient ID of theirs, or the HN one of them was opened with from the PACS. */
  const isShownHn = (shown: StudyGroup[], hn: string) =>
    shown.some((st) => sameHn(st.patientId, hn) || (s.hns.has(st.key) && sameHn(s.hns.get(st.key)!, hn)));

  /** Cancels PACS openings of other hospital numbers than the shown studies'; true when any was cancelled. */
  const cancelForeignOpenings = (shown: StudyGroup[], keep: Set<string>): boolean => {
    let cancelled = false;
    for (const [key, hn] of [...s.opening]) {
      if (keep.has(key)) continue;
      if (isShownHn(shown, hn)) continue;
      s.opening.delete(key);
      cancelled = true;
    }
    if (cancelled) s.openingChanged();
    return cancelled;
  };

  /** Closes a PACS list that belongs to nobody shown; true when it did. */
  const closeForeignList = (shown: StudyGroup[]): boolean => {
    const list = s.pacsList;
    if (!list || !shown.length) return false;
    const inList = shown.some((st) => list.studies.some((x) => x.studyUid === st.key));
    const sameHnShown = shown.some((st) => sameHn(st.patientId, list.hn));
    if (inList || sameHnShown) return false;
    closeList(s);
    return true;
  };

  /** The HN box keeps no hospital number but the shown patient's. */
  const clearForeignHn = (shown: StudyGroup[]) => {
    if (s.hnText && shown.length && !isShownHn(shown, s.hnText)) s.setHnText('');
  };

  /** Another patient is now shown: nothing of the previous one stays in the PACS list or the HN box. */
  const leaveOtherPatient = (shown: StudyGroup[]) => {
    closeForeignList(shown);
    clearForeignHn(shown);
  };

  /**
   * Decides which patient the window shows after studies arrived: a conflict
   * (new studies only of another patient) replaces the current patient.
   */
  const resolvePatients = (newKeys: Set<string>, quiet: boolean): ResolvedPatients => {
    const groups = patientGroups(allStudies(s), patientContext(s));
    const conflict = quiet ? null : findConflict(groups, s.studies, newKeys);
    let preferKey: string | null = null;
    const pending = s.replayPatient;
    if (pending) {
      const here = pending.find((k) => groups.some((g) => g.some((st) => st.key === k)));
      if (here) {
        s.replayPatient = null;
        preferKey = here;
        if (!s.studies.some((st) => st.key === here)) emptyCells(s);
      }
    }
    const unloadedKeys: string[] = [];
    if (conflict) {
      emptyCells(s);
      unloadStudies(conflict.mine);
      unloadedKeys.push(...conflict.mine.map((st) => st.key));
      s.anchor = null;
      preferKey = conflict.theirs[0][0].key;
    }
    const shown = show(allStudies(s), preferKey);
    let unloaded = unloadedKeys.length > 0;
    if (!quiet && newKeys.size) {
      if (closeForeignList(shown) || conflict) clearForeignHn(shown);
      if (cancelForeignOpenings(shown, newKeys)) unloaded = true;
    }
    return { shown, unloadedKeys, unloaded };
  };

  /** A follower with empty cells shows what its partner does not, once the study and the partner's cells are known. */
  const fillEmptyOnArrival = async (study: StudyGroup) => {
    if (!mainSeries(study)) {
      s.setModel((m) => openStudy(m, study, m.active, s.studies, cellEffects(s)));
      return;
    }
    const keys = new Set(study.series.map((x) => x.key));
    const started = Date.now();
    while (Date.now() - started < PARTNER_FILL_WAIT_MS) {
      const present = s.studies.some((st) => st.key === study.key);
      const shownThere = s.partnerShown?.some((k) => keys.has(k)) ?? true;
      if (present && (s.partnerShown === null || shownThere)) break;
      await new Promise((r) => setTimeout(r, PARTNER_FILL_POLL_MS));
    }
    const current = s.studies.find((st) => st.key === study.key);
    if (!current || s.model.cells.some((c) => c)) return;
    s.setModel((m) => fillFromPartner(m, current, s.studies, s.partnerShown ?? []));
  };

  /** Switches to a loaded other patient. */
  const showPatient = (key: string, follower: boolean) => {
    if (!follower) sendLinkMessage({ type: 'show-patient', study: key });
    emptyCells(s);
    const shown = show(allStudies(s), key);
    leaveOtherPatient(shown);
    cancelForeignOpenings(shown, new Set());
    s.setStatus(null);
    const first = shown[0];
    if (!first) return;
    if (!follower) s.setModel((m) => openStudy(m, first, 0, shown, cellEffects(s)));
    else void fillEmptyOnArrival(first);
  };

  return { show, unloadStudies, updateReplay, resolvePatients, fillEmptyOnArrival, showPatient, leaveOtherPatient };
}
