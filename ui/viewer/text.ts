// Text of DICOM elements: character sets, the Thai repair for devices that
// write TIS-620 without declaring it, and the page's date and time forms.

const charsets = new Map<string, string>();

/** The text before the first "?" of an image id: the key of every per-file store. */
export function baseId(imageId: string): string {
  const q = imageId.indexOf('?');
  return q < 0 ? imageId : imageId.slice(0, q);
}

export function setImageCharset(imageId: string, charset: string | undefined | null): void {
  if (charset == null) return;
  charsets.set(baseId(imageId), charset);
}

export function clearImageCharsets(): void {
  charsets.clear();
}

export function forgetImageCharset(imageId: string): void {
  charsets.delete(baseId(imageId));
}

function firstComponent(charset: string): string {
  const b = charset.indexOf('\\');
  return (b < 0 ? charset : charset.slice(0, b)).trim();
}

let win874: TextDecoder | null = null;
function windows874(): TextDecoder {
  win874 ??= new TextDecoder('windows-874');
  return win874;
}

/**
 * Re-decodes a text whose characters are really TIS-620 bytes read as latin1.
 * Texts with nothing in the Thai byte range, or with any character past U+00FF
 * (already real Unicode), are left alone.
 */
export function fixThai(text: string): string {
  let thaiRange = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c > 0xff) return text;
    if (c >= 0xa1 && c <= 0xfb) thaiRange = true;
  }
  if (!thaiRange) return text;
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return windows874().decode(bytes);
}

// ISO 2022 code extensions (Specific Character Set with "ISO 2022 ..." terms):
// escape sequences switch G0 (bytes below 0x80) and G1 (bytes from 0x80) between
// character sets; each run is decoded with the matching WHATWG decoder.
type Repertoire =
  | { kind: 'ascii' }
  | { kind: 'single'; label: string }
  | { kind: 'double'; label: string; prefix?: number }
  | { kind: 'none' };

const ASCII: Repertoire = { kind: 'ascii' };
const NONE: Repertoire = { kind: 'none' };
const JIS_X_0208: Repertoire = { kind: 'double', label: 'euc-jp' };
const JIS_X_0212: Repertoire = { kind: 'double', label: 'euc-jp', prefix: 0x8f };
const KS_X_1001: Repertoire = { kind: 'double', label: 'euc-kr' };
const GB_2312: Repertoire = { kind: 'double', label: 'gbk' };
const KATAKANA: Repertoire = { kind: 'single', label: 'shift_jis' };

/** G1 sets reached with ESC - F (96-character sets), by final byte. */
const G1_SINGLE: Record<string, string> = {
  A: 'iso-8859-1',
  B: 'iso-8859-2',
  C: 'iso-8859-3',
  D: 'iso-8859-4',
  F: 'iso-8859-7',
  G: 'iso-8859-6',
  H: 'iso-8859-8',
  L: 'iso-8859-5',
  M: 'iso-8859-9',
  T: 'windows-874',
};

/** The initial G0 and G1 of a defined term used as the first value of Specific Character Set. */
const INITIAL_G1: Record<string, Repertoire> = {
  'ISO 2022 IR 100': { kind: 'single', label: G1_SINGLE.A },
  'ISO 2022 IR 101': { kind: 'single', label: G1_SINGLE.B },
  'ISO 2022 IR 109': { kind: 'single', label: G1_SINGLE.C },
  'ISO 2022 IR 110': { kind: 'single', label: G1_SINGLE.D },
  'ISO 2022 IR 126': { kind: 'single', label: G1_SINGLE.F },
  'ISO 2022 IR 127': { kind: 'single', label: G1_SINGLE.G },
  'ISO 2022 IR 138': { kind: 'single', label: G1_SINGLE.H },
  'ISO 2022 IR 144': { kind: 'single', label: G1_SINGLE.L },
  'ISO 2022 IR 148': { kind: 'single', label: G1_SINGLE.M },
  'ISO 2022 IR 166': { kind: 'single', label: G1_SINGLE.T },
  'ISO 2022 IR 13': KATAKANA,
  'ISO 2022 IR 149': KS_X_1001,
  'ISO 2022 IR 58': GB_2312,
};

