// One patient's RECIST sheet while its panel lives: loaded once, saved after
// every change, taken over when another window of the workstation saves it,
// and kept in step with the lines on the images (labels T1…T5, sizes of
// edited lines, links of removed ones).
import { useEffect, useRef, useState } from 'react';
import {
  isEmptySheet,
  linkLabels,
  parseSheet,
  type Lesion,
  storageKey,
  withLesion,
  type Measure,
  type Sheet,
} from './recist';
import { findAnnotation, listenToLines, readSize, setLabels } from './recistLinks';

export const STORAGE_FULL = 'บันทึก RECIST ลงเครื่องไม่ได้ (ที่เก็บข้อมูลเต็ม): ค่าที่ใส่จะอยู่แค่รอบนี้';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** Clears the labels of lines no longer linked (unless kept) and labels every linked line with its lesion. */
function relabel(before: Sheet, after: Sheet, keepRemoved: boolean): void {
  const want = linkLabels(after);
  const labels = new Map(want);
  if (!keepRemoved) for (const uid of linkLabels(before).keys()) if (!want.has(uid)) labels.set(uid, '');
  setLabels(labels);
}

/**
 * Another window's sheet, linked to the lines this page holds: its own link
 * when this page has that line, else this page's link of the same value.
 */
function theirLinks(mine: Sheet, theirs: Sheet): Sheet {
  const same = (a?: Measure, b?: Measure) => !!a && !!b && a.mm === b.mm && a.date === b.date && a.note === b.note;
  const link = (t: Measure | undefined, m: Measure | undefined): Measure | undefined => {
    if (!t) return t;
    const next: Measure = { ...t };
    delete next.uid;
    if (t.uid && findAnnotation(t.uid)) next.uid = t.uid;
    else if (m?.uid && same(t, m) && findAnnotation(m.uid)) next.uid = m.uid;
    return next;
  };
  return {
    ...theirs,
    lesions: theirs.lesions.map((l, i) => {
      const next: Lesion = { site: l.site, node: l.node };
      const base = link(l.base, mine.lesions[i]?.base);
      const now = link(l.now, mine.lesions[i]?.now);
      if (base) next.base = base;
      if (now) next.now = now;
      return next;
    }),
  };
}

/** The sheet without the links whose lines are gone (values kept); the same sheet when all are held. */
function unlinkMissing(sheet: Sheet): Sheet {
  const gone = (m?: Measure) => !!m?.uid && !findAnnotation(m.uid);
  if (!sheet.lesions.some((l) => gone(l.base) || gone(l.now))) return sheet;
  const drop = (m?: Measure) => {
    if (!gone(m)) return m;
    const next = { ...m! };
    delete next.uid;
    return next;
  };
  return { ...sheet, lesions: sheet.lesions.map((l) => ({ ...l, base: drop(l.base), now: drop(l.now) })) };
}

/** Re-reads every cell linked to `uid` (null: every linked cell) with its lesion's axis. */
function reread(sheet: Sheet, uid: string | null, only?: number): Sheet {
  let out = sheet;
  sheet.lesions.forEach((l, i) => {
    if (only !== undefined && i !== only) return;
    for (const row of ['base', 'now'] as const) {
      const m = l[row];
      if (!m?.uid || (uid !== null && m.uid !== uid)) continue;
      const size = readSize(findAnnotation(m.uid), l.node);
      if ('mm' in size && size.mm !== m.mm) out = withLesion(out, i, (x) => ({ ...x, [row]: { ...m, mm: size.mm } }));
    }
  });
  return out;
}

export interface SheetChange {
  /** Lines whose values leave the sheet keep their labels (a new follow-up). */
  keepLabels?: boolean;
}

export function useRecistSheet(patientKey: string, note: (text: string) => void) {
  const key = storageKey(patientKey);
  const [sheet, setSheet] = useState<Sheet>(() => parseSheet(storage()?.getItem(key) ?? null));
  const current = useRef(sheet);
  const warned = useRef(false);
  const noteRef = useRef(note);
  noteRef.current = note;

  const save = (s: Sheet) => {
    const st = storage();
    try {
      if (!st) throw new Error('no storage');
      if (isEmptySheet(s)) st.removeItem(key);
      else st.setItem(key, JSON.stringify(s));
    } catch {
      if (!warned.current) {
        warned.current = true;
        noteRef.current(STORAGE_FULL);
      }
    }
  };

  /** Applies a change: labels follow at once, the sheet is saved and shown. */
  const apply = (next: Sheet, opts: SheetChange = {}) => {
    const before = current.current;
    if (next === before) return;
    current.current = next;
    relabel(before, next, !!opts.keepLabels);
    save(next);
    setSheet(next);
  };

  const change = (fn: (s: Sheet) => Sheet, opts?: SheetChange) => apply(fn(current.current), opts);

  useEffect(() => {
    const stop = listenToLines({
      modified: (uid) => apply(reread(current.current, uid)),
      removed: () => apply(unlinkMissing(current.current)),
    });
    // Another window of the workstation saved this patient's sheet.
    const onStorage = (e: StorageEvent) => {
      if (e.key !== key) return;
      const next = theirLinks(current.current, parseSheet(e.newValue, true));
      const before = current.current;
      current.current = next;
      relabel(before, next, false);
      setSheet(next);
    };
    window.addEventListener('storage', onStorage);
    return () => {
      stop();
      window.removeEventListener('storage', onStorage);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  return { sheet, change, current, rereadLesion: (s: Sheet, i: number) => reread(s, null, i) };
}
