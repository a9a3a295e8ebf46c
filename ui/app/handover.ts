// What the desktop handed over at start is taken as soon as the page runs, not
// once the viewer has mounted: while the viewer's modules are fetched and
// compiled, the paths handed over are scanned and their first files read, and
// the load that opens them takes these answers instead of asking again. Only
// in a window past the agreement gate: a window that shows the agreement
// leaves what was handed over for the viewer after acceptance. Texts taken
// but not yet opened are kept in the page's session storage, so a reload
// before the viewer mounts does not lose them.
import { inDesktopShell, invokeCommand, readFileBytes, takeOpened } from '../chrome/bridge';
import { readEulaAccepted } from '../chrome/eula';
import { splitOpened } from './deepLinks';

/** Files read ahead: as many as the loader keeps in flight. */
const READ_AHEAD = 4;
/** Session-storage key of the texts taken and not yet opened. */
const TAKEN_KEY = 'clv.handedOver';

function keptTexts(): string[] {
  try {
    const v: unknown = JSON.parse(sessionStorage.getItem(TAKEN_KEY) ?? '[]');
    return Array.isArray(v) ? v.filter((t): t is string => typeof t === 'string') : [];
  } catch {
    return [];
  }
}

function keepTexts(texts: string[]): void {
  try {
    if (texts.length) sessionStorage.setItem(TAKEN_KEY, JSON.stringify(texts));
    else sessionStorage.removeItem(TAKEN_KEY);
  } catch {
    // A storage that refuses only loses the texts on a reload before the viewer mounts.
  }
}

interface HeadStart {
  texts: Promise<string[]> | null;
  paths: string[];
  scan: Promise<unknown> | null;
  reads: Map<string, Promise<ArrayBuffer>>;
}

let early: HeadStart | null = null;

const samePaths = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((p, i) => p === b[i]);

/** Takes what was handed over and starts its scan and first reads. */
export function startHandover(): void {
  if (early || !inDesktopShell || !readEulaAccepted()) return;
  const texts = takeOpened().then((taken) => {
    const all = [...keptTexts(), ...taken];
    keepTexts(all);
    return all;
  });
  const start: HeadStart = { texts, paths: [], scan: null, reads: new Map() };
  early = start;
  void texts.then(
    (texts) => {
      const { paths } = splitOpened(texts);
      if (!paths.length || early !== start) return;
      start.paths = paths;
      start.scan = invokeCommand('find_dicom_files', { paths });
      start.scan.then(
        (found) => {
          const files = (found as { files?: unknown } | null)?.files;
          if (early !== start || !Array.isArray(files)) return;
          for (const f of files.slice(0, READ_AHEAD)) {
            if (typeof f !== 'string' || start.reads.has(f)) continue;
            const read = readFileBytes(f);
            read.catch(() => {});
            start.reads.set(f, read);
          }
        },
        () => {},
      );
    },
    () => {},
  );
}

/**
 * The texts handed over: those taken early or before a reload, followed by
 * what was handed over since (the desktop may hand a start's files over after
 * the page first asked); the early scan and reads stay for the load.
 */
export async function takeHandedOver(): Promise<string[]> {
  const texts = early?.texts;
  if (early) early.texts = null;
  const [before, since] = await Promise.all([texts ?? keptTexts(), takeOpened()]);
  keepTexts([]);
  return [...before, ...since];
}

/** The early scan of exactly these paths, once; a load of other paths ends the head start. */
export function scannedEarly(paths: readonly string[]): Promise<unknown> | null {
  const scan = early?.scan;
  if (!early || !scan) return null;
  if (!samePaths(early.paths, paths)) {
    early = null;
    return null;
  }
  early.scan = null;
  return scan;
}

/** The early read of this file, once; the head start ends with its last read taken. */
export function readEarly(path: string): Promise<ArrayBuffer> | null {
  const read = early?.reads.get(path);
  if (!early || !read) return null;
  early.reads.delete(path);
  if (!early.reads.size && !early.scan) early = null;
  return read;
}
