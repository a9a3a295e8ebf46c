// Escape anywhere in the window closes a panel. The listener is added once and
// calls the newest close: a listener keyed on a close made anew at every render
// is replaced when the keyboard map's own Escape handling re-renders the window
// between two listeners of the same key press, and so is never reached.
import { useEffect, useRef } from 'react';

export function useEscapeClose(close: () => void): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') latest.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
