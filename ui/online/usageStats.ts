// The page's side of the usage statistics: the current status for the
// screens, the monthly send from window "main", the counters and the page
// errors. Outside the program it works against a simulation in local storage,
// so the screens can be shown in a plain browser.
import { useSyncExternalStore } from 'react';
import { currentWindowLabel, inDesktopShell, invokeCommand, listenEvent } from '../chrome/bridge';
import { PRODUCT_VERSION } from '../chrome/product';

export interface StatsStatus {
  answered: boolean;
  on: boolean;
  chosen: boolean;
  day: string | null;
  sent: string | null;
  deletable: boolean;
  deleting: boolean;
  ask: boolean;
  version: string;
  platform: string;
}

export const SEND_DELAY_MS = 30_000;
export const SEND_INTERVAL_MS = 86_400_000;
export const FAILURE_REPEAT_MS = 10_000;

/**
 * The names the feedback note shows for the back end's platform text. This
 * build reports "linux-x64"; without its entry the note would fall back to
 * " และชนิดของเครื่อง", so it is named here with the others.
 */
export const platformNames: Record<string, string> = {
  'mac-arm64': 'Mac (Apple)',
  'mac-x64': 'Mac (Intel)',
  'windows-x64': 'Windows',
  'windows-arm64': 'Windows (ARM)',
  'linux-x64': 'Linux',
};

const EXAM_MODALITIES = new Set(['CT', 'MR', 'CR', 'DX', 'US', 'XA', 'RF', 'MG', 'NM', 'PT', 'SC', 'OT']);

/** A duration in seconds as the statistics' bucket. */
export function timeBucket(seconds: number): string {
  if (seconds < 1) return 'lt1';
  if (seconds < 3) return '1-3';
  if (seconds < 10) return '3-10';
  if (seconds < 30) return '10-30';
  return 'gt30';
}

/** A study's image count as the statistics' bucket. */
export function sizeBucket(images: number): string {
  if (images < 100) return 'lt100';
  if (images < 500) return '100-500';
  if (images < 2000) return '500-2000';
  return 'gt2000';
}

/** The name and place (file:line:column of the first ".js" frame, or "") an error is recorded under. */
export function errorRecord(error: unknown): { name: string; place: string } {
  const e = error as { name?: unknown; stack?: unknown } | null;
  const name = e && typeof e.name === 'string' ? e.name : 'Error';
  const stack = e && typeof e.stack === 'string' ? e.stack : '';
  const m = /\/([A-Za-z0-9_-]{1,60}\.js):(\d{1,7}):(\d{1,7})/.exec(stack);
  return { name, place: m ? `${m[1]}:${m[2]}:${m[3]}` : '' };
}

/** A study as the counters see it: the modality and images of each series. */
export interface CountedStudy {
  series: { modality?: string; imageIds: readonly unknown[] }[];
}

// ---- the local simulation ----------------------------------------------------

export const SIMULATION_KEY = 'clv.devImprove';

interface Simulation {
  told: boolean;
  answered: boolean;
  on: boolean;
  sent: string | null;
  counts: Record<string, number>;
  errors: Record<string, number>;
  feedback: unknown[];
}

function readSimulation(storage: Storage | null): Simulation {
  const d: Simulation = { told: false, answered: false, on: true, sent: null, counts: {}, errors: {}, feedback: [] };
  try {
    const v = JSON.parse(storage?.getItem(SIMULATION_KEY) ?? '{}') as Partial<Simulation>;
    return v && typeof v === 'object' ? { ...d, ...v } : d;
  } catch {
    return d;
  }
}

function simulationStatus(v: Simulation): StatsStatus {
  return {
    answered: v.answered,
    on: v.told && v.on,
    chosen: v.answered,
    day: v.told ? '2026-11-25' : null,
    sent: v.sent,
    deletable: v.sent !== null,
    deleting: false,
    ask: false,
    version: PRODUCT_VERSION,
    platform: 'mac-arm64',
  };
}

/** The commands as the simulation answers them. */
export function simulate(storage: Storage | null, name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const v = readSimulation(storage);
  const save = () => {
    try {
      storage?.setItem(SIMULATION_KEY, JSON.stringify(v));
    } catch {
      // The simulation only shows the screens; a full storage changes nothing.
    }
  };
  switch (name) {
    case 'improve_status':
      return Promise.resolve(simulationStatus(v));
    case 'improve_told':
      // The simulated status never asks, so the notice is never recorded.
      return Promise.resolve(simulationStatus(v));
    case 'improve_set': {
      const on = args.on === true;
      Object.assign(v, { told: true, answered: true, on });
      if (!on) Object.assign(v, { counts: {}, errors: {} });
      save();
      return Promise.resolve(simulationStatus(v));
    }
    case 'improve_forget':
      Object.assign(v, { answered: true, on: false, sent: null, counts: {}, errors: {} });
      save();
      return Promise.resolve(simulationStatus(v));
    case 'improve_preview': {
      const report = { client: '8090800047bdfbae9030278842cebfba', month: '2026-11', version: PRODUCT_VERSION, platform: 'mac-arm64', counts: v.counts, errors: v.errors };
      return Promise.resolve(v.on ? [report] : []);
    }
    case 'improve_count':
    case 'improve_error': {
      const key = name === 'improve_count' ? String(args.key) : `${String(args.name)}@${args.place ? String(args.place) : 'other'}`;
      const map = name === 'improve_count' ? v.counts : v.errors;
      map[key] = (map[key] ?? 0) + 1;
      save();
      return Promise.resolve(null);
    }
    case 'feedback_send':
      if (String(args.text ?? '').includes('ทดสอบออฟไลน์')) return Promise.reject('ต่อ server ไม่ได้: ตรวจอินเทอร์เน็ตแล้วลองใหม่');
      v.feedback.push(args);
      save();
      return Promise.resolve('J8G7CK');
    default:
      return Promise.resolve(null);
  }
}

