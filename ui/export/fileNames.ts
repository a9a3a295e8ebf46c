// Export file names are made from DICOM attributes, which are outside text:
// every part is reduced to characters a file name can hold, and a joined path
// must stay inside the folder the user chose.

const MAX_PART = 64;
const MAX_NAME = 180;

/**
 * One part of a file name: no path separators, no "..", no control or
 * reserved characters, no leading dot, bounded length; `fallback` when
 * nothing is left.
 */
export function safeNamePart(text: string, fallback: string): string {
  let s = String(text ?? '')
    .replace(/[\u0000-\u001f\u007f]/g, '')
    .replace(/[/\\:*?"<>|]/g, '_')
    .replace(/\.{2,}/g, '_')
    .trim()
    .replace(/^[.\s]+/, '')
    .replace(/[.\s]+$/, '');
  if (s.length > MAX_PART) s = s.slice(0, MAX_PART);
  return /^[_\s-]*$/.test(s) ? fallback : s;
}

/** A whole file name (extension kept), checked the same way and bounded. */
export function safeFileName(name: string, fallback = 'image'): string {
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot + 1).replace(/[^A-Za-z0-9]/g, '').slice(0, 8) : '';
  const stem = dot > 0 ? name.slice(0, dot) : name;
  let s = String(stem)
    .replace(/[\u0000-\u001f\u007f]/g, '')
    .replace(/[/\\:*?"<>|]/g, '_')
    .replace(/\.{2,}/g, '_')
    .trim()
    .replace(/^[.\s]+/, '');
  if (s.length > MAX_NAME) s = s.slice(0, MAX_NAME);
  s = s || fallback;
  return ext ? `${s}.${ext}` : s;
}

/** The series number of names: the series' number when it is a safe integer, else 1. */
export function seriesNumberOf(n: unknown): number {
  const v = Number(n);
  return Number.isFinite(v) && Math.abs(v) < Number.MAX_SAFE_INTEGER && String(n ?? '').trim() !== '' ? Math.trunc(v) : 1;
}

/** "{modality}-series{n}", "image" standing for an empty modality. */
export function exportBaseName(modality: string, seriesNumber: unknown): string {
  return `${safeNamePart(modality, 'image')}-series${seriesNumberOf(seriesNumber)}`;
}

/** The last 8 letters and digits of a series key, a trailing "#dsa" removed first. */
export function seriesTag(seriesKey: string): string {
  return seriesKey.replace(/#dsa$/, '').replace(/[^A-Za-z0-9]/g, '').slice(-8);
}

/** "{modality}-{date}-series{n}-{tag}-image{k}.dcm". */
export function dicomFileName(modality: string, studyDate: string, seriesNumber: unknown, seriesKey: string, k: number): string {
  const date = /^\d{8}$/.test(studyDate) ? studyDate : 'nodate';
  const tag = seriesTag(seriesKey);
  return `${safeNamePart(modality, 'image')}-${date}-series${seriesNumberOf(seriesNumber)}-${tag}-image${k}.dcm`;
}

/**
 * The path of `name` inside `folder`; throws when the name would leave it
 * (a separator or a dot segment), so nothing is written elsewhere.
 */
export function pathInside(folder: string, name: string): string {
  if (!name || /[/\\\u0000]/.test(name) || name === '.' || name === '..' || name.startsWith('.')) {
    throw new Error(`file name not allowed: ${JSON.stringify(name)}`);
  }
  const base = folder.replace(/[/\\]+$/, '');
  return `${base || '/'}${base ? '/' : ''}${name}`;
}
