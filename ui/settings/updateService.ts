// What the settings dialog shows of the update service: its state and its
// actions. The service registers itself here when it runs; until then the
// dialog sees a service that cannot check.
import { useSyncExternalStore } from 'react';

export type UpdateState = 'idle' | 'checking' | 'latest' | 'found' | 'downloading' | 'installed' | 'error';

export interface UpdateView {
  state: UpdateState;
  /** Whether updates can be checked from this page (the installed program). */
  canCheck: boolean;
  version: string | null;
  date: string | null;
  notes: string | null;
  message: string | null;
  received: number;
  total: number | null;
  check(): void;
  install(): void;
  /** After an error: check again, then install if a version is found. */
  retry(): void;
}

export interface UpdateServiceSource {
  get(): UpdateView;
  subscribe(listener: () => void): () => void;
}

const idle: UpdateView = {
  state: 'idle',
  canCheck: false,
  version: null,
  date: null,
  notes: null,
  message: null,
  received: 0,
  total: null,
  check: () => {},
  install: () => {},
  retry: () => {},
};

let source: UpdateServiceSource = { get: () => idle, subscribe: () => () => {} };
const changed = new Set<() => void>();

export function provideUpdateService(next: UpdateServiceSource): void {
  source = next;
  for (const l of changed) l();
}

export function useUpdateService(): UpdateView {
  return useSyncExternalStore(
    (l) => {
      changed.add(l);
      const stop = source.subscribe(l);
      return () => {
        changed.delete(l);
        stop();
      };
    },
    () => source.get(),
  );
}

/** The new version the service knows of, for the tab's dot and the About link. */
export function knownNewVersion(u: UpdateView): string | null {
  return u.state === 'found' || u.state === 'downloading' || (u.state === 'error' && u.version) ? u.version : null;
}
