// The two questions a page asks the back end about its windows: whether the
// desktop is extended over several monitors (for the default layout), and
// the start of the viewer windows.
import { inDesktopShell, invokeCommand } from './bridge';

/** How long the first render waits for the desktop's answer. */
export const EXTENDED_DESKTOP_WAIT_MS = 1000;

let extended = false;
let started = false;
const listeners = new Set<() => void>();

/** The last answer; false until one arrives. */
export function isExtendedDesktop(): boolean {
  return extended;
}

/** Told whenever a new answer differs from the last. */
export function subscribeExtendedDesktop(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function ask(): Promise<void> {
  return invokeCommand<boolean>('extended_desktop').then(
    (answer) => {
      const next = answer === true;
      if (next === extended) return;
      extended = next;
      for (const l of listeners) l();
    },
    // A failed call leaves the last answer.
    () => {},
  );
}

/**
 * Inside the application: asks once and ends when the answer came or after
 * 1 s, whichever is first (the wait ends silently); asks again every time
 * the window gains focus. Outside it ends at once.
 */
export function initExtendedDesktop(): Promise<void> {
  if (!inDesktopShell) return Promise.resolve();
  if (!started) {
    started = true;
    window.addEventListener('focus', () => void ask());
  }
  return Promise.race([ask(), new Promise<void>((r) => setTimeout(r, EXTENDED_DESKTOP_WAIT_MS))]);
}

/** Starts the viewer windows (the back end acts only for "main", once). */
export function startWindows(): Promise<unknown> {
  return invokeCommand('start_windows');
}
