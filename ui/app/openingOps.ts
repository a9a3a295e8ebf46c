// Images entering the window from files, folders, archives, browser files and
// the DICOM receiver: one load at a time on the window's queue, the patient
// question (or, in a follower, the wait for the leader's answer), and the
// status line that sums the load up.
import { failureText, invokeCommand } from '../chrome/bridge';
import { askSecret, choose } from '../chrome/dialogs';
import { joinArrivals, openStudy } from '../viewer/cells';
import { isReport, type InstanceRecord, type ReportRecord } from '../viewer/records';
import { startEarlyShow } from './earlyShow';
import { whenImagesShown } from '../viewer/imagesFirst';
import { forgetImages, registerDicomFile } from '../viewer/loader';
import { refusalText } from '../viewer/refusal';
import { restoredCount } from '../viewer/measureStore';
import { sendLinkMessage } from './links';
import { usageStats } from '../online/usageStats';
import { countUsage } from './viewerHooks';
import {
  PATIENT_CHOICES,
  PATIENT_PICKER_HINT,
  findConflict,
  loadStatus,
  patientGroups,
  patientQuestion,
  sortRegistered,
  type Registered,
} from './patients';
import type { PatientOps } from './patientOps';
import { findDicomFiles, loadDicomSources, skippedNamesProblems, type LoadProgress, type LoadResult, type SourceFile } from './sources';
import { allStudies, cellEffects, enqueue, isLoaded, patientContext, type Choice, type ViewerState } from './viewerState';

/**
 * Reads a load's sources. `add` takes each file with its position in the
 * listed order (readers that go one by one may leave it out); `unread` is told
 * the position of a source that gave no file.
 */
export type Reader = (
  add: (f: SourceFile, at?: number) => Promise<void>,
  progress: (p: LoadProgress) => void,
  unread: (at: number) => void,
) => Promise<LoadResult>;

export interface LoadOptions {
  follower?: boolean;
  received?: boolean;
  replay?: boolean;
  paths?: string[];
  id?: string;
}

