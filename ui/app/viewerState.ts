// Everything one viewer window holds, in one place: the loaded images and
// patients, the cells, the PACS list and openings, the serial load queue, the
// window-set coordination and the status. The operations of the window read
// and change it through `ViewerState`; React renders from `ViewerView`.
import type { StackViewport } from '@cornerstonejs/core';
import { useRef, useState } from 'react';
import { HelloGate } from './links';
import type { StudyRecord } from './pacs';
import type { LoadProgress } from './sources';
import { defaultLayout, initialModel, type CellModel } from '../viewer/cells';
import type { InstanceRecord, ReportRecord, StudyGroup } from '../viewer/records';
import { groupStudies } from '../viewer/series';
import { readAutoPrior } from '../viewer/priors';
import type { PatientContext } from './patients';

export type Choice = 'together' | 'close' | 'cancel';

export interface PacsList {
  /** The HN padded to 9 digits. */
  hn: string;
  loading: boolean;
  studies: StudyRecord[];
  /** Only after a failed search. */
  error?: string;
}

/** What the window tells a newly started partner window to replay. */
export interface ReplayRecord {
  opened: { item: StudyRecord; hn: string }[];
  paths: string[][];
  closed: string[];
}

export interface SyncFlags {
  slice: boolean;
  voi: boolean;
}

/** The values React renders; each changes only through the setters of `ViewerState`. */
export interface ViewerView {
  studies: StudyGroup[];
  others: StudyGroup[][];
  model: CellModel;
  status: string;
  loading: boolean;
  progress: LoadProgress | null;
  pacsList: PacsList | null;
  openingKeys: string[];
  hnText: string;
  sync: SyncFlags;
  partnerIds: string | null;
  shownImages: (string | null)[];
}

export interface ViewerState {
  // ---- loaded images and patients ----
  /** SOP Instance UID → image record; a UID is loaded when it is here or in `reports`. */
  instances: Map<string, InstanceRecord>;
  reports: Map<string, ReportRecord>;
  /** Study key → together-group id: studies of one id count as one patient. */
  together: Map<string, string>;
  /** Study key → the HN it was opened with from the PACS. */
  hns: Map<string, string>;
  /** The first study of the current patient. */
  anchor: string | null;
  /** The current patient's studies and the other patients, as last shown. */
  studies: StudyGroup[];
  others: StudyGroup[][];
  /** Study keys of the patient a received `state` asks to show once loaded. */
  replayPatient: string[] | null;

  // ---- cells ----
  model: CellModel;
  viewports: Map<number, StackViewport>;
  extendedDesktop: boolean;

  // ---- PACS ----
  pacsList: PacsList | null;
  searchGen: number;
  /** Study UID → HN of the PACS studies being opened. */
  opening: Map<string, string>;
  autoPrior: boolean;

  // ---- queue and window-set coordination ----
  queue: Promise<unknown>;
  gens: { queued: number; cancelled: number };
  replay: ReplayRecord;
  made: Map<string, Choice>;
  waiting: { id: string; answer: (c: Choice) => void } | null;
  partnerGone: boolean;
  partnerShown: string[] | null;
  hello: HelloGate;

  /** Told after Close All: panels, views and tools of other concerns reset themselves. */
  afterCloseAll: Set<() => void>;

  // ---- load and status ----
  loading: boolean;
  sync: SyncFlags;

  // ---- setters: the field and what React shows ----
  setPatients(current: StudyGroup[], others: StudyGroup[][]): void;
  setModel(next: CellModel | ((m: CellModel) => CellModel)): void;
  setStatus(text: string | null): void;
  setLoading(on: boolean): void;
  setProgress(p: LoadProgress | null): void;
  setPacsList(list: PacsList | null): void;
  /** Tells React which studies are being opened after `opening` changed. */
  openingChanged(): void;
  setHnText(text: string): void;
  setSync(flags: SyncFlags): void;
  setPartnerIds(ids: string | null): void;
  setShownImage(cell: number, imageId: string | null): void;
  clearShownImages(): void;
}

