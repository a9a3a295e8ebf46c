// The two windows of a set as one viewer: answering `hello` with the replay
// state, replaying a received `state`, and repeating each partner action as
// follower (queued where the order matters).
import type { Slot } from '../viewer/cells';
import { getDisplay, setDisplay } from '../tools/display';
import type { ClosingOps } from './closingOps';
import { currentWindowLabel } from '../chrome/bridge';
import { answerFeedbackQuestion } from '../online/otherWindows';
import { sendLinkMessage, type WindowMessage } from './links';
import type { OpeningOps } from './openingOps';
import type { StudyRecord } from './pacs';
import type { PacsOps } from './pacsOps';
import type { PatientOps } from './patientOps';
import { patientIdText } from './patients';
import { applyRemoteView } from './viewports';
import { takePartnerDrop } from '../studybar/partnerDrops';
import { closeList, enqueue, type Choice, type SyncFlags, type ViewerState } from './viewerState';

/** What the window set needs of the commands: the left-button tool and the sync toggles. */
export interface FollowedCommands {
  selectTool(id: string, follower: boolean, quiet?: boolean): void;
  applySync(flags: SyncFlags, send: boolean): void;
  setHideNames(on: boolean, fromOtherWindow?: boolean): void;
}

interface ReplayState {
  paths?: string[][];
  closed?: string[];
  hidden?: boolean;
  view?: object;
  sync?: SyncFlags;
  together?: [string, string][];
  pacs?: { hn: string; studies: StudyRecord[] } | null;
  opened?: { item: StudyRecord; hn: string }[];
  patient?: unknown;
}

const withoutLeadingZeros = (hn: string) => hn.replace(/^0+(?=.)/, '');

