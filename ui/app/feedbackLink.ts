// The feedback dialog's check across windows: whether a text mentions a
// patient open in another window. One window asks (`feedback?`), every other
// window that finds a mention answers (`feedback!`); the first answer wins.
import { sendLinkMessage, type WindowMessage } from './links';

export interface MentionFinding {
  what: string;
  word?: string;
}

export interface OpenPatient {
  patientName: string;
  patientId: string;
  patientBirthDate: string;
}

/** How long the asking window waits for an answer; silence counts as no mention. */
export const CHECK_WAIT_MS = 600;

type Matcher = (text: string, patients: OpenPatient[]) => MentionFinding | null | undefined;

let matcher: Matcher | null = null;

/** The feedback dialog's own matcher; until it is given, this window answers no check. */
export function setPatientMatcher(m: Matcher | null): void {
  matcher = m;
}

const pending = new Map<string, (finding: MentionFinding | null) => void>();

function checkId(): string {
  return `${Date.now()}-${Math.random().toString(36).slice(2, 10)}`;
}

/** Asks every other window; answers the first finding, or null after the wait. */
export function checkOtherWindows(text: string, wait = CHECK_WAIT_MS): Promise<MentionFinding | null> {
  const id = checkId();
  return new Promise((resolve) => {
    const timer = setTimeout(() => settle(null), wait);
    function settle(f: MentionFinding | null) {
      clearTimeout(timer);
      pending.delete(id);
      resolve(f);
    }
    pending.set(id, settle);
    sendLinkMessage({ type: 'feedback?', id, text });
  });
}

/** A `feedback?` or `feedback!` of another window. */
export function takeFeedbackMessage(m: WindowMessage, openPatients: () => OpenPatient[]): void {
  if (typeof m.id !== 'string' || !m.id) return;
  if (m.type === 'feedback!') {
    if (typeof m.what !== 'string') return;
    pending.get(m.id)?.({ what: m.what, ...(typeof m.word === 'string' ? { word: m.word } : {}) });
    return;
  }
  if (m.type !== 'feedback?' || typeof m.text !== 'string' || !matcher) return;
  let found: MentionFinding | null | undefined;
  try {
    found = matcher(m.text, openPatients());
  } catch {
    found = null;
  }
  if (found && typeof found.what === 'string') {
    sendLinkMessage({ type: 'feedback!', id: m.id, what: found.what, ...(found.word !== undefined ? { word: found.word } : {}) });
  }
}
