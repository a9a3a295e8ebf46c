// Images leaving the window: closing one study (or cancelling its opening),
// Close All and its button.
import { inDesktopShell, invokeCommand } from '../chrome/bridge';
import { defaultLayout, dropStudy, openStudy, resetCells } from '../viewer/cells';
import { closeImageViews, emptyCells } from './cellClearing';
import { forgetAllImages } from '../viewer/loader';
import { sendLinkMessage } from './links';
import { cancelAllPacsDownloads } from './pacs';
import type { PatientOps } from './patientOps';
import { teardownViewports } from './viewports';
import { allStudies, cellEffects, closeList, type ViewerState } from './viewerState';

export type ClosingOps = ReturnType<typeof makeClosingOps>;

export function makeClosingOps(s: ViewerState, patients: PatientOps) {
  /** The only full reset: queued loads up to `generation` are skipped, every image and opening is forgotten. */
  const closeAll = (keepLayout: boolean, generation?: number) => {
    s.gens.cancelled = generation ?? s.gens.queued;
    closeImageViews(s);
    teardownViewports();
    cancelAllPacsDownloads();
    s.opening.clear();
    s.openingChanged();
    if (inDesktopShell) invokeCommand('dimse_forget').catch(() => {});
    forgetAllImages();
    s.instances.clear();
    s.reports.clear();
    s.together.clear();
    s.hns.clear();
    s.anchor = null;
    s.replayPatient = null;
    s.replay = { paths: [], closed: [], opened: [] };
    s.setPatients([], []);
    s.clearShownImages();
    s.viewports.clear();
    s.setModel((m) => resetCells(m, keepLayout, defaultLayout(s.extendedDesktop)));
    for (const f of s.afterCloseAll) f();
    s.setStatus(null);
  };

  /** Close All as the user presses it: with nothing loaded or opening it clears the PACS list too. */
  const closeAllButton = () => {
    const list = s.instances.size === 0 && s.reports.size === 0 && s.opening.size === 0;
    if (list) closeList(s);
    closeAll(false);
    sendLinkMessage({ type: 'close-all', list });
  };

  const closeStudy = (key: string, follower = false) => {
    const study = s.studies.find((st) => st.key === key);
    const inOther = s.others.flat().find((st) => st.key === key);
    if (inOther) {
      patients.unloadStudies([inOther]);
      patients.show(allStudies(s));
      return;
    }
    if (!study && !s.opening.has(key)) return;
    if (!follower) sendLinkMessage({ type: 'close-study', study: key });
    s.replay.opened = s.replay.opened.filter((o) => o.item.studyUid !== key);
    s.replay.closed.push(key);
    if (!study) {
      // Still opening: the fetch ends, and what it registered is forgotten when it returns.
      s.opening.delete(key);
      s.openingChanged();
      s.setStatus('ยกเลิกการเปิดการตรวจนี้แล้ว');
      return;
    }
    if (s.opening.delete(key)) s.openingChanged();
    if (s.studies.length === 1 && s.others.length === 0 && s.opening.size === 0) {
      closeAll(true);
      return;
    }
    closeImageViews(s, study);
    s.setModel((m) => dropStudy(m, study));
    patients.unloadStudies([study]);
    const wasLast = s.studies.length === 1;
    const shown = patients.show(allStudies(s), wasLast ? s.others[0]?.[0]?.key : undefined);
    s.setStatus('ปิดการตรวจนี้แล้ว · เส้นวัดที่บันทึกไว้ยังอยู่');
    if (wasLast && shown[0]) {
      emptyCells(s);
      patients.leaveOtherPatient(shown);
      if (!follower) s.setModel((m) => openStudy(m, shown[0], 0, shown, cellEffects(s)));
      else void patients.fillEmptyOnArrival(shown[0]);
      s.setStatus('ปิดคนไข้คนก่อนแล้ว · แสดงคนถัดไปที่เปิดไว้');
    }
  };

  return { closeAll, closeAllButton, closeStudy };
}
