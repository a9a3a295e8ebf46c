import './viewer.css';
// The main component of every viewer window: what the window has loaded, the
// one-patient rule, the cell model, and how the two windows of a set repeat
// each other's opening and closing.
import { Enums as CoreEnums, eventTarget, type StackViewport } from '@cornerstonejs/core';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { failureText, inDesktopShell, invokeCommand, listenEvent, onDragDrop, takeOpened } from '../chrome/bridge';
import { ProgressBar, PromptDialog, WindowDialog, askSecret, choose } from '../chrome/dialogs';
import { getPrefs, subscribePrefs } from '../chrome/prefs';
import { installSideButtons, onSwipeButton } from '../chrome/sideButtons';
import { applyWindow, currentWindow, naturalOf, presetList, saveUserPreset } from '../tools/view';
import { getDisplay, setDisplay, setDisplayBroadcast } from '../tools/display';
import {
  LAYOUTS,
  assignSeries,
  placePrior,
  type PriorMode,
  activate as activateCell,
  clearCells,
  defaultLayout,
  dropStudy,
  fillFromPartner,
  initialModel,
  openStudy,
  reconcile,
  resetCells,
  setLayout,
  toggleMaximize,
  viewportId,
  type CellModel,
  type Slot,
} from '../viewer/cells';
import { forgetAllImages, forgetImages, registerDicomFile } from '../viewer/loader';
import type { InstanceRecord, ReportRecord, StudyGroup } from '../viewer/records';
import { groupStudies, otherPatientFlags, patientCount, priorLabel, mainSeries, sameHn } from '../viewer/series';
import { formatDate } from '../viewer/text';
import {
  CANCELLED,
  cancelAllPacsDownloads,
  fetchPacsStudy,
  searchPacsStudies,
  type FetchedStudy,
  type StudyRecord,
} from './pacs';
import { isXrayModality, pickPriorStudy, readAutoPrior } from '../viewer/priors';
import { ViewerGrid } from '../viewer/ViewerCell';
import { HelloGate, listenLinkMessages, pairNumber, sendLinkMessage, type WindowMessage } from './links';
import {
  PATIENT_CHOICES,
  findConflict,
  loadStatus,
  patientGroups,
  patientIdText,
  patientPickerHint,
  patientQuestion,
  sortRegistered,
  type Registered,
} from './patients';
import {
  chooseDicomFiles,
  chooseDicomFolder,
  findDicomFiles,
  loadDicomSources,
  type LoadProgress,
  type LoadResult,
  type SourceFile,
} from './sources';
import {
  applyRemoteView,
  currentToolId,
  followButtonPrefs,
  linkViewports,
  selectTool,
  setSyncFlags,
  teardownViewports,
} from './viewports';
import { followDisplaySwitches } from './displaySwitches';

type Choice = 'together' | 'close' | 'cancel';
type Reader = (add: (f: SourceFile) => Promise<void>, progress: (p: LoadProgress) => void) => Promise<LoadResult>;

interface PacsList {
  hn: string;
  loading: boolean;
  studies: StudyRecord[];
  error?: string;
}