/** A UID of an image or report this window holds. */
export function isLoaded(s: ViewerState, sop: string): boolean {
  return s.instances.has(sop) || s.reports.has(sop);
}

/** Every loaded study, current and other patients alike. */
export function allStudies(s: ViewerState): StudyGroup[] {
  return groupStudies([...s.instances.values()], [...s.reports.values()]);
}

export function patientContext(s: ViewerState): PatientContext {
  return { hns: s.hns, together: s.together };
}

/** Runs a task after the tasks before it; a failed task does not stop the chain. */
export function enqueue<T>(s: ViewerState, task: () => Promise<T>): Promise<T | undefined> {
  const run = s.queue.then(task, task);
  s.queue = run.catch(() => undefined);
  return run.catch((e) => {
    console.error(e);
    return undefined;
  });
}

/** The window's state, made once with the component, and the values it renders. */
export function useViewerState(): [ViewerState, ViewerView] {
  const [studies, setStudies] = useState<StudyGroup[]>([]);
  const [others, setOthers] = useState<StudyGroup[][]>([]);
  const [model, setModelState] = useState<CellModel>(() => initialModel(defaultLayout(false)));
  const [status, setStatusState] = useState('');
  const [loading, setLoadingState] = useState(false);
  const [progress, setProgress] = useState<LoadProgress | null>(null);
  const [pacsList, setPacsListState] = useState<PacsList | null>(null);
  const [openingKeys, setOpeningKeys] = useState<string[]>([]);
  const [hnText, setHnText] = useState('');
  const [sync, setSyncState] = useState<SyncFlags>({ slice: false, voi: false });
  const [partnerIds, setPartnerIds] = useState<string | null>(null);
  const [shownImages, setShownImages] = useState<(string | null)[]>([]);

  const ref = useRef<ViewerState | null>(null);
  if (!ref.current) {
    const s: ViewerState = {
      instances: new Map(),
      reports: new Map(),
      together: new Map(),
      hns: new Map(),
      anchor: null,
      studies: [],
      others: [],
      replayPatient: null,
      model,
      viewports: new Map(),
      extendedDesktop: false,
      pacsList: null,
      searchGen: 0,
      opening: new Map(),
      autoPrior: readAutoPrior(),
      queue: Promise.resolve(),
      gens: { queued: 0, cancelled: 0 },
      replay: { paths: [], closed: [], opened: [] },
      made: new Map(),
      waiting: null,
      partnerGone: false,
      partnerShown: null,
      hello: new HelloGate(),
      afterCloseAll: new Set(),
      loading: false,
      sync: { slice: false, voi: false },
      setPatients(current, rest) {
        s.studies = current;
        s.others = rest;
        setStudies(current);
        setOthers(rest);
      },
      setModel(next) {
        const m = typeof next === 'function' ? next(s.model) : next;
        s.model = m;
        setModelState(m);
      },
      setStatus: (t) => setStatusState(t ?? ''),
      setLoading(on) {
        s.loading = on;
        setLoadingState(on);
      },
      setProgress,
      setPacsList(list) {
        s.pacsList = list;
        setPacsListState(list);
      },
      openingChanged: () => setOpeningKeys([...s.opening.keys()]),
      setHnText,
      setSync(flags) {
        s.sync = flags;
        setSyncState(flags);
      },
      setPartnerIds,
      setShownImage: (cell, imageId) =>
        setShownImages((prev) => {
          if (prev[cell] === imageId) return prev;
          const next = prev.slice();
          next[cell] = imageId;
          return next;
        }),
      clearShownImages: () => setShownImages([]),
    };
    ref.current = s;
  }
  return [
    ref.current,
    { studies, others, model, status, loading, progress, pacsList, openingKeys, hnText, sync, partnerIds, shownImages },
  ];
}

/** Drops the PACS list; a search still running is dropped too. */
export function closeList(s: ViewerState): void {
  s.searchGen++;
  s.setPacsList(null);
}
