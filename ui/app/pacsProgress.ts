// The background PACS download's progress, told by the download queue and
// shown in the status bar while downloads run.
import { useSyncExternalStore } from 'react';

export interface PacsProgress {
  done: number;
  total: number;
  failed: number;
}

let progress: PacsProgress | null = null;
const listeners = new Set<() => void>();

/** The queue reports here; null when no download runs. */
export function setPacsProgress(p: PacsProgress | null): void {
  progress = p;
  for (const l of listeners) l();
}

export function usePacsProgress(): PacsProgress | null {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => progress,
  );
}