interface LoadOptions {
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

function mark(name: string, value: string | number): void {
  document.documentElement.dataset[name] = String(value);
}

/** Listening for pushed images is wanted when receiving is on, or C-MOVE retrieval needs the receiver. */
function receiverWanted(): { ownAet: string; port: number; on: boolean } {
  const p = getPrefs().pacs;
  return { ownAet: p.ownAet, port: p.ownPort, on: p.receive || (p.source === 'dicom' && p.node.retrieve === 'move') };
}

function sameReceiver(a: ReturnType<typeof receiverWanted>, b: ReturnType<typeof receiverWanted>): boolean {
  return a.ownAet === b.ownAet && a.port === b.port && a.on === b.on;
}

interface ResolvedPatients {
  shown: StudyGroup[];
  /** Keys of the previous patient's studies that were unloaded. */
  unloadedKeys: string[];
  /** Something of the previous patient was unloaded, or an opening of another patient cancelled. */
  unloaded: boolean;
}

export function ViewerApp() {
  // ---- loaded images and patients ----
  const instances = useRef(new Map<string, InstanceRecord>());
  const reports = useRef(new Map<string, ReportRecord>());
  const together = useRef(new Map<string, string>());
  const hns = useRef(new Map<string, string>());
  const anchor = useRef<string | null>(null);
  const [studies, setStudies] = useState<StudyGroup[]>([]);
  const [others, setOthers] = useState<StudyGroup[][]>([]);
  const studiesRef = useRef<StudyGroup[]>([]);
  const othersRef = useRef<StudyGroup[][]>([]);

  // ---- cells ----
  const [model, setModelState] = useState<CellModel>(() => initialModel(defaultLayout(false)));
  const modelRef = useRef(model);
  const setModel = useCallback((next: CellModel | ((m: CellModel) => CellModel)) => {
    const m = typeof next === 'function' ? next(modelRef.current) : next;
    modelRef.current = m;
    setModelState(m);
  }, []);
  const viewports = useRef(new Map<number, StackViewport>());
  const [shownImages, setShownImages] = useState<(string | null)[]>([]);

  // ---- status ----
  const [status, setStatusState] = useState('');
  const setStatus = useCallback((t: string | null) => setStatusState(t ?? ''), []);
  const [loading, setLoadingState] = useState(false);
  const loadingRef = useRef(false);
  const setLoading = useCallback((on: boolean) => {
    loadingRef.current = on;
    setLoadingState(on);
  }, []);
  const [progress, setProgress] = useState<LoadProgress | null>(null);
  const [windowFor, setWindowFor] = useState<{ ww: number; wl: number; index: number } | null>(null);
  const [sync, setSync] = useState({ slice: false, voi: false });
  const [pacsList, setPacsListState] = useState<PacsList | null>(null);
  const pacsRef = useRef<PacsList | null>(null);
  const setPacsList = (l: PacsList | null) => {
    pacsRef.current = l;
    setPacsListState(l);
  };
  const searchGen = useRef(0);
  const autoPrior = useRef(readAutoPrior());
  const opening = useRef(new Map<string, string>());
  const [openingKeys, setOpeningKeys] = useState<string[]>([]);
  const [hnText, setHnText] = useState('');
  const syncRef = useRef(sync);

  // ---- queue and window-set coordination ----
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const gens = useRef({ queued: 0, cancelled: 0 });
  const replay = useRef({ paths: [] as string[][], closed: [] as string[], opened: [] as { item: StudyRecord; hn: string }[] });
  const made = useRef(new Map<string, Choice>());
  const waiting = useRef<{ id: string; answer: (c: Choice) => void } | null>(null);
  const partnerGone = useRef(false);
  const partnerShown = useRef<string[] | null>(null);
  const partnerPatients = useRef<string | null>(null);
  const [partnerIds, setPartnerIds] = useState<string | null>(null);
  const [partnerWarning, setPartnerWarning] = useState(false);
  const hello = useRef(new HelloGate());
  const replayPatient = useRef<string[] | null>(null);
  const extendedDesktop = useRef(false);
  const fileInput = useRef<HTMLInputElement>(null);

  const enqueue = useCallback(<T,>(task: () => Promise<T>): Promise<T | undefined> => {
    const run = queue.current.then(task, task);
    queue.current = run.catch(() => undefined);
    return run.catch((e) => {
      console.error(e);
      return undefined;
    });
  }, []);

  const loaded = (sop: string) => instances.current.has(sop) || reports.current.has(sop);

  const allStudies = (): StudyGroup[] => groupStudies([...instances.current.values()], [...reports.current.values()]);

  const ctx = () => ({ hns: hns.current, together: together.current });

  /** Makes the group of the anchor (or the first group) current; the rest become other patients. */
  const show = useCallback((all: StudyGroup[], preferKey?: string | null) => {
    const groups = patientGroups(all, ctx());
    const key = preferKey ?? anchor.current;
    let current = groups.find((g) => g.some((s) => s.key === key)) ?? groups[0] ?? [];
    const tid = current.map((s) => together.current.get(s.key)).find((x) => x !== undefined);
    if (tid) for (const s of current) together.current.set(s.key, tid);
    anchor.current = current[0]?.key ?? null;
    const rest = groups.filter((g) => g !== current);
    studiesRef.current = current;
    othersRef.current = rest;
    setStudies(current);
    setOthers(rest);
    setModel((m) => reconcile(m, current));
    return current;
  }, [setModel]);

  const unloadStudies = useCallback((list: StudyGroup[]) => {
    const sops = new Set<string>();
    for (const st of list) {
      const keys = new Set(st.series.map((s) => s.key));
      for (const [sop, r] of instances.current) {
        if (r.studyUID === st.key || keys.has(r.seriesUID)) {
          sops.add(sop);
          forgetImages(r.imageIds);
        }
      }
      for (const [sop, r] of reports.current) if (r.studyUID === st.key) sops.add(sop);
    }
    for (const sop of sops) {
      instances.current.delete(sop);
      reports.current.delete(sop);
    }
  }, []);

  /** The replay record once a patient was replaced: what a new partner window should replay. */
  const updateReplay = (unloadedKeys: string[], paths?: string[]) => {
    const loadedKeys = new Set(allStudies().map((s) => s.key));
    const r = replay.current;
    r.opened = r.opened.filter((o) => loadedKeys.has(o.item.studyUid));
    if (othersRef.current.length) {
      r.closed = [...new Set([...r.closed, ...unloadedKeys])].filter((k) => !loadedKeys.has(k));
    } else {
      const at = paths ? r.paths.indexOf(paths) : -1;
      r.paths = at >= 0 ? r.paths.slice(at) : [];
      r.closed = [];
    }
  };

  /** PACS openings of other hospital numbers than the shown studies'; true when any was cancelled. */
  const cancelForeignOpenings = (shown: StudyGroup[], keep: Set<string>): boolean => {
    let cancelled = false;
    for (const [key, hn] of [...opening.current]) {
      if (keep.has(key)) continue;
      const ours = shown.some((s) => sameHn(s.patientId, hn) || (hns.current.has(s.key) && sameHn(hns.current.get(s.key)!, hn)));
      if (ours) continue;
      opening.current.delete(key);
      cancelled = true;
    }
    if (cancelled) setOpeningKeys([...opening.current.keys()]);
    return cancelled;
  };

  /** Closes a PACS list that belongs to nobody shown. */
  const closeForeignList = (shown: StudyGroup[]) => {
    const list = pacsRef.current;
    if (!list || !shown.length) return;
    const inList = shown.some((s) => list.studies.some((st) => st.studyUid === s.key));
    const sameHnShown = shown.some((s) => sameHn(s.patientId, list.hn));
    if (!inList && !sameHnShown) closeList();
  };

  /**
   * Decides which patient the window shows after studies arrived: a conflict
   * (new studies only of another patient) replaces the current patient.
   */
  const resolvePatients = (newKeys: Set<string>, quiet: boolean): ResolvedPatients => {
    const groups = patientGroups(allStudies(), ctx());
    const conflict = quiet ? null : findConflict(groups, studiesRef.current, newKeys);
    const pending = replayPatient.current;
    let preferKey: string | null = null;
    if (pending) {
      const here = pending.find((k) => groups.some((g) => g.some((s) => s.key === k)));
      if (here) {
        replayPatient.current = null;
        preferKey = here;
        if (!studiesRef.current.some((s) => s.key === here)) setModel((m) => clearCells(m));
      }
    }
    const unloadedKeys: string[] = [];
    if (conflict) {
      setModel((m) => clearCells(m));
      unloadStudies(conflict.mine);
      unloadedKeys.push(...conflict.mine.map((s) => s.key));
      anchor.current = null;
      preferKey = conflict.theirs[0][0].key;
    }
    const shown = show(allStudies(), preferKey);
    let unloaded = unloadedKeys.length > 0;
    if (!quiet && newKeys.size) {
      closeForeignList(shown);
      if (cancelForeignOpenings(shown, newKeys)) unloaded = true;
    }
    return { shown, unloadedKeys, unloaded };
  };

  // ---- following the partner's patient choice ----
  const waitForChoice = useCallback((id: string | undefined): Promise<Choice> => {
    if (!id || partnerGone.current) return Promise.resolve('close');
    const known = made.current.get(id);
    if (known) return Promise.resolve(known);
    setStatus('ไฟล์เป็นของคนไข้อีกคน: รอเลือกในอีกหน้าต่าง');
    return new Promise((resolve) => {
      waiting.current = { id, answer: resolve };
    });
  }, [setStatus]);

  const endWaiting = (choice: Choice) => {
    const w = waiting.current;
    waiting.current = null;
    w?.answer(choice);
  };

  // ---- one load ----
  const runLoad = useCallback(
    async (reader: Reader, opts: LoadOptions) => {
      const gen = ++gens.current.queued;
      return enqueue(async () => {
        if (gen <= gens.current.cancelled) return;
        let choice: Choice = 'close';
        performance.mark('clv-load-start');
        setLoading(true);
        setStatus(null);
        setProgress({ done: 0, total: 0 });
        try {
          const results: Registered[] = [];
          const seenNew = new Set<string>();
          const seenAgain = new Set<string>();
          // An already loaded UID notes its study as seen again, whichever test asks first.
          const known = (sop: string) => {
            if (!loaded(sop)) return false;
            const r = instances.current.get(sop) ?? reports.current.get(sop);
            if (r) seenAgain.add(r.studyUID);
            return true;
          };
          const isNew = (sop: string) => {
            if (known(sop) || seenNew.has(sop)) return false;
            seenNew.add(sop);
            return true;
          };
          const result = await reader(
            async (file) => {
              results.push(await registerDicomFile(file, isNew, (sop) => known(sop) || seenNew.has(sop)));
            },
            (p) => setProgress(p),
          );
          const sorted = sortRegistered(results, loaded);
          for (const r of sorted.instances) instances.current.set(r.sopUID, r);
          for (const r of sorted.reports) reports.current.set(r.sopUID, r);
          const all = allStudies();
          let unloadedPrevious = false;

          const quiet = !!(opts.received || opts.replay);
          const conflict = quiet ? null : findConflict(patientGroups(all, ctx()), studiesRef.current, sorted.newStudies);
          if (conflict) {
            setProgress(null);
            if (opts.follower) choice = await waitForChoice(opts.id);
            else {
              const answer = await choose(patientQuestion(conflict, false), PATIENT_CHOICES);
              choice = answer === 'together' || answer === 'close' ? answer : 'cancel';
            }
            if (choice === 'cancel') {
              // Only what this load brought leaves: studies loaded before it stay as they were.
              for (const r of sorted.instances) {
                forgetImages(r.imageIds);
                instances.current.delete(r.sopUID);
              }
              for (const r of sorted.reports) reports.current.delete(r.sopUID);
              if (opts.paths) replay.current.paths = replay.current.paths.filter((p) => p !== opts.paths);
              show(allStudies());
              setStatus('ไม่ได้เปิดไฟล์ใหม่: คนไข้คนเดิมยังอยู่');
              return;
            }
            if (choice === 'together') {
              const joined = [...conflict.mine, ...conflict.theirs[0]];
              const existing = joined.map((s) => together.current.get(s.key)).find((x) => x !== undefined);
              const id = existing ?? joined.map((s) => s.key).sort()[0];
              const oldIds = new Set(joined.map((s) => together.current.get(s.key)).filter((x): x is string => !!x));
              for (const [k, v] of together.current) if (oldIds.has(v)) together.current.set(k, id);
              for (const s of joined) together.current.set(s.key, id);
            }
          }
          replay.current.closed = replay.current.closed.filter((k) => !sorted.newStudies.has(k));
          const before = new Set(studiesRef.current.map((s) => s.key));
          const resolved = resolvePatients(sorted.newStudies, quiet);
          const shown = resolved.shown;
          unloadedPrevious = resolved.unloaded;
          if (resolved.unloadedKeys.length) updateReplay(resolved.unloadedKeys, opts.paths);
          const shownNew = shown.filter((s) => sorted.newStudies.has(s.key));
          const otherWithNew = othersRef.current.filter((g) => g.some((s) => sorted.newStudies.has(s.key))).length;

          const first = shownNew[0];
          if (first) {
            const m = modelRef.current;
            let target = m.active;
            if (choice === 'together' && conflict && m.cells.length > 1) {
              const empty = m.cells.findIndex((c) => !c);
              target = empty >= 0 ? empty : m.active === 0 ? 1 : 0;
            }
            if (!opts.follower) setModel((mm) => openStudy(mm, first, target, shown, { status: setStatus }));
            else if (m.cells.every((c) => !c)) await fillEmptyOnArrival(first);
          }

          if (!sorted.newStudies.size && !opts.received) {
            const inOther = othersRef.current.find((g) => g.some((s) => seenAgain.has(s.key)));
            const inMine = [...seenAgain].some((k) => before.has(k));
            if (inOther && !inMine) {
              showPatientNow(inOther[0].key, !!opts.follower);
              return;
            }
          }
          setStatus(
            loadStatus({
              unloadedPrevious,
              otherPatients: otherWithNew,
              truncated: result.truncated,
              nothingNew: sorted.newStudies.size === 0,
              duplicates: sorted.duplicates,
              notImages: sorted.notImages,
              failed: result.failed.length,
              problems: result.problems,
              restored: 0,
              received: !!opts.received,
            }) || null,
          );
        } catch (e) {
          setStatus(`เปิดไม่ได้: ${failureText(e)}`);
        } finally {
          setLoading(false);
          setProgress(null);
          if (opts.id) {
            if (!opts.follower) sendLinkMessage({ type: 'patient-choice', id: opts.id, choice });
            else made.current.delete(opts.id);
          }
        }
      });
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [enqueue, show, setModel, setStatus, unloadStudies, waitForChoice],
  );

  const fillEmptyOnArrival = async (study: StudyGroup) => {
    if (!mainSeries(study)) {
      setModel((m) => openStudy(m, study, m.active, studiesRef.current, { status: setStatus }));
      return;
    }
    const keys = new Set(study.series.map((s) => s.key));
    const started = Date.now();
    while (Date.now() - started < 15_000) {
      const present = studiesRef.current.some((s) => s.key === study.key);
      const shownThere = partnerShown.current?.some((k) => keys.has(k)) ?? true;
      if (present && (partnerShown.current === null || shownThere)) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    const current = studiesRef.current.find((s) => s.key === study.key);
    if (!current || modelRef.current.cells.some((c) => c)) return;
    setModel((m) => fillFromPartner(m, current, studiesRef.current, partnerShown.current ?? []));
  };

  const showPatientNow = (key: string, follower: boolean) => {
    if (!follower) sendLinkMessage({ type: 'show-patient', study: key });
    setModel((m) => clearCells(m));
    const shown = show(allStudies(), key);
    closeForeignList(shown);
    cancelForeignOpenings(shown, new Set());
    setStatus(null);
    const first = shown[0];
    if (!first) return;
    if (!follower) setModel((m) => openStudy(m, first, 0, shown, { status: setStatus }));
    else void fillEmptyOnArrival(first);
  };

  // ---- opening ----
  const askPassword = (name: string, wrong: boolean) =>
    askSecret(`${wrong ? 'รหัสผ่านไม่ถูกต้อง · ' : ''}รหัสผ่านของไฟล์ ${name}`);

  const openPaths = useCallback(
    (paths: string[], follower = false, id?: string, isReplay = false) => {
      if (!paths.length) return;
      replay.current.paths.push(paths);
      const loadId = follower ? id : uuid();
      if (!follower) sendLinkMessage({ type: 'open-paths', paths, id: loadId });
      return runLoad(
        async (add, progress) => {
          const found = await findDicomFiles(paths);
          const r = await loadDicomSources({ files: found.files, archives: found.archives, add, progress, askPassword });
          return { ...r, truncated: r.truncated || found.truncated };
        },
        { follower, replay: isReplay, paths, id: loadId },
      );
    },
    [runLoad],
  );

  const openBrowserFiles = useCallback(
    (files: File[]) => {
      if (!files.length) return;
      return runLoad(
        async (add, progress) => {
          const failed: string[] = [];
          let done = 0;
          for (const f of files) {
            try {
              await add({ name: f.name, data: await f.arrayBuffer() });
            } catch {
              failed.push(f.name);
            }
            progress({ done: ++done, total: files.length });
          }
          return { failed: [], problems: [], truncated: false };
        },
        {},
      );
    },
    [runLoad],
  );

  const onFilesButton = async (folder: boolean) => {
    if (!inDesktopShell) {
      fileInput.current?.click();
      return;
    }
    try {
      const paths = folder ? await chooseDicomFolder() : await chooseDicomFiles();
      if (paths.length) openPaths(paths);
    } catch (e) {
      setStatus(`เปิดไม่ได้: ${failureText(e)}`);
    }
  };

  // ---- closing ----
  const closeAll = useCallback(
    (keepLayout: boolean, generation?: number) => {
      gens.current.cancelled = generation ?? gens.current.queued;
      teardownViewports();
      cancelAllPacsDownloads();
      opening.current.clear();
      setOpeningKeys([]);
      if (inDesktopShell) invokeCommand('dimse_forget').catch(() => {});
      forgetAllImages();
      instances.current.clear();
      reports.current.clear();
      together.current.clear();
      hns.current.clear();
      anchor.current = null;
      replayPatient.current = null;
      replay.current = { paths: [], closed: [], opened: [] };
      studiesRef.current = [];
      othersRef.current = [];
      setStudies([]);
      setOthers([]);
      setShownImages([]);
      viewports.current.clear();
      setModel((m) => resetCells(m, keepLayout, defaultLayout(extendedDesktop.current)));
      selectTool(getPrefs().left);
      setStatus(null);
    },
    [setModel, setStatus],
  );

  const closeList = () => {
    searchGen.current++;
    setPacsList(null);
  };

  const onCloseAllButton = () => {
    const list = instances.current.size === 0 && reports.current.size === 0 && opening.current.size === 0;
    if (list) closeList();
    closeAll(false);
    sendLinkMessage({ type: 'close-all', list });
  };

  // ---- PACS ----
  const loadPrior = async (item: StudyRecord, hn: string, mode: PriorMode) => {
    const key = item.studyUid;
    if (opening.current.has(key) || studiesRef.current.some((s) => s.key === key) || othersRef.current.flat().some((s) => s.key === key)) return;
    opening.current.set(key, hn);
    setOpeningKeys([...opening.current.keys()]);
    try {
      const got = await fetchPacsStudy(item, (sop) => !loaded(sop), () => opening.current.has(key));
      if (!opening.current.has(key)) {
        forgetFetched(got);
        return;
      }
      for (const r of got.instances) instances.current.set(r.sopUID, r);
      for (const r of got.reports) reports.current.set(r.sopUID, r);
      hns.current.set(key, hn);
      const shown = resolvePatients(new Set([key]), true).shown;
      const prior = shown.find((s) => s.key === key);
      if (prior && mainSeries(prior)) {
        setModel((m) =>
          placePrior(m, prior, mode, shown, { modality: item.modality, partnerKnown: partnerShown.current !== null }, { status: setStatus }),
        );
      }
    } catch {
      // A prior that cannot be fetched is left out without a message.
    } finally {
      opening.current.delete(key);
      setOpeningKeys([...opening.current.keys()]);
    }
  };

  const takePacsList = (list: { hn: string; studies: StudyRecord[] }, generation: number) => {
    if (list.studies.length && !loadingRef.current) {
      const loadedStudies = [...studiesRef.current, ...othersRef.current.flat()];
      const otherHn =
        loadedStudies.length > 0 &&
        !loadedStudies.some((s) => sameHn(s.patientId, list.hn) || sameHn(hns.current.get(s.key) ?? '', list.hn));
      const openingOther = [...opening.current.values()].some((h) => !sameHn(h, list.hn));
      if (otherHn || openingOther) {
        closeAll(true, generation);
        setStatus('ปิดภาพของคนไข้คนก่อนแล้ว');
      }
    }
    setPacsList({ hn: list.hn, loading: false, studies: list.studies });
  };

  const searchPacs = async (typed: string) => {
    const gen = ++searchGen.current;
    const hn = typed.trim().padStart(9, '0');
    setPacsList({ hn, loading: true, studies: [] });
    try {
      const studiesFound = await searchPacsStudies(typed.trim());
      if (gen !== searchGen.current) return;
      takePacsList({ hn, studies: studiesFound }, gens.current.queued);
      if (studiesFound.length) sendLinkMessage({ type: 'pacs', pacs: { hn, studies: studiesFound } });
    } catch (e) {
      if (gen === searchGen.current) setPacsList({ hn, loading: false, studies: [], error: failureText(e) });
    }
  };

  /** A fetch whose opening was cancelled meanwhile leaves nothing registered. */
  const forgetFetched = (got: FetchedStudy) => {
    for (const r of got.instances) forgetImages(r.imageIds);
  };

  const openPacsStudy = async (item: StudyRecord, follower = false, hnGiven?: string, isReplay = false) => {
    const hn = hnGiven ?? pacsRef.current?.hn ?? '';
    if (!follower) sendLinkMessage({ type: 'open-pacs', item });
    const key = item.studyUid;
    const target = modelRef.current.active;
    const here = studiesRef.current.find((s) => s.key === key);
    if (here) {
      if (!follower) setModel((m) => openStudy(m, here, target, studiesRef.current, { status: setStatus }));
      return;
    }
    if (othersRef.current.flat().some((s) => s.key === key)) {
      showPatientNow(key, follower);
      return;
    }
    if (opening.current.has(key)) {
      if (!follower) setStatus('กำลังโหลดการตรวจนี้อยู่ รอสักครู่');
      return;
    }
    if (!replay.current.opened.some((o) => o.item.studyUid === key)) replay.current.opened.push({ item, hn });
    replay.current.closed = replay.current.closed.filter((k) => k !== key);
    opening.current.set(key, hn);
    setOpeningKeys([...opening.current.keys()]);
    setStatus(null);
    const wasEmpty = modelRef.current.cells.every((c) => !c);
    try {
      const got = await fetchPacsStudy(item, (sop) => !loaded(sop), () => opening.current.has(key));
      if (!opening.current.has(key)) {
        forgetFetched(got);
        return;
      }
      for (const r of got.instances) instances.current.set(r.sopUID, r);
      for (const r of got.reports) reports.current.set(r.sopUID, r);
      hns.current.set(key, hn);
      const resolved = resolvePatients(new Set([key]), isReplay);
      if (resolved.unloadedKeys.length) updateReplay(resolved.unloadedKeys);
      const shown = resolved.shown;
      const study = shown.find((s) => s.key === key);
      if (!study) return;
      if (!follower) setModel((m) => openStudy(m, study, target, shown, { status: setStatus }));
      else if (modelRef.current.cells.every((c) => !c)) await fillEmptyOnArrival(study);
      if (got.failedSeries) setStatus(`โหลดจาก PACS ไม่สำเร็จ ${got.failedSeries} series`);
      // The prior of the same hospital number, fetched for comparison.
      const list = pacsRef.current;
      if (autoPrior.current && list && sameHn(list.hn, hn)) {
        const prior = pickPriorStudy(item, list.studies);
        const emptyBefore = follower && wasEmpty;
        const mode: PriorMode = follower && emptyBefore ? 'beside' : follower || !partnerShown.current?.length ? 'there' : 'here';
        if (prior) void loadPrior(prior as StudyRecord, hn, mode);
        else if (follower && emptyBefore && isXrayModality(item.modality)) setStatus('ไม่พบผลเก่าให้เทียบ');
      }
      if (got.failedImages) setStatus(`โหลดจาก PACS ไม่สำเร็จ ${got.failedImages} ภาพ (ลองเปิดใหม่ได้)`);
    } catch (e) {
      const text = failureText(e);
      if (text !== CANCELLED) setStatus(`เปิดจาก PACS ไม่ได้: ${text}`);
    } finally {
      opening.current.delete(key);
      setOpeningKeys([...opening.current.keys()]);
    }
  };

  const closeStudy = useCallback(
    (key: string, follower = false) => {
      const study = studiesRef.current.find((s) => s.key === key);
      const inOther = othersRef.current.flat().find((s) => s.key === key);
      if (inOther) {
        unloadStudies([inOther]);
        show(allStudies());
        return;
      }
      if (!study && !opening.current.has(key)) return;
      if (!follower) sendLinkMessage({ type: 'close-study', study: key });
      replay.current.opened = replay.current.opened.filter((o) => o.item.studyUid !== key);
      replay.current.closed.push(key);
      if (!study) {
        // Still opening: the fetch ends, and what it registered is forgotten when it returns.
        opening.current.delete(key);
        setOpeningKeys([...opening.current.keys()]);
        setStatus('ยกเลิกการเปิดการตรวจนี้แล้ว');
        return;
      }
      if (opening.current.delete(key)) setOpeningKeys([...opening.current.keys()]);
      if (studiesRef.current.length === 1 && othersRef.current.length === 0 && opening.current.size === 0) {
        closeAll(true);
        return;
      }
      setModel((m) => dropStudy(m, study));
      unloadStudies([study]);
      const wasLast = studiesRef.current.length === 1;
      const shown = show(allStudies(), wasLast ? othersRef.current[0]?.[0]?.key : undefined);
      setStatus('ปิดการตรวจนี้แล้ว · เส้นวัดที่บันทึกไว้ยังอยู่');
      if (wasLast && shown[0]) {
        setModel((m) => clearCells(m));
        if (!follower) setModel((m) => openStudy(m, shown[0], 0, shown));
        else void fillEmptyOnArrival(shown[0]);
        setStatus('ปิดคนไข้คนก่อนแล้ว · แสดงคนถัดไปที่เปิดไว้');
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [closeAll, setModel, setStatus, show, unloadStudies],
  );

  // ---- received images ----
  const takeReceived = useCallback(
    async (sops: string[], follower: boolean) => {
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
        if (missing) setStatus(`รับภาพ DICOM ไม่สำเร็จ ${missing} ภาพ (ไม่มีในตัวรับภาพแล้ว)`);
        return;
      }
      const beforeOthers = new Set(othersRef.current.flat().map((s) => s.key));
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
      const toOther = othersRef.current.flat().some((s) => !beforeOthers.has(s.key) && files.length);
      let text = `ได้รับภาพ DICOM ${files.length} ภาพ`;
      if (toOther) text += ` ของคนไข้อีกคน${patientPickerHint}`;
      if (missing) text += ` · รับไม่สำเร็จ ${missing} ภาพ (ไม่มีในตัวรับภาพแล้ว)`;
      setStatus(text);
    },
    [runLoad, setStatus],
  );

  // ---- window links ----
  const handlersRef = useRef<(m: WindowMessage) => void>(() => {});
  handlersRef.current = (m: WindowMessage) => {
    switch (m.type) {
      case 'hello':
        sendLinkMessage({
          type: 'state',
          pacs: pacsRef.current?.studies.length ? { hn: pacsRef.current.hn, studies: pacsRef.current.studies } : null,
          opened: replay.current.opened,
          paths: replay.current.paths,
          closed: replay.current.closed,
          hidden: false,
          ...(othersRef.current.length ? { patient: studiesRef.current.map((s) => s.key) } : {}),
          view: getDisplay(),
          sync: syncRef.current,
          together: [...together.current.entries()],
        });
        sendLinkMessage({ type: 'shown', series: modelRef.current.cells.filter((c): c is NonNullable<Slot> => !!c).map((c) => c.key) });
        sendLinkMessage({ type: 'patients', ids: patientIdText(studiesRef.current) });
        break;
      case 'state': {
        if (!hello.current.takeState()) break;
        const st = m as unknown as {
          paths?: string[][];
          closed?: string[];
          view?: object;
          sync?: { slice: boolean; voi: boolean };
          together?: [string, string][];
          pacs?: { hn: string; studies: StudyRecord[] } | null;
          opened?: { item: StudyRecord; hn: string }[];
          patient?: unknown;
        };
        const patient = Array.isArray(st.patient) ? st.patient.map(String) : [];
        if (st.view && typeof st.view === 'object') setDisplay(st.view, true);
        if (st.sync) applySync({ slice: !!st.sync.slice, voi: !!st.sync.voi }, false);
        for (const [k, v] of Array.isArray(st.together) ? st.together : []) together.current.set(String(k), String(v));
        if (st.pacs && typeof st.pacs.hn === 'string' && Array.isArray(st.pacs.studies)) {
          searchGen.current++;
          setPacsList({ hn: st.pacs.hn, loading: false, studies: st.pacs.studies });
          setHnText(st.pacs.hn.replace(/^0+(?=.)/, ''));
        }
        replayPatient.current = patient.length ? patient : null;
        for (const o of Array.isArray(st.opened) ? st.opened : []) {
          if (o && o.item && typeof o.item.studyUid === 'string') void openPacsStudy(o.item, true, String(o.hn ?? ''), true);
        }
        for (const p of Array.isArray(st.paths) ? st.paths : []) if (Array.isArray(p)) openPaths(p.map(String), true, undefined, true);
        const closed = Array.isArray(st.closed) ? st.closed.map(String) : [];
        if (closed.length) void enqueue(async () => closed.forEach((k) => closeStudy(k, true)));
        if (patient.length) {
          void enqueue(async () => {
            const key = patient.find((k) => othersRef.current.some((g) => g.some((s) => s.key === k)));
            if (key) showPatientNow(key, true);
          });
        }
        break;
      }
      case 'open-paths':
        partnerGone.current = false;
        if (Array.isArray(m.paths)) openPaths((m.paths as unknown[]).map(String), true, typeof m.id === 'string' ? m.id : undefined);
        break;
      case 'patient-choice': {
        const id = String(m.id);
        const c = m.choice as Choice;
        if (waiting.current?.id === id) endWaiting(c);
        else made.current.set(id, c);
        break;
      }
      case 'close-all':
        partnerGone.current = true;
        endWaiting('close');
        {
          const gen = gens.current.queued;
          void enqueue(async () => {
            closeAll(false, gen);
            if (m.list) closeList();
          });
        }
        break;
      case 'bye':
        partnerGone.current = true;
        endWaiting('close');
        partnerShown.current = null;
        partnerPatients.current = null;
        setPartnerIds(null);
        break;
      case 'pacs': {
        const list = m.pacs as { hn?: unknown; studies?: unknown } | undefined;
        if (list && typeof list.hn === 'string' && Array.isArray(list.studies)) {
          const gen = ++searchGen.current;
          setHnText(list.hn.replace(/^0+(?=.)/, ''));
          void enqueue(async () => {
            if (gen === searchGen.current) takePacsList({ hn: list.hn as string, studies: list.studies as StudyRecord[] }, gens.current.queued);
          });
        }
        break;
      }
      case 'open-pacs':
        if (m.item && typeof m.item === 'object') void enqueue(() => openPacsStudy(m.item as StudyRecord, true));
        break;
      case 'close-study':
        void enqueue(async () => closeStudy(String(m.study), true));
        break;
      case 'show-patient':
        void enqueue(async () => showPatientNow(String(m.study), true));
        break;
      case 'received':
        if (Array.isArray(m.sops)) void takeReceived((m.sops as unknown[]).map(String), true);
        break;
      case 'view':
        if (m.view && typeof m.view === 'object') setDisplay(m.view as object, true);
        break;
      case 'tool':
        if (typeof m.id === 'string') selectTool(m.id);
        break;
      case 'sync':
        applySync({ slice: !!m.slice, voi: !!m.voi }, false);
        break;
      case 'scroll':
      case 'camera':
      case 'voi':
        applyRemoteView(m);
        break;
      case 'shown':
        partnerShown.current = Array.isArray(m.series) ? (m.series as unknown[]).map(String) : [];
        break;
      case 'patients':
        partnerPatients.current = typeof m.ids === 'string' ? m.ids : '';
        setPartnerIds(partnerPatients.current);
        break;
      case 'drop-series': {
        const key = String(m.series);
        const s = studiesRef.current.flatMap((st) => st.series).find((x) => x.key === key);
        if (!s) setStatus('series นี้ยังไม่มีในหน้าต่างนี้ (ภาพที่สร้างขึ้นหรือรับเข้ามาหลังเปิดหน้าต่าง): เปิดจากหน้าต่างที่มีอยู่');
        else setModel((mm) => assignSeries(mm, mm.active, s, { status: setStatus }));
        break;
      }
      default:
        break;
    }
  };

  const applySync = (flags: { slice: boolean; voi: boolean }, send: boolean) => {
    syncRef.current = flags;
    setSync(flags);
    setSyncFlags(flags);
    if (send) sendLinkMessage({ type: 'sync', ...flags });
  };

  // Mount: link listener, shell events, the receiver, files handed over at start.
  useEffect(() => {
    installSideButtons();
    onSwipeButton((button) => {
      const prefs = getPrefs();
      const action = button === 3 ? prefs.back : prefs.forward;
      if (action === 'none') return;
      selectTool(currentToolId() === action ? prefs.left : action);
    });
    setDisplayBroadcast((view) => sendLinkMessage({ type: 'view', view }));
    const link = listenLinkMessages((m) => handlersRef.current(m));
    void link.ready.then(() => {
      sendLinkMessage({ type: 'hidden?' });
      hello.current.sentHello();
      sendLinkMessage({ type: 'hello' });
    });
    const stops: (() => void)[] = [];
    const onHide = () => {
      if (!inDesktopShell) sendLinkMessage({ type: 'bye' });
    };
    window.addEventListener('pagehide', onHide);
    if (inDesktopShell) {
      const takeAll = async () => {
        try {
          const paths = await takeOpened();
          if (paths.length) openPaths(paths);
        } catch (e) {
          setStatus(`เปิดไม่ได้: ${failureText(e)}`);
        }
      };
      stops.push(listenEvent('clv-opened', () => void takeAll()));
      stops.push(onDragDrop(({ paths }) => void openPaths(paths)));
      void takeAll();
      stops.push(
        listenEvent('clv-received', async () => {
          try {
            const sops = await invokeCommand<string[]>('dimse_take_received');
            if (Array.isArray(sops) && sops.length) {
              await takeReceived(sops, false);
              sendLinkMessage({ type: 'received', sops });
            }
          } catch (e) {
            setStatus(`ตัวรับภาพ DICOM: ${failureText(e)}`);
          }
        }),
      );
      let receiver = receiverWanted();
      const listen = () =>
        invokeCommand('dimse_listen', receiver).catch((e) => setStatus(`ตัวรับภาพ DICOM: ${failureText(e)}`));
      void listen();
      // The receiver follows its preferences, whichever window changed them.
      stops.push(
        subscribePrefs(() => {
          const next = receiverWanted();
          if (sameReceiver(next, receiver)) return;
          receiver = next;
          void listen();
        }),
      );
      invokeCommand<boolean>('extended_desktop')
        .then((extended) => {
          extendedDesktop.current = !!extended;
          // The first layout follows the desktop unless something was already placed.
          if (extended && modelRef.current.cells.every((c) => !c)) setModel((m) => resetCells(m, false, defaultLayout(true)));
        })
        .catch(() => {});
    }
    stops.push(followButtonPrefs());
    stops.push(followDisplaySwitches());
    // An image that fails to load later (a damaged frame, a failed decode) is told in the status bar.
    const onLoadFailed = (e: Event) => {
      const d = (e as CustomEvent).detail as { error?: unknown } | undefined;
      const err = d?.error;
      const text = err instanceof Error ? err.message : typeof err === 'string' ? err : err ? failureText(err) : '';
      setStatus(`เปิดภาพไม่ได้: ${text || 'unknown error'}`);
    };
    eventTarget.addEventListener(CoreEnums.Events.IMAGE_LOAD_FAILED, onLoadFailed);
    stops.push(() => eventTarget.removeEventListener(CoreEnums.Events.IMAGE_LOAD_FAILED, onLoadFailed));
    mark('clvReady', '1');
    return () => {
      link.stop();
      for (const s of stops) s();
      window.removeEventListener('pagehide', onHide);
      onSwipeButton(null);
      setDisplayBroadcast(null);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Digits 1 to 9 apply the preset with that key to the active cell, read by the
  // key's position so a Thai layout works.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey || e.shiftKey || e.repeat) return;
      const target = e.target as HTMLElement | null;
      if (target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable)) return;
      const m = /^(?:Digit|Numpad)([1-9])$/.exec(e.code);
      if (!m) return;
      const vp = viewports.current.get(modelRef.current.active);
      const id = vp?.getCurrentImageId();
      if (!vp || !id) return;
      const entry = presetList(vp, String(naturalOf(id).Modality ?? '')).find((p) => p.key === Number(m[1]));
      if (!entry) return;
      e.preventDefault();
      applyWindow(vp, entry.ww, entry.wl);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // Tell the partner what the cells show; tie the cells of this window together.
  const shownKeys = useMemo(() => model.cells.filter((c): c is NonNullable<Slot> => !!c).map((c) => c.key), [model.cells]);
  useEffect(() => {
    sendLinkMessage({ type: 'shown', series: shownKeys });
  }, [shownKeys]);
  const idText = useMemo(() => patientIdText(studies), [studies]);
  useEffect(() => {
    sendLinkMessage({ type: 'patients', ids: idText });
  }, [idText]);
  // The partner warning shows once the two windows disagree on their patients for 4 s.
  useEffect(() => {
    const differ = !!partnerIds && !!idText && partnerIds !== idText;
    if (!differ) {
      setPartnerWarning(false);
      return;
    }
    const t = setTimeout(() => setPartnerWarning(true), 4000);
    return () => clearTimeout(t);
  }, [partnerIds, idText]);
  useEffect(() => {
    const ids = model.cells
      .map((c, i) => (c && shownImages[i] && c.imageIds.includes(shownImages[i]!) ? viewportId(model, i) : null))
      .filter((x): x is string => !!x);
    linkViewports(ids, sync.slice, sync.voi);
  }, [model, shownImages, sync]);

  // ---- derived per cell ----
  const startState = studies.length === 0 && others.length === 0 && !pacsList;
  const priors = useMemo(() => model.cells.map((c) => (c ? priorLabel(c, studies) : null)), [model.cells, studies]);
  const otherFlags = useMemo(
    () => otherPatientFlags(model.cells.map((series) => ({ series })), model.active, studies),
    [model.cells, model.active, studies],
  );
  const ids = model.cells.map((_, i) => viewportId(model, i));
  useEffect(() => {
    mark('clvStudies', studies.length);
    mark('clvFilled', model.cells.filter(Boolean).length);
  }, [studies, model.cells]);

  const openWindowDialog = (index: number) => {
    const vp = viewports.current.get(index);
    const w = vp ? currentWindow(vp) : null;
    if (w) setWindowFor({ ...w, index });
  };

  return (
    <div
      className="app viewer-app"
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => {
        e.preventDefault();
        if (!inDesktopShell && e.dataTransfer.files.length) void openBrowserFiles([...e.dataTransfer.files]);
      }}
    >
      <header className="toolbar">
        <button type="button" onClick={() => void onFilesButton(false)} disabled={loading}>
          Files
        </button>
        <button type="button" onClick={() => void onFilesButton(true)} disabled={loading}>
          Folder
        </button>
        <input
          ref={fileInput}
          type="file"
          multiple
          hidden
          data-testid="file-input"
          onChange={(e) => {
            const list = [...(e.currentTarget.files ?? [])];
            e.currentTarget.value = '';
            void openBrowserFiles(list);
          }}
        />
        <form
          className="hn-search"
          onSubmit={(e) => {
            e.preventDefault();
            if (hnText.trim()) void searchPacs(hnText);
          }}
        >
          <input aria-label="HN" placeholder="HN" inputMode="numeric" value={hnText} onChange={(e) => setHnText(e.target.value)} />
        </form>
        <span className="layouts">
          {LAYOUTS.map((l) => (
            <button
              key={l.key}
              type="button"
              title={l.title}
              aria-pressed={model.layout.key === l.key}
              className={model.layout.key === l.key ? 'on' : undefined}
              onClick={() => setModel((m) => setLayout(m, l, studiesRef.current))}
            >
              {l.label}
            </button>
          ))}
        </span>
        <button type="button" aria-pressed={sync.slice} className={sync.slice ? 'on' : undefined} onClick={() => applySync({ ...sync, slice: !sync.slice }, true)}>
          Sync scroll
        </button>
        <button type="button" aria-pressed={sync.voi} className={sync.voi ? 'on' : undefined} onClick={() => applySync({ ...sync, voi: !sync.voi }, true)}>
          Sync W/L
        </button>
        <button type="button" onClick={onCloseAllButton} disabled={loading}>
          Close All
        </button>
      </header>
      {pacsList && (
        <div className="study-bar pacs-list">
          <span className="sub">{`HN ${pacsList.hn}`}</span>
          {pacsList.loading && <span className="sub">กำลังค้นหา…</span>}
          {pacsList.error && <span className="settings-warn">{pacsList.error}</span>}
          {pacsList.studies.map((st) => (
            <button
              key={st.studyUid}
              type="button"
              className={openingKeys.includes(st.studyUid) ? 'pacs-study opening' : 'pacs-study'}
              onClick={() => void openPacsStudy(st)}
            >
              {[formatDate(st.date), st.modality, st.description].filter(Boolean).join(' · ')}
            </button>
          ))}
        </div>
      )}
      <main className="stage">
        <ViewerGrid
          layout={model.layout}
          start={startState}
          cells={model.cells}
          active={model.active}
          generation={model.generation}
          priors={priors}
          otherPatient={otherFlags}
          maximized={model.maximized}
          viewportIds={ids}
          cell={{
            onViewport: (i, vp) => {
              if (vp) viewports.current.set(i, vp);
              else viewports.current.delete(i);
            },
            onImage: (i, id) =>
              setShownImages((prev) => {
                if (prev[i] === id) return prev;
                const next = prev.slice();
                next[i] = id;
                return next;
              }),
            onActivate: (i) => setModel((m) => activateCell(m, i, startState)),
            onMaximize: (i) => setModel((m) => toggleMaximize(m, i, currentToolId())),
            onMenu: (i, x, y) => {
              // The viewport menu belongs to the context-menu component; mark the request for it.
              mark('clvMenu', `${i} ${Math.round(x)} ${Math.round(y)}`);
            },
            onWindow: openWindowDialog,
            onError: (t) => setStatus(t),
          }}
        />
        {startState && !loading && (
          <div className="start-text">
            ลากไฟล์ หรือโฟลเดอร์ DICOM (เช่น แผ่น CD) มาวางที่นี่
            <br />
            หรือกด “Folder” · หรือพิมพ์ HN ที่ช่องซ้ายบน เพื่อค้นใน PACS
          </div>
        )}
        {loading && progress && (
          <div className="busy">
            {progress.unpacking ? (
              <div>{`กำลังแตกไฟล์ ${progress.unpacking}…`}</div>
            ) : progress.total > 0 ? (
              <ProgressBar label="กำลังอ่านไฟล์" done={progress.done} total={progress.total} large />
            ) : (
              <div>กำลังค้นหาไฟล์…</div>
            )}
          </div>
        )}
      </main>
      <footer className="statusbar">
        <span className="status-left">
          {pairNumber > 0 && <span>{`คนไข้อีกคน · ${pairNumber + 1}`}</span>}
          {partnerWarning && (
            <span role="alert" className="warn">
              ⚠ อีกหน้าต่างเปิดคนไข้คนละคนกับหน้าต่างนี้ · กด Close All แล้วเปิดใหม่
            </span>
          )}
          {patientCount(studies) > 1 && (
            <span role="alert" className="warn" title="ปิดการตรวจที่ไม่ต้องการด้วย ✕ ที่หัวการตรวจในแถบบน">
              {`⚠ เปิดภาพของคนไข้ ${patientCount(studies)} คนอยู่ในหน้าต่างนี้`}
            </span>
          )}
          <span className="status-message" title={status}>
            {status}
          </span>
        </span>
        <span className="status-right">
          <span className="disclaimer">สำหรับดูประกอบเท่านั้น ไม่ใช้เป็น primary diagnosis</span>
        </span>
      </footer>
      <PromptDialog />
      {windowFor && (
        <WindowDialog
          ww={windowFor.ww}
          wl={windowFor.wl}
          offerPreset
          onClose={() => setWindowFor(null)}
          onApply={(ww, wl, name) => {
            const vp = viewports.current.get(windowFor.index);
            if (!vp) return;
            applyWindow(vp, ww, wl);
            if (name) {
              const id = vp.getCurrentImageId();
              const modality = id ? String(naturalOf(id).Modality ?? '') : '';
              saveUserPreset(vp, modality, name);
              setStatus(`บันทึก preset "${name}" แล้ว · อยู่ในเมนู Presets`);
            }
          }}
        />
      )}
    </div>
  );
}

