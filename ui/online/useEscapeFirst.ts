// Escape caught on the window before any other handler of the page, for the
// dialogs that sit over others and must close alone.
import { useEffect, useRef } from 'react';

/** `act` runs on Escape and tells whether it took the key; a taken key goes no further. */
export function useEscapeFirst(act: () => boolean): void {
  const latest = useRef(act);
  latest.current = act;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || !latest.current()) return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
}
