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

/** Decodes element value bytes read straight from a parse under the file's Specific Character Set. */
export function decodeText(bytes: Uint8Array, charset: string | undefined | null): string {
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
    const s = String(raw).replace(/\^+/g, ' ').trim();
    return thai ? fixThai(s) : s;
  }
  if (typeof value === 'object') return '';
  const s = String(value).trim();
  return thai && typeof value === 'string' ? fixThai(s) : s;
}

/** The formatter for one image's texts: Thai repair only for files that declared plain ASCII or nothing. */
export function textFormatter(imageId: string): (value: unknown) => string {
  const cs = charsets.get(baseId(imageId));
  let thai = false;
  if (cs !== undefined) {
    const first = firstComponent(cs);
    thai = first === '' || first === 'ISO_IR 6' || first === 'ISO 2022 IR 6';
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
