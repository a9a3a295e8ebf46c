// The page's update service: one store of the update state per page, the
// operations that move it (check, install, retry), the automatic schedule of
// window "main" and the rules the prompt and the settings tab show it by.
import { CommandChannel, currentWindowLabel, failureText, inDesktopShell, invokeCommand } from '../chrome/bridge';
import { formatDicomDate } from '../viewer/text';

export interface UpdateInfo {
  version: string;
  current: string;
  notes: string;
  date: string | null;
}

export type UpdateState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'found'; info: UpdateInfo }
  | { kind: 'latest' }
  | { kind: 'downloading'; info: UpdateInfo; done: number; total: number | null }
  | { kind: 'installed'; info: UpdateInfo }
  | { kind: 'error'; message: string; info?: UpdateInfo };

export const FIRST_CHECK_DELAY_MS = 3000;
export const PROMPT_WINDOW_MS = 15000;
export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
export const RESTART_DELAY_MS = 1500;

/** What the service needs of the page and the back end; tests give their own. */
export interface UpdateDeps {
  inShell: boolean;
  label: string;
  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  channel(): { onmessage: ((m: unknown) => void) | null };
  now(): number;
}

export function updateInfoOf(s: UpdateState): UpdateInfo | null {
  if (s.kind === 'found' || s.kind === 'downloading' || s.kind === 'installed') return s.info;
  if (s.kind === 'error') return s.info ?? null;
  return null;
}

export function isBusy(s: UpdateState): boolean {
  return s.kind === 'checking' || s.kind === 'downloading' || s.kind === 'installed';
}

/** A manifest date YYYY-MM-DD as DD/MM/YYYY; null when there is none. */
export function updateDateText(date: string | null | undefined): string | null {
  if (!date) return null;
  return formatDicomDate(date.replace(/-/g, ''));
}

/** Release notes as list items: split at " · " and line breaks, bullets and empty items dropped. */
export function releaseNoteItems(notes: string): string[] {
  return notes
    .split(/\s+·\s+|(?:\r?\n)+/)
    .map((piece) => piece.replace(/^\s*[-•*]\s+/, '').trim())
    .filter((piece) => piece !== '');
}

/** The text shown for a failed check or installation. */
export function updateErrorText(failure: unknown): string {
  const text = failureText(failure);
  if (/signature/i.test(text)) return 'ไฟล์อัปเดตมีลายเซ็นไม่ถูกต้อง จึงไม่ได้ติดตั้ง';
  if (/valid release JSON|404|status/i.test(text)) return 'ยังไม่มีไฟล์อัปเดตบน server';
  if (/request|connect|dns|timed? ?out|network|offline/i.test(text)) return 'เชื่อมต่อ server ไม่ได้ (ไม่มีอินเทอร์เน็ต?)';
  return text;
}

/** The download's share in whole percent, capped at 100; null without a known total. */
export function downloadPercent(done: number, total: number | null): number | null {
  if (total === null || total === 0) return null;
  return Math.min(100, Math.round((done / total) * 100));
}

export function createUpdateService(deps: UpdateDeps) {
  let state: UpdateState = { kind: 'idle' };
  let promptOpen = false;
  let deadline: Promise<number> | null = null;
  const listeners = new Set<() => void>();
  const notify = () => {
    for (const l of [...listeners]) l();
  };
  const set = (next: UpdateState) => {
    state = next;
    notify();
  };

  const promptDeadline = (): Promise<number> => {
    if (!deadline) {
      const t = deps.now();
      deadline = deps
        .invoke<boolean>('update_start_prompt')
        .then((yes) => (yes === true ? t + PROMPT_WINDOW_MS : 0))
        .catch(() => 0);
    }
    return deadline;
  };

  const checkForUpdate = async (quiet = false, until = 0): Promise<void> => {
    if (!deps.inShell || isBusy(state)) return;
    if (!quiet) set({ kind: 'checking' });
    let info: UpdateInfo | null;
    try {
      info = await deps.invoke<UpdateInfo | null>('update_check');
    } catch (e) {
      if (!quiet) set({ kind: 'error', message: updateErrorText(e) });
      return;
    }
    if (info) {
      set({ kind: 'found', info });
      if (until !== 0 && deps.now() <= until) {
        promptOpen = true;
        notify();
      }
    } else if (quiet) {
      if (updateInfoOf(state)) set({ kind: 'idle' });
    } else {
      set({ kind: 'latest' });
    }
  };

  const installUpdate = async (): Promise<void> => {
    if (state.kind !== 'found') return;
    const { info } = state;
    set({ kind: 'downloading', info, done: 0, total: null });
    const progress = deps.channel();
    progress.onmessage = (m) => {
      const p = m as { done?: unknown; total?: unknown };
      if (state.kind !== 'downloading') return;
      set({ kind: 'downloading', info, done: Number(p.done) || 0, total: typeof p.total === 'number' ? p.total : null });
    };
    try {
      await deps.invoke('update_install', { progress });
    } catch (e) {
      set({ kind: 'error', message: updateErrorText(e), info });
      return;
    }
    set({ kind: 'installed', info });
    setTimeout(() => {
      if (deps.inShell) void deps.invoke('restart_app').catch(() => {});
    }, RESTART_DELAY_MS);
  };

  const retryUpdate = async (): Promise<void> => {
    await checkForUpdate(false);
    if (state.kind === 'found') await installUpdate();
  };

  const startUpdateSchedule = (): (() => void) => {
    if (!deps.inShell || deps.label !== 'main') return () => {};
    let stopped = false;
    const until = promptDeadline();
    const first = setTimeout(() => {
      void until.then((d) => {
        if (!stopped) void checkForUpdate(true, d);
      });
    }, FIRST_CHECK_DELAY_MS);
    const every = setInterval(() => void checkForUpdate(true), CHECK_INTERVAL_MS);
    return () => {
      stopped = true;
      clearTimeout(first);
      clearInterval(every);
    };
  };

  return {
    get state() {
      return state;
    },
    get promptOpen() {
      return promptOpen;
    },
    subscribe(l: () => void): () => void {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    closeUpdatePrompt() {
      promptOpen = false;
      notify();
    },
    promptDeadline,
    checkForUpdate,
    installUpdate,
    retryUpdate,
    startUpdateSchedule,
  };
}

export type UpdateService = ReturnType<typeof createUpdateService>;

/** This page's service. */
export const updateService: UpdateService = createUpdateService({
  inShell: inDesktopShell,
  label: currentWindowLabel,
  invoke: (name, args) => invokeCommand(name, args),
  channel: () => new CommandChannel(),
  now: () => Date.now(),
});

/** Whether the update prompt is open (other dialogs leave keys and time to it). */
export function updatePromptOpen(): boolean {
  return updateService.promptOpen;
}