// ---- the client ------------------------------------------------------------------

export interface StatsDeps {
  inShell: boolean;
  isMain: boolean;
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  now(): number;
  storage: Storage | null;
}

export function createUsageStats(deps: StatsDeps) {
  let status: StatsStatus | null = null;
  let loadTimer: { from: 'files' | 'pacs'; start: number } | null = null;
  const failureTimes = new Map<string, number>();
  const listeners = new Set<() => void>();

  const call = (name: string, args?: Record<string, unknown>) => (deps.inShell ? deps.invoke(name, args) : simulate(deps.storage, name, args));
  const take = (s: unknown) => {
    if (!s || typeof s !== 'object') return;
    status = s as StatsStatus;
    for (const l of [...listeners]) l();
  };
  const answer = async (name: string, args?: Record<string, unknown>) => take(await call(name, args));

  const countKey = (key: string) => {
    if (status?.on) void call('improve_count', { key }).catch(() => {});
  };
  const countFailure = (name: string) => {
    const now = deps.now();
    const last = failureTimes.get(name);
    if (last !== undefined && now - last < FAILURE_REPEAT_MS) return;
    failureTimes.set(name, now);
    countKey(`fail.${name}`);
  };

  return {
    get status() {
      return status;
    },
    subscribe(l: () => void): () => void {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    startUsageStats(): () => void {
      if (!deps.inShell) {
        void answer('improve_status');
        return () => {};
      }
      let live = true;
      void call('improve_status')
        .then((s) => live && take(s))
        .catch(() => {});
      const stopListening = deps.listen('clv-improve', take);
      let every: ReturnType<typeof setInterval> | undefined;
      const send = () => void call('improve_send').catch(() => {});
      const first = deps.isMain
        ? setTimeout(() => {
            send();
            every = setInterval(send, SEND_INTERVAL_MS);
          }, SEND_DELAY_MS)
        : undefined;
      return () => {
        live = false;
        clearTimeout(first);
        clearInterval(every);
        stopListening();
      };
    },
    tellNoticeShown: () => answer('improve_told'),
    setStatsAnswer: (on: boolean) => answer('improve_set', { on }),
    forgetStats: () => answer('improve_forget'),
    previewStats: async () => {
      const r = await call('improve_preview');
      return Array.isArray(r) ? r : [];
    },
    sendFeedback: async (kind: string, text: string, contact: string) => String((await call('feedback_send', { kind, text, contact })) ?? ''),
    countKey,
    countFailure,
    /** The window's usage counter: "fail." keys through the repeat guard, all others as they are. */
    count(key: string) {
      if (key.startsWith('fail.')) countFailure(key.slice('fail.'.length));
      else countKey(key);
    },
    countUse: (feature: string) => countKey(`use.${feature}`),
    countOpen: (how: string) => countKey(`open.${how}`),
    countSearchTime: (start: number) => countKey(`search.${timeBucket((deps.now() - start) / 1000)}`),
    countStudy(study: CountedStudy) {
      if (!status?.on) return;
      const kinds = new Set(study.series.map((s) => (EXAM_MODALITIES.has(s.modality ?? '') ? s.modality! : 'other')));
      for (const k of kinds) countKey(`exam.${k}`);
      countKey(`size.${sizeBucket(study.series.reduce((n, s) => n + s.imageIds.length, 0))}`);
    },
    startLoadTimer(from: 'files' | 'pacs') {
      loadTimer = { from, start: deps.now() };
    },
    cancelLoadTimer() {
      loadTimer = null;
    },
    countFirstImage() {
      if (!loadTimer) return;
      const { from, start } = loadTimer;
      loadTimer = null;
      countKey(`load.${from}.${timeBucket((deps.now() - start) / 1000)}`);
    },
    reportPageError(error: unknown) {
      if (!status?.on) return;
      void call('improve_error', errorRecord(error)).catch(() => {});
    },
  };
}

export type UsageStats = ReturnType<typeof createUsageStats>;

/** In the program: window "main"; in a browser: any page not opened as the second window. */
export function isMainWindow(): boolean {
  if (inDesktopShell) return currentWindowLabel === 'main';
  try {
    return new URLSearchParams(location.search).get('window') !== 'second';
  } catch {
    return true;
  }
}

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** This page's client. */
export const usageStats: UsageStats = createUsageStats({
  inShell: inDesktopShell,
  isMain: isMainWindow(),
  invoke: (name, args) => invokeCommand(name, args),
  listen: (event, handler) => listenEvent(event, handler),
  now: () => Date.now(),
  storage: pageStorage(),
});

export function useStatsStatus(): StatsStatus | null {
  return useSyncExternalStore(usageStats.subscribe, () => usageStats.status);
}

/** Hands uncaught page errors and rejected promises with an Error to the client. */
export function installErrorHooks(stats: UsageStats = usageStats): () => void {
  const onError = (e: ErrorEvent) => {
    if (e.error && typeof e.error === 'object') stats.reportPageError(e.error);
  };
  const onRejection = (e: PromiseRejectionEvent) => {
    if (e.reason instanceof Error) stats.reportPageError(e.reason);
  };
  window.addEventListener('error', onError);
  window.addEventListener('unhandledrejection', onRejection);
  return () => {
    window.removeEventListener('error', onError);
    window.removeEventListener('unhandledrejection', onRejection);
  };
}
