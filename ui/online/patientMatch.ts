// The feedback guard: does a text mention a patient open on this computer
// (hospital number, birth date in its usual spellings, a word of the name),
// and which long numbers in it the user must confirm are none of these.

export interface OpenPatient {
  patientName: string;
  patientId: string;
  patientBirthDate: string;
}

export interface PatientMatch {
  what: 'HN' | 'วันเกิด' | 'ชื่อ';
  word?: string;
}

/** NFC, Thai digits as ASCII digits, lower case. */
export function normalizeForMatch(text: string): string {
  return text
    .normalize('NFC')
    .replace(/[\u0E50-\u0E59]/g, (d) => String(d.charCodeAt(0) - 0x0e50))
    .toLowerCase();
}

const THAI_TITLES = ['นางสาว', 'นาง', 'นาย', 'น.ส.', 'ด.ช.', 'ด.ญ.', 'เด็กชาย', 'เด็กหญิง', 'คุณ'];
const STOP_WORDS = new Set(['mr', 'mrs', 'ms', 'miss', 'dr', 'master', 'baby', 'นาย', 'นาง', 'นางสาว', 'น.ส.', 'นส', 'ด.ช.', 'ด.ญ.', 'เด็กชาย', 'เด็กหญิง', 'หญิง', 'พระ', 'คุณ']);

/** The words of a patient name worth looking for. */
export function nameWords(name: string): string[] {
  const words = normalizeForMatch(name)
    .split(/[\^=\s,/()]+/)
    .filter(Boolean);
  const subWords = words.flatMap((w) => w.split(/[._\-;:'"]+/)).filter(Boolean);
  const out: string[] = [];
  for (let w of [...words, ...subWords]) {
    const title = THAI_TITLES.find((t) => w.startsWith(t));
    if (title) w = w.slice(title.length);
    w = w.replace(/^[.\-_]+|[.\-_]+$/g, '');
    if (w.length < 3 || /^\d+$/.test(w) || STOP_WORDS.has(w) || out.includes(w)) continue;
    out.push(w);
  }
  return out;
}

/** Latin words count only whole; any other word wherever it occurs. */
export function containsNameWord(text: string, word: string): boolean {
  if (!/^[a-z][a-z.'-]*$/.test(word)) return text.includes(word);
  for (let at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
    const before = at === 0 ? '' : text[at - 1];
    const after = text[at + word.length] ?? '';
    if (!/[a-z]/.test(before) && !/[a-z]/.test(after)) return true;
  }
  return false;
}

/** The written forms of a birth date YYYYMMDD, Christian and Buddhist era. */
export function birthDateSpellings(date: string): string[] {
  const m = /^(\d{4})(\d{2})(\d{2})$/.exec(date);
  if (!m) return [];
  const [, yyyy, mm, dd] = m;
  const years = [yyyy, String(Number(yyyy) + 543)];
  const dayMonths: [string, string][] = [
    [dd, mm],
    [String(Number(dd)), String(Number(mm))],
  ];
  const forms: string[] = [];
  for (const y of years) {
    for (const [d, mo] of dayMonths) {
      for (const sep of ['/', '-', '.', ' ']) {
        forms.push(`${d}${sep}${mo}${sep}${y}`, `${y}${sep}${mo}${sep}${d}`);
      }
      forms.push(`${d}${mo}${y}`, `${y}${mo}${d}`);
    }
  }
  return [...new Set(forms)].filter((f) => /[/\-. ]/.test(f) || (/^\d+$/.test(f) && f.length === 8));
}

const isDigit = (c: string | undefined) => !!c && c >= '0' && c <= '9';

/** Whether `form` occurs in `text` with no digit right before or after it. */
function standsAlone(text: string, form: string): boolean {
  for (let at = text.indexOf(form); at >= 0; at = text.indexOf(form, at + 1)) {
    if (!isDigit(text[at - 1]) && !isDigit(text[at + form.length])) return true;
  }
  return false;
}

/** A numeric hospital number, possibly after zeros, with no digit around it. */
function holdsNumber(text: string, h: string): boolean {
  for (let at = text.indexOf(h); at >= 0; at = text.indexOf(h, at + 1)) {
    let start = at;
    while (start > 0 && text[start - 1] === '0') start--;
    if (!isDigit(text[start - 1]) && !isDigit(text[at + h.length])) return true;
  }
  return false;
}

/** The first mention of an open patient in the text, or null. */
export function patientMatch(text: string, patients: readonly OpenPatient[]): PatientMatch | null {
  const n = normalizeForMatch(text);
  const j = n.replace(/(?<=\d)[\s\-/.]+(?=\d)/g, '');
  const alnum = n.replace(/[^a-z0-9]/g, '');
  for (const p of patients) {
    const h = normalizeForMatch(p.patientId ?? '')
      .replace(/[^a-z0-9]/g, '')
      .replace(/^0+/, '');
    if (h.length >= 4) {
      const found = /^\d+$/.test(h) ? holdsNumber(j, h) || holdsNumber(n, h) : alnum.includes(h);
      if (found) return { what: 'HN' };
    }
    if (birthDateSpellings(p.patientBirthDate ?? '').some((f) => standsAlone(n, f))) return { what: 'วันเกิด' };
    const word = nameWords(p.patientName ?? '').find((w) => containsNameWord(n, w));
    if (word) return { what: 'ชื่อ', word };
  }
  return null;
}

/** The distinct runs of at least 5 digits (a space or "-" allowed between two), in order. */
export function longNumbers(text: string): string[] {
  return [...new Set(normalizeForMatch(text).match(/\d(?:[\s-]?\d){4,}/g) ?? [])];
}