export function makeWindowSetOps(
  s: ViewerState,
  ops: { patients: PatientOps; closing: ClosingOps; opening: OpeningOps; pacs: PacsOps; commands: FollowedCommands },
) {
  const { patients, closing, opening, pacs, commands } = ops;
  const shownKeys = () => s.model.cells.filter((c): c is NonNullable<Slot> => !!c).map((c) => c.key);

  const sendState = () => {
    const list = s.pacsList;
    sendLinkMessage({
      type: 'state',
      pacs: list?.studies.length ? { hn: list.hn, studies: list.studies } : null,
      opened: s.replay.opened,
      paths: s.replay.paths,
      closed: s.replay.closed,
      hidden: s.ui.hideNames,
      ...(s.others.length ? { patient: s.studies.map((st) => st.key) } : {}),
      view: getDisplay(),
      sync: s.sync,
      together: [...s.together.entries()],
    });
    sendLinkMessage({ type: 'shown', series: shownKeys() });
    sendLinkMessage({ type: 'patients', ids: patientIdText(s.studies) });
  };

  /** A partner's `state`, taken once within 3 s of this window's `hello`. */
  const replayState = (st: ReplayState) => {
    const patient = Array.isArray(st.patient) ? st.patient.map(String) : [];
    if (typeof st.hidden === 'boolean') commands.setHideNames(st.hidden, true);
    if (st.view && typeof st.view === 'object') setDisplay(st.view, true);
    if (st.sync) commands.applySync({ slice: !!st.sync.slice, voi: !!st.sync.voi }, false);
    for (const [k, v] of Array.isArray(st.together) ? st.together : []) s.together.set(String(k), String(v));
    if (st.pacs && typeof st.pacs.hn === 'string' && Array.isArray(st.pacs.studies)) {
      s.searchGen++;
      s.setPacsList({ hn: st.pacs.hn, loading: false, studies: st.pacs.studies });
      s.setHnText(withoutLeadingZeros(st.pacs.hn));
    }
    s.replayPatient = patient.length ? patient : null;
    for (const o of Array.isArray(st.opened) ? st.opened : []) {
      if (o && o.item && typeof o.item.studyUid === 'string') void pacs.openPacsStudy(o.item, true, String(o.hn ?? ''), true);
    }
    for (const p of Array.isArray(st.paths) ? st.paths : []) if (Array.isArray(p)) opening.openPaths(p.map(String), true, undefined, true);
    const closed = Array.isArray(st.closed) ? st.closed.map(String) : [];
    if (closed.length) void enqueue(s, async () => closed.forEach((k) => closing.closeStudy(k, true)));
    if (patient.length) {
      void enqueue(s, async () => {
        const key = patient.find((k) => s.others.some((g) => g.some((x) => x.key === k)));
        if (key) patients.showPatient(key, true);
      });
    }
  };

  const handleMessage = (m: WindowMessage) => {
    switch (m.type) {
      case 'hello':
        sendState();
        break;
      case 'state':
        if (s.hello.takeState()) replayState(m as unknown as ReplayState);
        break;
      case 'open-paths':
        s.partnerGone = false;
        if (Array.isArray(m.paths)) opening.openPaths((m.paths as unknown[]).map(String), true, typeof m.id === 'string' ? m.id : undefined);
        break;
      case 'patient-choice': {
        const id = String(m.id);
        const c = m.choice as Choice;
        if (s.waiting?.id === id) opening.endWaiting(c);
        else s.made.set(id, c);
        break;
      }
      case 'close-all': {
        s.partnerGone = true;
        opening.endWaiting('close');
        const gen = s.gens.queued;
        void enqueue(s, async () => {
          closing.closeAll(false, gen);
          if (m.list) closeList(s);
        });
        break;
      }
      case 'bye':
        s.partnerGone = true;
        opening.endWaiting('close');
        s.partnerShown = null;
        s.setPartnerIds(null);
        break;
      case 'pacs': {
        const list = m.pacs as { hn?: unknown; studies?: unknown } | undefined;
        if (list && typeof list.hn === 'string' && Array.isArray(list.studies)) {
          const gen = ++s.searchGen;
          s.setHnText(withoutLeadingZeros(list.hn));
          void enqueue(s, async () => {
            if (gen === s.searchGen) pacs.takePacsList({ hn: list.hn as string, studies: list.studies as StudyRecord[] }, s.gens.queued);
          });
        }
        break;
      }
      case 'open-pacs':
        if (m.item && typeof m.item === 'object') void enqueue(s, () => pacs.openPacsStudy(m.item as StudyRecord, true));
        break;
      case 'close-study':
        void enqueue(s, async () => closing.closeStudy(String(m.study), true));
        break;
      case 'show-patient':
        void enqueue(s, async () => patients.showPatient(String(m.study), true));
        break;
      case 'received':
        if (Array.isArray(m.sops)) void opening.takeReceived((m.sops as unknown[]).map(String), true);
        break;
      case 'hidden':
        commands.setHideNames(!!m.on, true);
        break;
      case 'feedback?':
        answerFeedbackQuestion(m, openPatients(), currentWindowLabel, sendLinkMessage);
        break;
      case 'hidden?':
        if (s.ui.hideNames) sendLinkMessage({ type: 'hidden', on: true });
        break;
      case 'view':
        if (m.view && typeof m.view === 'object') setDisplay(m.view as object, true);
        break;
      case 'tool':
        if (typeof m.id === 'string') commands.selectTool(m.id, true);
        break;
      case 'sync':
        commands.applySync({ slice: !!m.slice, voi: !!m.voi }, false);
        break;
      case 'cursor':
      case 'scroll':
      case 'camera':
      case 'voi':
        applyRemoteView(m);
        break;
      case 'shown':
        s.partnerShown = Array.isArray(m.series) ? (m.series as unknown[]).map(String) : [];
        break;
      case 'patients':
        s.setPartnerIds(typeof m.ids === 'string' ? m.ids : '');
        break;
      case 'drag-over':
      case 'drop-series':
      case 'drop-pacs':
        void takePartnerDrop(s, pacs, m);
        break;
      default:
        break;
    }
  };

  /** Everything open in the window, for the feedback check: current and other patients, the PACS list's HN and names. */
  const openPatients = () => {
    const out: { patientName: string; patientId: string; patientBirthDate: string }[] = [];
    for (const st of [...s.studies, ...s.others.flat()]) {
      out.push({ patientName: st.patientName, patientId: st.patientId, patientBirthDate: st.patientBirthDate });
    }
    const list = s.pacsList;
    if (list) {
      out.push({ patientName: '', patientId: list.hn, patientBirthDate: '' });
      for (const name of new Set(list.studies.map((x) => x.patientName).filter(Boolean))) {
        out.push({ patientName: name, patientId: '', patientBirthDate: '' });
      }
    }
    return out;
  };

  return { handleMessage, sendState, openPatients };
}
