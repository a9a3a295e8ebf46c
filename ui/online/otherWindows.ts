// Asking the application's other windows whether a feedback text mentions
// one of their open patients. Every open window is asked and must answer: a
// window that stays silent (busy loading a large study, say) cannot be
// vouched for, so the text does not leave.
import { inDesktopShell, invokeCommand } from '../chrome/bridge';
import { listenLinkMessages, sendLinkMessage, type WindowMessage } from '../app/links';
import { patientMatch, type OpenPatient, type PatientMatch } from './patientMatch';

/** How long the asking window waits for every other window's answer. */
export const ANSWER_WAIT_MS = 5000;
/** In a plain browser the windows are not known: matches heard within this time block. */
export const BROWSER_WAIT_MS = 600;

export type OthersAnswer = { kind: 'match'; match: PatientMatch } | { kind: 'clear' } | { kind: 'silent' };

export interface OthersDeps {
  /** The labels of the other open windows; null when they cannot be known (a browser). */
  otherLabels(): Promise<string[] | null>;
  send(message: WindowMessage): void;
  listen(handler: (message: WindowMessage) => void): () => void;
  waitMs: number;
}

function questionId(): string {
  return `${Date.now()}-${Math.random().toString(36).slice(2, 10)}`;
}

/**
 * Sends the text to every other window and waits for all of them. A match
 * ends the wait at once; every window answering without one is clear; any
 * window left silent when the wait ends makes the answer "silent".
 */
export function askOtherWindows(text: string, deps: OthersDeps): Promise<OthersAnswer> {
  return deps.otherLabels().then(
    (labels) =>
      new Promise<OthersAnswer>((resolve) => {
        if (labels && labels.length === 0) {
          resolve({ kind: 'clear' });
          return;
        }
        const id = questionId();
        const waiting = new Set(labels ?? []);
        let stop = () => {};
        const end = (a: OthersAnswer) => {
          clearTimeout(timer);
          stop();
          resolve(a);
        };
        // Without a list of windows (a plain browser) only matches can be heard.
        const timer = setTimeout(() => end(labels && waiting.size ? { kind: 'silent' } : { kind: 'clear' }), labels ? deps.waitMs : BROWSER_WAIT_MS);
        stop = deps.listen((m) => {
          if (m.type !== 'feedback!' || m.id !== id) return;
          if (typeof m.what === 'string' && m.what) {
            end({ kind: 'match', match: { what: m.what as PatientMatch['what'], ...(typeof m.word === 'string' ? { word: m.word } : {}) } });
            return;
          }
          waiting.delete(String(m.label));
          if (labels && waiting.size === 0) end({ kind: 'clear' });
        });
        deps.send({ type: 'feedback?', id, text });
      }),
    () => ({ kind: 'silent' }) as OthersAnswer,
  );
}

/** A window's answer to another window's question: always, with its label and any match. */
export function answerFeedbackQuestion(m: WindowMessage, patients: readonly OpenPatient[], label: string, send: (m: WindowMessage) => void): void {
  if (m.type !== 'feedback?' || typeof m.text !== 'string') return;
  const match = patientMatch(m.text, patients);
  send({ type: 'feedback!', id: m.id, label, ...(match ? { what: match.what, ...(match.word ? { word: match.word } : {}) } : {}) });
}

/** The page's own wiring: the back end lists the windows, the window link carries the messages. */
export function pageOthersDeps(ownLabel: string): OthersDeps {
  return {
    otherLabels: async () => {
      if (!inDesktopShell) return null;
      const all = await invokeCommand<string[]>('open_windows');
      return (Array.isArray(all) ? all : []).filter((l) => l !== ownLabel);
    },
    send: (m) => sendLinkMessage(m),
    listen: (handler) => listenLinkMessages(handler).stop,
    waitMs: ANSWER_WAIT_MS,
  };
}