function terms(charset: string): string[] {
  return charset.split('\\').map((t) => t.trim());
}

/** True when the character set uses ISO 2022 code extensions. */
export function usesCodeExtensions(charset: string | undefined | null): boolean {
  return !!charset && terms(charset).some((t) => t.startsWith('ISO 2022'));
}

const decoders = new Map<string, TextDecoder>();
function decoderFor(label: string): TextDecoder {
  let d = decoders.get(label);
  if (!d) {
    d = new TextDecoder(label);
    decoders.set(label, d);
  }
  return d;
}

const ESC = 0x1b;
/** Bytes at which the first value's character sets come back (PS3.5 6.1.2.5.3). */
const RESETS = new Set([0x0a, 0x0c, 0x0d, 0x09, 0x5c, 0x5e, 0x3d]);

/**
 * Decodes bytes under an ISO 2022 Specific Character Set. Bytes from 0x80 with
 * no G1 set invoked are read as windows-874, as the page reads undeclared text.
 */
export function decodeIso2022(bytes: Uint8Array, charset: string): string {
  const first = terms(charset)[0] ?? '';
  const initialG0 = first.startsWith('ISO 2022 IR 87') ? JIS_X_0208 : ASCII;
  const initialG1 = INITIAL_G1[first] ?? NONE;
  let g0 = initialG0;
  let g1 = initialG1;
  let out = '';
  let run: number[] = [];
  let runLabel = '';
  const flush = () => {
    if (run.length) out += decoderFor(runLabel).decode(Uint8Array.from(run));
    run = [];
  };
  const emit = (label: string, ...b: number[]) => {
    if (label !== runLabel) {
      flush();
      runLabel = label;
    }
    run.push(...b);
  };
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i];
    if (b === ESC) {
      const a = bytes[i + 1];
      const c = bytes[i + 2];
      const d = bytes[i + 3];
      if (a === 0x28 && (c === 0x42 || c === 0x4a)) {
        g0 = ASCII; // ESC ( B, ESC ( J
        i += 2;
      } else if (a === 0x29 && c === 0x49) {
        g1 = KATAKANA; // ESC ) I
        i += 2;
      } else if (a === 0x24 && (c === 0x42 || c === 0x40)) {
        g0 = JIS_X_0208; // ESC $ B
        i += 2;
      } else if (a === 0x24 && c === 0x28 && d === 0x44) {
        g0 = JIS_X_0212; // ESC $ ( D
        i += 3;
      } else if (a === 0x24 && c === 0x29 && d === 0x43) {
        g1 = KS_X_1001; // ESC $ ) C
        i += 3;
      } else if (a === 0x24 && c === 0x29 && d === 0x41) {
        g1 = GB_2312; // ESC $ ) A
        i += 3;
      } else if (a === 0x2d && c !== undefined && G1_SINGLE[String.fromCharCode(c)]) {
        g1 = { kind: 'single', label: G1_SINGLE[String.fromCharCode(c)] }; // ESC - F
        i += 2;
      } else {
        emit('windows-1252', b);
      }
      continue;
    }
    if (b < 0x80) {
      if (g0.kind === 'double' && b > 0x20 && i + 1 < bytes.length && bytes[i + 1] > 0x20 && bytes[i + 1] < 0x80) {
        const pair = [b | 0x80, bytes[i + 1] | 0x80];
        if (g0.prefix) emit(g0.label, g0.prefix, ...pair);
        else emit(g0.label, ...pair);
        i++;
        continue;
      }
      emit('windows-1252', b);
      if (RESETS.has(b) && g0.kind !== 'double') {
        g0 = initialG0;
        g1 = initialG1;
      }
      continue;
    }
    if (g1.kind === 'double' && i + 1 < bytes.length && bytes[i + 1] >= 0x80) {
      emit(g1.label, b, bytes[i + 1]);
      i++;
    } else if (g1.kind === 'single') {
      emit(g1.label, b);
    } else {
      emit('windows-874', b);
    }
  }
  flush();
  return out;
}