function uuid(): string {
  return typeof crypto !== 'undefined' && 'randomUUID' in crypto
    ? crypto.randomUUID()
    : `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

const askPassword = (name: string, wrong: boolean) =>
  askSecret(`${wrong ? 'รหัสผ่านไม่ถูกต้อง · ' : ''}รหัสผ่านของไฟล์ ${name}`);

export type OpeningOps = ReturnType<typeof makeOpeningOps>;

const isFileRecord = (r: Registered): r is InstanceRecord | ReportRecord => !!r && r !== 'duplicate';

/** Unloads the images of registered files that do not go into the window. */
function forgetRegistered(list: Registered[]): void {
  for (const r of list) if (isFileRecord(r) && !isReport(r)) forgetImages(r.imageIds);
}

export function makeOpeningOps(s: ViewerState, patients: PatientOps) {
  const loaded = (sop: string) => isLoaded(s, sop);

  /** A follower's wait for the leader's patient choice of the same load. */
  const waitForChoice = (id: string | undefined): Promise<Choice> => {
    if (!id || s.partnerGone) return Promise.resolve('close');
    const known = s.made.get(id);
    if (known) return Promise.resolve(known);
    s.setStatus('ไฟล์เป็นของคนไข้อีกคน: รอเลือกในอีกหน้าต่าง');
    return new Promise((resolve) => {
      s.waiting = { id, answer: resolve };
    });
  };

  const endWaiting = (choice: Choice) => {
    const w = s.waiting;
    s.waiting = null;
    w?.answer(choice);
  };

  const runLoad = (reader: Reader, opts: LoadOptions) => {
    const gen = ++s.gens.queued;
    return enqueue(s, async () => {
      if (gen <= s.gens.cancelled) return;
      let choice: Choice = 'close';
      if (opts.received && !opts.follower) countUsage('open.received');
      // Load times and study counts belong to the window where the user opened the files.
      const counted = !opts.follower && !opts.received && !opts.replay;
      if (counted) usageStats.startLoadTimer('files');
      performance.mark('clv-load-start');
      s.setLoading(true);
      s.setStatus(null);
      s.setProgress({ done: 0, total: 0 });
      // Measurements restored before this load (a PACS study's background downloads) are not its own.
      restoredCount();
      try {
        const results: Registered[] = [];
        const seenNew = new Set<string>();
        const seenAgain = new Set<string>();
        // Why files were refused, each reason once: the file is counted as unreadable too.
        const refusals = new Set<string>();
        // An already loaded UID notes its study as seen again, whichever test asks first.
        const known = (sop: string) => {
          if (!loaded(sop)) return false;
          const r = s.instances.get(sop) ?? s.reports.get(sop);
          if (r) seenAgain.add(r.studyUID);
          return true;
        };
        const isNew = (sop: string) => {
          if (known(sop) || seenNew.has(sop)) return false;
          seenNew.add(sop);
          return true;
        };
        const early = opts.follower || opts.replay ? null : startEarlyShow(s, patients, gen);
        let listed = 0;
        const result = await reader(
          async (file, at = listed++) => {
            let r: Registered | undefined;
            try {
              // A cell waiting for its first image (this load's first series) comes first.
              await whenImagesShown();
              r = await registerDicomFile(file, isNew, (sop) => known(sop) || seenNew.has(sop));
              performance.mark('clv-registered');
              results.push(r);
            } catch (e) {
              const refused = refusalText(e);
              if (refused) refusals.add(refused);
              throw e;
            } finally {
              early?.settle(at, r);
            }
          },
          (p) => s.setProgress(p),
          (at) => early?.settle(at),
        ).finally(() => early?.stop());
        if (early?.cancelled()) {
          if (counted) usageStats.cancelLoadTimer();
          forgetRegistered(results.filter((r) => isFileRecord(r) && !early.placed(r.sopUID)));
          return;
        }
        // Files of a study the window let go of while they arrived stay out with it.
        const lost = new Set(early ? results.filter((r) => isFileRecord(r) && early.lost(r)) : []);
        forgetRegistered([...lost].filter((r) => isFileRecord(r) && !early?.placed(r.sopUID)));
        const kept = lost.size ? results.filter((r) => !lost.has(r)) : results;
        const sorted = sortRegistered(kept, (sop) => loaded(sop) && !early?.placed(sop));
        for (const r of sorted.instances) s.instances.set(r.sopUID, r);
        for (const r of sorted.reports) s.reports.set(r.sopUID, r);

        const quiet = !!(opts.received || opts.replay);
        const conflict = quiet ? null : findConflict(patientGroups(allStudies(s), patientContext(s)), s.studies, sorted.newStudies);
        if (conflict) {
          if (counted) usageStats.cancelLoadTimer();
          s.setProgress(null);
          if (opts.follower) choice = await waitForChoice(opts.id);
          else {
            const answer = await choose(patientQuestion(conflict, s.ui.hideNames), PATIENT_CHOICES);
            choice = answer === 'together' || answer === 'close' ? answer : 'cancel';
          }
          if (choice === 'cancel') {
            // Only what this load brought leaves: studies loaded before it stay as they were.
            for (const r of sorted.instances) {
              forgetImages(r.imageIds);
              s.instances.delete(r.sopUID);
            }
            for (const r of sorted.reports) s.reports.delete(r.sopUID);
            if (opts.paths) s.replay.paths = s.replay.paths.filter((p) => p !== opts.paths);
            patients.show(allStudies(s));
            s.setStatus('ไม่ได้เปิดไฟล์ใหม่: คนไข้คนเดิมยังอยู่');
            return;
          }
          if (choice === 'together') {
            if (!opts.follower) countUsage('use.together');
            const joined = [...conflict.mine, ...conflict.theirs[0]];
            const existing = joined.map((st) => s.together.get(st.key)).find((x) => x !== undefined);
            const id = existing ?? joined.map((st) => st.key).sort()[0];
            const oldIds = new Set(joined.map((st) => s.together.get(st.key)).filter((x): x is string => !!x));
            for (const [k, v] of s.together) if (oldIds.has(v)) s.together.set(k, id);
            for (const st of joined) s.together.set(st.key, id);
          }
        }
        s.replay.closed = s.replay.closed.filter((k) => !sorted.newStudies.has(k));
        const before = new Set(s.studies.map((st) => st.key));
        const resolved = patients.resolvePatients(sorted.newStudies, quiet);
        const shown = resolved.shown;
        if (resolved.unloadedKeys.length) patients.updateReplay(resolved.unloadedKeys, opts.paths);
        const shownNew = shown.filter((st) => sorted.newStudies.has(st.key));
        const otherWithNew = s.others.filter((g) => g.some((st) => sorted.newStudies.has(st.key))).length;

        if (counted) shownNew.forEach((st) => usageStats.countStudy(st));
        if (counted && !sorted.newStudies.size) usageStats.cancelLoadTimer();
        const first = shownNew[0];
        if (first) {
          const m = s.model;
          let target = m.active;
          if (choice === 'together' && conflict && m.cells.length > 1) {
            const empty = m.cells.findIndex((c) => !c);
            target = empty >= 0 ? empty : m.active === 0 ? 1 : 0;
          }
          if (early?.shown()) s.setModel((mm) => joinArrivals(mm, shown));
          else if (!opts.follower) s.setModel((mm) => openStudy(mm, first, target, shown, cellEffects(s)));
          else if (m.cells.every((c) => !c)) await patients.fillEmptyOnArrival(first);
        }

        if (!sorted.newStudies.size && !opts.received) {
          const inOther = s.others.find((g) => g.some((st) => seenAgain.has(st.key)));
          const inMine = [...seenAgain].some((k) => before.has(k));
          if (inOther && !inMine) {
            patients.showPatient(inOther[0].key, !!opts.follower);
            return;
          }
        }
        s.setStatus(
          loadStatus({
            unloadedPrevious: resolved.unloaded,
            otherPatients: otherWithNew,
            truncated: result.truncated,
            nothingNew: sorted.newStudies.size === 0,
            nothingThere: result.otherFiles === 0,
            duplicates: sorted.duplicates,
            notImages: sorted.notImages + (result.otherFiles ?? 0),
            failed: result.failed.length,
            problems: [...result.problems, ...refusals],
            restored: restoredCount(),
            received: !!opts.received,
          }) || null,
        );
      } catch (e) {
        countUsage('fail.open');
        if (counted) usageStats.cancelLoadTimer();
        s.setStatus(`เปิดไม่ได้: ${failureText(e)}`);
      } finally {
        performance.mark('clv-load-end');
        s.setLoading(false);
        s.setProgress(null);
        s.setLoadShown(false);
        if (opts.id) {
          if (!opts.follower) sendLinkMessage({ type: 'patient-choice', id: opts.id, choice });
          else s.made.delete(opts.id);
        }
      }
    });
  };

  /** Files, folders, discs or archives by path; a leader tells its partner under a new load id. */
  const openPaths = (paths: string[], follower = false, id?: string, isReplay = false) => {
    if (!paths.length) return;
    s.replay.paths.push(paths);
    const loadId = follower ? id : uuid();
    if (!follower) sendLinkMessage({ type: 'open-paths', paths, id: loadId });
    return runLoad(
      async (add, progress, unread) => {
        const found = await findDicomFiles(paths);
        const r = await loadDicomSources({ files: found.files, archives: found.archives, add, unread, progress, askPassword });
        return {
          ...r,
          truncated: r.truncated || found.truncated,
          problems: [...r.problems, ...skippedNamesProblems(found)],
          otherFiles: found.otherFiles,
        };
      },
      { follower, replay: isReplay, paths, id: loadId },
    );
  };

  /** Files chosen or dropped in a plain browser, read one after another in list order. */
  const openBrowserFiles = (files: File[]) => {
    if (!files.length) return;
    return runLoad(
      async (add, progress) => {
        let done = 0;
        const failed: string[] = [];
        for (const f of files) {
          try {
            await add({ name: f.name, data: await f.arrayBuffer() });
          } catch {
            // A file that cannot be read whole is counted as unreadable.
            failed.push(f.name);
          }
          progress({ done: ++done, total: files.length });
        }
        return { failed, problems: [], truncated: false };
      },
      {},
    );
  };

  /** Images pushed to the DICOM receiver, fetched by UID and added without a question. */
  const takeReceived = async (sops: string[], follower: boolean) => {
    const files: SourceFile[] = [];
    let missing = 0;
    for (const sopUid of sops) {
      try {
        const data = await invokeCommand<ArrayBuffer>('dimse_received', { sopUid });
        files.push({ name: `${sopUid}.dcm`, data });
      } catch {
        missing++;
      }
    }
    if (!files.length) {
      // Announced images the receiver no longer holds are reported, not dropped silently.
      if (missing) s.setStatus(`รับภาพ DICOM ไม่สำเร็จ ${missing} ภาพ (ไม่มีในตัวรับภาพแล้ว)`);
      return;
    }
    const beforeOthers = new Set(s.others.flat().map((st) => st.key));
    await runLoad(
      async (add, progress) => {
        let done = 0;
        for (const f of files) {
          await add(f).catch(() => {});
          progress({ done: ++done, total: files.length });
        }
        return { failed: [], problems: [], truncated: false };
      },
      { follower, received: true },
    );
    const toOther = s.others.flat().some((st) => !beforeOthers.has(st.key));
    let text = `ได้รับภาพ DICOM ${files.length} ภาพ`;
    if (toOther) text += ` ของคนไข้อีกคน${PATIENT_PICKER_HINT}`;
    if (missing) text += ` · รับไม่สำเร็จ ${missing} ภาพ (ไม่มีในตัวรับภาพแล้ว)`;
    s.setStatus(text);
  };

  return { runLoad, waitForChoice, endWaiting, openPaths, openBrowserFiles, takeReceived };
}
