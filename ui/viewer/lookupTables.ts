// The lookup tables a file gives for its grey values: the Modality LUT (stored
// values to the values measurements read) and the VOI LUT (those values to the
// displayed grey), read from an item of the naturalized record.
type Natural = Record<string, unknown>;

export interface LookupTable {
  /** The input value of the first entry. */
  first: number;
  /** One entry per input value from `first` on. */
  values: Uint16Array;
  /** Bits of each entry: the output runs from 0 to 2^bits − 1. */
  bits: number;
}

/** X-ray angiography and fluoroscopy keep their stored values for display: their Modality LUT describes, it does not map. */
const LUT_NOT_FOR_DISPLAY = new Set(['1.2.840.10008.5.1.4.1.1.12.1', '1.2.840.10008.5.1.4.1.1.12.2']);

const WORD = 65536;

function first(v: unknown): unknown {
  return Array.isArray(v) ? v[0] : v;
}

function numbers(v: unknown): number[] {
  return (Array.isArray(v) ? v : [v]).map(Number);
}

/** The entries of LUT Data as the record holds it: a list of numbers (US), or bytes (OW) in one or more buffers. */
function entries(data: unknown, count: number, bits: number): Uint16Array | string {
  const parts = Array.isArray(data) && data.every((d) => d instanceof ArrayBuffer || ArrayBuffer.isView(d)) ? data : [data];
  if (parts.every((d) => d instanceof ArrayBuffer || ArrayBuffer.isView(d))) {
    const total = parts.reduce((n: number, d) => n + (d as ArrayBuffer).byteLength, 0);
    const bytes = new Uint8Array(total);
    let at = 0;
    for (const d of parts) {
      const view = d instanceof ArrayBuffer ? new Uint8Array(d) : new Uint8Array(d.buffer, d.byteOffset, d.byteLength);
      bytes.set(view, at);
      at += view.length;
    }
    // Entries of 8 bits are packed a byte each; wider ones take a little-endian word.
    if (bits <= 8 && (total === count || total === count + 1)) return Uint16Array.from(bytes.subarray(0, count));
    if (total >= count * 2) {
      const out = new Uint16Array(count);
      for (let i = 0; i < count; i++) out[i] = bytes[2 * i] | (bytes[2 * i + 1] << 8);
      return out;
    }
    return `${total} bytes of LUT Data for ${count} entries`;
  }
  const list = numbers(data).filter(Number.isFinite);
  if (list.length >= count) return Uint16Array.from(list.slice(0, count));
  // Words holding two 8-bit entries each, the low byte first.
  if (bits <= 8 && list.length === Math.ceil(count / 2)) {
    const out = new Uint16Array(count);
    for (let i = 0; i < count; i++) out[i] = (list[i >> 1] >> ((i & 1) * 8)) & 0xff;
    return out;
  }
  return `${list.length} LUT Data values for ${count} entries`;
}

function isEmpty(data: unknown): boolean {
  if (data === null || data === '') return true;
  if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) return data.byteLength === 0;
  return Array.isArray(data) && data.every(isEmpty);
}

/**
 * One table from its item. `signedInput`: whether the values it maps can be
 * negative (the first mapped value is then signed even where it was read as US).
 * Answers the table, nothing when the item holds none, or the text of what is wrong.
 */
export function readLookupTable(item: unknown, signedInput: boolean): LookupTable | null | string {
  if (!item || typeof item !== 'object') return null;
  const it = item as Natural;
  if (it.LUTDescriptor === undefined || it.LUTData === undefined) return null;
  const [rawCount, rawFirst, rawBits] = numbers(it.LUTDescriptor);
  // An item left incomplete (no descriptor values, no data) holds no table: DCMTK warns and draws without it.
  if (![rawCount, rawFirst, rawBits].every(Number.isFinite) || isEmpty(it.LUTData)) {
    console.warn('a lookup table item without its descriptor or data: ignored');
    return null;
  }
  const count = rawCount === 0 ? WORD : rawCount;
  let start = rawFirst;
  if (signedInput && start >= WORD / 2) start -= WORD;
  if (!signedInput && start < 0) start += WORD;
  const bits = rawBits >= 1 && rawBits <= 16 ? rawBits : 16;
  const values = entries(it.LUTData, count, bits);
  if (typeof values === 'string') return values;
  return { first: start, values, bits };
}

/** The entry for an input value: inputs below the table take its first entry, those above its last. */
export function lookUp(lut: LookupTable, v: number): number {
  const i = Math.round(v) - lut.first;
  return lut.values[i <= 0 ? 0 : i >= lut.values.length ? lut.values.length - 1 : i];
}

/** A sequence's first item: the naturalized record holds a one-item sequence as the item itself. */
function firstItem(seq: unknown): unknown {
  return Array.isArray(seq) ? seq[0] : seq;
}

/** The Modality LUT that maps this image's stored values, if the file gives one for display. */
export function modalityLookupTable(natural: Natural): LookupTable | null | string {
  const item = firstItem(natural.ModalityLUTSequence);
  if (!item) return null;
  if (LUT_NOT_FOR_DISPLAY.has(String(first(natural.SOPClassUID) ?? '').trim())) return null;
  return readLookupTable(item, Number(first(natural.PixelRepresentation)) === 1);
}

/** The file's first VOI LUT; `signedInput` tells whether the values it maps (the Modality LUT's output) can be negative. */
export function voiLookupTable(natural: Natural, signedInput: boolean): LookupTable | null | string {
  const item = firstItem(natural.VOILUTSequence);
  return item ? readLookupTable(item, signedInput) : null;
}
