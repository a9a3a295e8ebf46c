// Everything one viewer window holds, in one place: the loaded images and
// patients, the cells, the PACS list and openings, the serial load queue, the
// window-set coordination and the status. The operations of the window read
// and change it through `ViewerState`; React renders from `ViewerView`.
import type { StackViewport } from '@cornerstonejs/core';
import { useRef, useState } from 'react';
import { HelloGate } from './links';
import type { StudyRecord } from './pacs';
import type { LoadProgress } from './sources';
import { defaultLayout, initialModel, type CellEffects, type CellModel } from '../viewer/cells';
import type { InstanceRecord, ReportRecord, StudyGroup } from '../viewer/records';
import { groupStudies } from '../viewer/series';
import type { CellView } from '../viewer/cellViews';
import { readAutoPrior } from '../viewer/priors';
import { getPrefs } from '../chrome/prefs';
import { isExtendedDesktop } from '../chrome/desktop';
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

export type SettingsTab = 'mouse' | 'keys' | 'pacs' | 'update' | 'privacy' | 'about';

/** What the commands keep: tools, switches, open panels and dialogs. */
export interface ViewerUi {
  /** The current left-button tool id. */
  tool: string;
  /** The tool in use before MPR was entered. */
  toolBeforeMpr: string | null;
  referenceLines: boolean;
  studyBarExpanded: boolean;
  tagsOpen: boolean;
  /** SOP Instance UID of the report shown, or null. */
  report: string | null;
  curveOpen: boolean;
  aspectsOpen: boolean;
  recistOpen: boolean;
  recistBadge: string;
  /** The Settings dialog's tab while it is open. */
  settings: SettingsTab | null;
  feedbackOpen: boolean;
  privacyOpen: boolean;
  eulaOpen: boolean;
  /** Hide-name mode: names, HNs and institutions masked; never stored, equal in all windows. */
  hideNames: boolean;
  /** The W/L dialog's values while it is open. */
  windowDialog: { ww: number; wl: number; index: number; mpr: boolean } | null;
  contextMenu: { cell: number; x: number; y: number } | null;
  /** The series shown in MPR with its VOI range, or null. */
  mpr: { seriesKey: string; voi: { lower: number; upper: number } | null } | null;
  mprCrosshair: boolean;
  /** The MPR volume is shown (false while it builds). */
  mprReady: boolean;
  mprPreload: { done: number; total: number } | null;
  movieProgress: { done: number; total: number } | null;
  /** Raised when the user's presets or the active filter change. */
  presetsVersion: number;
  /** The version an update check found, or null. */
  updateVersion: string | null;
}

export const SIDEBAR_KEY = 'clv.sidebar';

/** Expanded unless stored as "0"; unreadable storage counts as expanded. */
function readSidebar(): boolean {
  try {
    return localStorage.getItem(SIDEBAR_KEY) !== '0';
  } catch {
    return true;
  }
}

/** Shows or collapses the study bar and keeps the choice for the next window. */
export function setStudyBarExpanded(s: ViewerState, expanded: boolean): void {
  s.setUi({ studyBarExpanded: expanded });
  try {
    localStorage.setItem(SIDEBAR_KEY, expanded ? '1' : '0');
  } catch {
    // The flag still holds in this window.
  }
}

function initialUi(left: string): ViewerUi {
  return {
    tool: left,
    toolBeforeMpr: null,
    referenceLines: false,
    studyBarExpanded: readSidebar(),
    tagsOpen: false,
    report: null,
    curveOpen: false,
    aspectsOpen: false,
    recistOpen: false,
    recistBadge: '',
    settings: null,
    feedbackOpen: false,
    privacyOpen: false,
    eulaOpen: false,
    hideNames: false,
    windowDialog: null,
    contextMenu: null,
    mpr: null,
    mprCrosshair: false,
    mprReady: false,
    mprPreload: null,
    movieProgress: null,
    presetsVersion: 0,
    updateVersion: null,
  };
}

