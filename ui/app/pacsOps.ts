// PACS studies in the window: the hospital-number search, taking a study list
// (closing another patient's images), opening a study, and the prior of the
// same patient fetched for comparison.
import { failureText } from '../chrome/bridge';
import { openStudy, placePrior, type PriorMode } from '../viewer/cells';
import { forgetImages } from '../viewer/loader';
import { isXrayModality, pickPriorStudy } from '../viewer/priors';
import { mainSeries, sameHn } from '../viewer/series';
import type { ClosingOps } from './closingOps';
import { sendLinkMessage } from './links';
import { downloadStudyInBackground } from './pacsBackground';
import { CANCELLED, fetchPacsStudy, searchPacsStudies, type FetchedStudy, type StudyRecord } from './pacs';
import type { PatientOps } from './patientOps';
import { usageStats } from '../online/usageStats';
import { countUsage } from './viewerHooks';
import { restoredCount } from '../viewer/measureStore';
import { cellEffects, isLoaded, setStudyBarExpanded, type ViewerState } from './viewerState';

/** A fetch whose opening was cancelled meanwhile leaves nothing registered. */
function forgetFetched(got: FetchedStudy): void {
  for (const r of got.instances) forgetImages(r.imageIds);
}

export type PacsOps = ReturnType<typeof makePacsOps>;