/** Decodes element value bytes read straight from a parse under the file's Specific Character Set. */
export function decodeText(bytes: Uint8Array, charset: string | undefined | null): string {
  if (usesCodeExtensions(charset)) return decodeIso2022(bytes, charset!).replace(/\0/g, '').trim();
  const first = firstComponent(charset ?? '');
  let label: string;
  switch (first) {
    case 'ISO_IR 192':
      label = 'utf-8';
      break;
    case '':
    case 'ISO_IR 6':
    case 'ISO 2022 IR 6':
    case 'ISO_IR 166':
    case 'ISO 2022 IR 166':
      label = 'windows-874';
      break;
    default:
      label = 'windows-1252';
  }
  return new TextDecoder(label).decode(bytes).replace(/\0/g, '').trim();
}

interface PersonName {
  Alphabetic?: string;
  Ideographic?: string;
}

function isPersonName(v: unknown): v is PersonName {
  return typeof v === 'object' && v !== null && ('Alphabetic' in v || 'Ideographic' in v);
}

/**
 * A text value without its padding: writers pad to even length with spaces, and
 * some with NUL, which trim() keeps; leading spaces are not significant either.
 */
export function unpadded(text: string): string {
  return text.replace(/[\s\0]+$/, '').trim();
}

/** One metadata value as display text; lists are joined by backslashes, names lose their carets. */
export function formatValue(value: unknown, thai: boolean): string {
  if (value === undefined || value === null) return '';
  if (Array.isArray(value)) {
    return value
      .map((v) => formatValue(v, thai))
      .filter((s) => s !== '')
      .join('\\');
  }
  if (isPersonName(value)) {
    const raw = value.Alphabetic || value.Ideographic || '';
    const s = unpadded(String(raw).replace(/\^+/g, ' '));
    return thai ? fixThai(s) : s;
  }
  if (typeof value === 'object') return '';
  const s = unpadded(String(value));
  return thai && typeof value === 'string' ? fixThai(s) : s;
}

/** The formatter for one image's texts: Thai repair only for files that declared plain ASCII or nothing. */
export function textFormatter(imageId: string): (value: unknown) => string {
  const cs = charsets.get(baseId(imageId));
  let thai = false;
  if (cs !== undefined) {
    // Only text declared as plain ASCII, or not at all: a name under
    // "\\ISO 2022 IR 149" has an empty first value yet is Korean, not TIS-620.
    thai = terms(cs).every((t) => t === '' || t === 'ISO_IR 6' || t === 'ISO 2022 IR 6');
  }
  return (value: unknown) => formatValue(value, thai);
}

export function firstNumber(value: unknown, fallback: number): number {
  const v = Array.isArray(value) ? value[0] : value;
  if (v === null || v === undefined || v === '') return fallback;
  const n = Number(v);
  return Number.isFinite(n) ? n : fallback;
}

/** YYYYMMDD as DD/MM/YYYY; anything else unchanged. */
export function formatDate(text: string): string {
  const m = /^(\d{4})(\d{2})(\d{2})$/.exec(text);
  return m ? `${m[3]}/${m[2]}/${m[1]}` : text;
}

/** HHMM… as HH:MM; anything else empty. */
export function formatTime(text: string): string {
  const m = /^(\d{2})(\d{2})/.exec(text);
  return m ? `${m[1]}:${m[2]}` : '';
}

/** The name the PACS screens use for the same date form. */
export const formatDicomDate = formatDate;