/** The values React renders; each changes only through the setters of `ViewerState`. */
export interface ViewerView {
  studies: StudyGroup[];
  others: StudyGroup[][];
  model: CellModel;
  status: string;
  loading: boolean;
  progress: LoadProgress | null;
  /** The running load's own first series is in a cell: its reading bar leaves the picture undimmed. */
  loadShown: boolean;
  pacsList: PacsList | null;
  openingKeys: string[];
  hnText: string;
  sync: SyncFlags;
  partnerIds: string | null;
  /** Per cell, an image of the stack it shows (the first one drawn while it scrolls), or null. */
  shownImages: (string | null)[];
  ui: ViewerUi;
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
  /** What the HN search box holds. */
  hnText: string;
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
  /** Told when the cells are emptied: views and panels of their images close (only those of one study when given). */
  cellsCleared: Set<(only?: StudyGroup) => void>;

  // ---- load and status ----
  loading: boolean;
  loadShown: boolean;
  status: string;
  sync: SyncFlags;

  // ---- commands ----
  ui: ViewerUi;
  /** Cancels the MPR preload's wait. */
  mprPreloadCancelled: boolean;
  /** The cells' views while MPR stands in for the grid, by viewport id; handed back as the cells are built again. */
  heldViews: Map<string, CellView>;
  /** Set by the movie overlay's cancel button, read before each frame. */
  movieCancelled: boolean;

  // ---- setters: the field and what React shows ----
  setPatients(current: StudyGroup[], others: StudyGroup[][]): void;
  setModel(next: CellModel | ((m: CellModel) => CellModel)): void;
  setStatus(text: string | null): void;
  setLoading(on: boolean): void;
  setProgress(p: LoadProgress | null): void;
  setLoadShown(on: boolean): void;
  setPacsList(list: PacsList | null): void;
  /** Tells React which studies are being opened after `opening` changed. */
  openingChanged(): void;
  setHnText(text: string): void;
  setSync(flags: SyncFlags): void;
  setPartnerIds(ids: string | null): void;
  setShownImage(cell: number, imageId: string | null): void;
  clearShownImages(): void;
  setUi(change: Partial<ViewerUi> | ((ui: ViewerUi) => Partial<ViewerUi>)): void;
}

/** A UID of an image or report this window holds. */
export function isLoaded(s: ViewerState, sop: string): boolean {
  return s.instances.has(sop) || s.reports.has(sop);
}

/**
 * What opening a study does besides filling cells: the status, and for a study
 * of stored reports only, its first report in the viewer (the tags panel gives way).
 */