export function makePacsOps(s: ViewerState, patients: PatientOps, closing: ClosingOps) {
  const isNew = (sop: string) => !isLoaded(s, sop);
  const knownStudy = (key: string) => s.studies.some((st) => st.key === key) || s.others.flat().some((st) => st.key === key);
  const opened = (key: string) => {
    s.opening.delete(key);
    s.openingChanged();
  };

  /** Shows a study list; one of another HN closes the images shown (no file load running). */
  const takePacsList = (list: { hn: string; studies: StudyRecord[] }, generation: number) => {
    if (list.studies.length && !s.loading) {
      const loadedStudies = [...s.studies, ...s.others.flat()];
      const otherHn =
        loadedStudies.length > 0 &&
        !loadedStudies.some((st) => sameHn(st.patientId, list.hn) || sameHn(s.hns.get(st.key) ?? '', list.hn));
      const openingOther = [...s.opening.values()].some((h) => !sameHn(h, list.hn));
      if (otherHn || openingOther) {
        closing.closeAll(true, generation);
        s.setStatus('ปิดภาพของคนไข้คนก่อนแล้ว');
      }
    }
    s.setPacsList({ hn: list.hn, loading: false, studies: list.studies });
  };

  /** The toolbar's and the deep links' search; a newer search wins over an older answer. */
  const searchPacs = async (typed: string) => {
    const gen = ++s.searchGen;
    const hn = typed.trim().padStart(9, '0');
    s.setPacsList({ hn, loading: true, studies: [] });
    if (!s.ui.studyBarExpanded) setStudyBarExpanded(s, true);
    const started = Date.now();
    try {
      const found = await searchPacsStudies(typed.trim());
      usageStats.countSearchTime(started);
      if (gen !== s.searchGen) return;
      takePacsList({ hn, studies: found }, s.gens.queued);
      if (found.length) sendLinkMessage({ type: 'pacs', pacs: { hn, studies: found } });
    } catch (e) {
      countUsage('fail.pacs-search');
      if (gen === s.searchGen) s.setPacsList({ hn, loading: false, studies: [], error: failureText(e) });
    }
  };

  // Fetches a study's images and keeps their records, unless its opening was
  // cancelled meanwhile (then what was fetched is forgotten).
  const fetchAndKeep = async (item: StudyRecord, key: string, hn: string) => {
    const got = await fetchPacsStudy(item, isNew, () => s.opening.has(key));
    if (!s.opening.has(key)) {
      forgetFetched(got);
      return null;
    }
    for (const r of got.instances) s.instances.set(r.sopUID, r);
    for (const r of got.reports) s.reports.set(r.sopUID, r);
    s.hns.set(key, hn);
    return got;
  };

  const loadPrior = async (item: StudyRecord, hn: string, mode: PriorMode) => {
    const key = item.studyUid;
    if (s.opening.has(key) || knownStudy(key)) return;
    s.opening.set(key, hn);
    s.openingChanged();
    try {
      const got = await fetchAndKeep(item, key, hn);
      if (!got) return;
      const shown = patients.resolvePatients(new Set([key]), true).shown;
      const prior = shown.find((st) => st.key === key);
      if (prior && mainSeries(prior)) {
        s.setModel((m) =>
          placePrior(m, prior, mode, shown, { modality: item.modality, partnerKnown: s.partnerShown !== null }, { status: s.setStatus, count: countUsage }),
        );
      }
      await downloadStudyInBackground(s, patients, key);
    } catch {
      // A prior that cannot be fetched is left out without a message.
    } finally {
      opened(key);
    }
  };

  const openPacsStudy = async (item: StudyRecord, follower = false, hnGiven?: string, isReplay = false, cell?: number) => {
    const hn = hnGiven ?? s.pacsList?.hn ?? '';
    if (!follower) sendLinkMessage({ type: 'open-pacs', item });
    const key = item.studyUid;
    const target = cell ?? s.model.active;
    const here = s.studies.find((st) => st.key === key);
    if (here) {
      if (!follower) s.setModel((m) => openStudy(m, here, target, s.studies, cellEffects(s)));
      return;
    }
    if (s.others.flat().some((st) => st.key === key)) {
      patients.showPatient(key, follower);
      return;
    }
    if (s.opening.has(key)) {
      if (!follower) s.setStatus('กำลังโหลดการตรวจนี้อยู่ รอสักครู่');
      return;
    }
    if (!s.replay.opened.some((o) => o.item.studyUid === key)) s.replay.opened.push({ item, hn });
    s.replay.closed = s.replay.closed.filter((k) => k !== key);
    s.opening.set(key, hn);
    s.openingChanged();
    s.setStatus(null);
    const wasEmpty = s.model.cells.every((c) => !c);
    const counted = !follower && !isReplay;
    if (counted) usageStats.startLoadTimer('pacs');
    try {
      const got = await fetchAndKeep(item, key, hn);
      if (!got) {
        if (counted) usageStats.cancelLoadTimer();
        return;
      }
      const resolved = patients.resolvePatients(new Set([key]), isReplay);
      if (resolved.unloadedKeys.length) patients.updateReplay(resolved.unloadedKeys);
      const shown = resolved.shown;
      const study = shown.find((st) => st.key === key);
      if (!study) return;
      if (counted) usageStats.countStudy(study);
      if (!follower) s.setModel((m) => openStudy(m, study, target, shown, cellEffects(s)));
      else if (s.model.cells.every((c) => !c)) await patients.fillEmptyOnArrival(study);
      // What the fetch restored is told here, not by the next file load.
      const restored = restoredCount();
      if (got.failedSeries) s.setStatus(`โหลดจาก PACS ไม่สำเร็จ ${got.failedSeries} series`);
      else if (restored) s.setStatus('มีเส้นวัดที่บันทึกไว้ในการตรวจนี้');
      // The prior of the same hospital number, fetched for comparison.
      const list = s.pacsList;
      if (s.autoPrior && list && sameHn(list.hn, hn)) {
        const prior = pickPriorStudy(item, list.studies);
        const emptyBefore = follower && wasEmpty;
        const mode: PriorMode = follower && emptyBefore ? 'beside' : follower || !s.partnerShown?.length ? 'there' : 'here';
        if (prior) void loadPrior(prior as StudyRecord, hn, mode);
        else if (follower && emptyBefore && isXrayModality(item.modality)) s.setStatus('ไม่พบผลเก่าให้เทียบ');
      }
      void downloadStudyInBackground(s, patients, key).then(
        (failed) => failed > 0 && s.setStatus(`โหลดจาก PACS ไม่สำเร็จ ${failed} ภาพ (ลองเปิดใหม่ได้)`),
        () => {},
      );
    } catch (e) {
      const text = failureText(e);
      if (counted) usageStats.cancelLoadTimer();
      if (text !== CANCELLED) {
        countUsage('fail.pacs-open');
        s.setStatus(`เปิดจาก PACS ไม่ได้: ${text}`);
      }
    } finally {
      opened(key);
    }
  };

  return { takePacsList, searchPacs, openPacsStudy, loadPrior };
}