export function cellEffects(s: ViewerState): CellEffects {
  return {
    status: s.setStatus,
    openReport: (study) => {
      const first = study.reports[0];
      if (first) s.setUi({ tagsOpen: false, report: first.sopUID });
    },
  };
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

/** Where the state's setters tell React (or nothing, outside a component). */
export interface ViewRenderers {
  studies(v: StudyGroup[]): void;
  others(v: StudyGroup[][]): void;
  model(v: CellModel): void;
  status(v: string): void;
  loading(v: boolean): void;
  progress(v: LoadProgress | null): void;
  loadShown(v: boolean): void;
  pacsList(v: PacsList | null): void;
  openingKeys(v: string[]): void;
  hnText(v: string): void;
  sync(v: SyncFlags): void;
  partnerIds(v: string | null): void;
  shownImages(f: (prev: (string | null)[]) => (string | null)[]): void;
  ui(v: ViewerUi): void;
}

const NO_RENDER: ViewRenderers = {
  studies() {},
  others() {},
  model() {},
  status() {},
  loading() {},
  progress() {},
  loadShown() {},
  pacsList() {},
  openingKeys() {},
  hnText() {},
  sync() {},
  partnerIds() {},
  shownImages() {},
  ui() {},
};

/** A window's state; the renderers are told of every change. */
/**
 * Whether two images are slices of the stack the cell shows. What the window
 * draws from the shown images (whether a cell shows its stack at all) does not
 * change between them, so a scroll step re-renders nothing around the cell.
 */
function sameStack(model: CellModel, cell: number, a: string | null | undefined, b: string | null): boolean {
  const ids = model.cells[cell]?.imageIds;
  return !!a && !!b && !!ids && ids.includes(a) && ids.includes(b);
}

export function makeViewerState(render: ViewRenderers = NO_RENDER, model = initialModel(defaultLayout(false))): ViewerState {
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
    extendedDesktop: isExtendedDesktop(),
    pacsList: null,
    hnText: '',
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
    cellsCleared: new Set(),
    loading: false,
    loadShown: false,
    status: '',
    sync: { slice: false, voi: false },
    ui: initialUi(getPrefs().left),
    mprPreloadCancelled: false,
    heldViews: new Map(),
    movieCancelled: false,
    setPatients(current, rest) {
      s.studies = current;
      s.others = rest;
      render.studies(current);
      render.others(rest);
    },
    setModel(next) {
      const m = typeof next === 'function' ? next(s.model) : next;
      s.model = m;
      render.model(m);
    },
    setStatus(t) {
      s.status = t ?? '';
      render.status(s.status);
    },
    setLoading(on) {
      s.loading = on;
      render.loading(on);
    },
    setProgress: (p) => render.progress(p),
    setLoadShown(on) {
      if (s.loadShown === on) return;
      s.loadShown = on;
      render.loadShown(on);
    },
    setPacsList(list) {
      s.pacsList = list;
      render.pacsList(list);
    },
    openingChanged: () => render.openingKeys([...s.opening.keys()]),
    setHnText(t) {
      s.hnText = t;
      render.hnText(t);
    },
    setSync(flags) {
      s.sync = flags;
      render.sync(flags);
    },
    setPartnerIds: (ids) => render.partnerIds(ids),
    setShownImage: (cell, imageId) =>
      render.shownImages((prev) => {
        if (prev[cell] === imageId || sameStack(s.model, cell, prev[cell], imageId)) return prev;
        const next = prev.slice();
        next[cell] = imageId;
        return next;
      }),
    clearShownImages: () => render.shownImages(() => []),
    setUi(change) {
      const next = { ...s.ui, ...(typeof change === 'function' ? change(s.ui) : change) };
      s.ui = next;
      render.ui(next);
    },
  };
  return s;
}

/** The window's state, made once with the component, and the values it renders. */
export function useViewerState(): [ViewerState, ViewerView] {
  const [studies, setStudies] = useState<StudyGroup[]>([]);
  const [others, setOthers] = useState<StudyGroup[][]>([]);
  const [model, setModel] = useState<CellModel>(() => initialModel(defaultLayout(isExtendedDesktop())));
  const [status, setStatus] = useState('');
  const [loading, setLoading] = useState(false);
  const [progress, setProgress] = useState<LoadProgress | null>(null);
  const [loadShown, setLoadShown] = useState(false);
  const [pacsList, setPacsList] = useState<PacsList | null>(null);
  const [openingKeys, setOpeningKeys] = useState<string[]>([]);
  const [hnText, setHnText] = useState('');
  const [sync, setSync] = useState<SyncFlags>({ slice: false, voi: false });
  const [partnerIds, setPartnerIds] = useState<string | null>(null);
  const [shownImages, setShownImages] = useState<(string | null)[]>([]);
  const [ui, setUi] = useState<ViewerUi>(() => initialUi(getPrefs().left));
  const ref = useRef<ViewerState | null>(null);
  if (!ref.current) {
    ref.current = makeViewerState(
      {
        studies: setStudies,
        others: setOthers,
        model: setModel,
        status: setStatus,
        loading: setLoading,
        progress: setProgress,
        loadShown: setLoadShown,
        pacsList: setPacsList,
        openingKeys: setOpeningKeys,
        hnText: setHnText,
        sync: setSync,
        partnerIds: setPartnerIds,
        shownImages: setShownImages,
        ui: setUi,
      },
      model,
    );
  }
  return [
    ref.current,
    { studies, others, model, status, loading, progress, loadShown, pacsList, openingKeys, hnText, sync, partnerIds, shownImages, ui },
  ];
}

/** Drops the PACS list; a search still running is dropped too. */
export function closeList(s: ViewerState): void {
  s.searchGen++;
  s.setPacsList(null);
}
