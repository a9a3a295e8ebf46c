// The naturalized record of a file built from the header read's data set: the
// record the metadata parser (dcmjs's async reader feeding cornerstone's natural
// listener) makes from the same bytes, value for value, without reading the file
// a second time. Names, value multiplicities and implicit VRs come from the same
// dictionary the parser uses; each VR is converted as the parser converts it.
// Whatever this reader does not know for certain answers null, and the caller
// hands the bytes to the parser instead.
import type dicomParser from 'dicom-parser';
import { utilities as metadataUtilities } from '@cornerstonejs/metadata';

type Natural = Record<string, unknown>;
type DataSet = dicomParser.DataSet;
type Element = dicomParser.Element;

interface DictEntry {
  vr?: string;
  vm?: string;
  name?: string;
}

interface TagInfo {
  vr?: string;
  vm?: unknown;
  name?: string;
}

const tags = metadataUtilities.Tags as unknown as {
  mapTagInfo: Map<string, TagInfo>;
  dictionaryLookup(tag: string): DictEntry | undefined;
  parseVm(vm: unknown): number | null;
};

const IMPLICIT_LE = '1.2.840.10008.1.2';
const EXPLICIT_BE = '1.2.840.10008.1.2.2';
const PIXEL_DATA = 'x7fe00010';
const SPECIFIC_CHARACTER_SET = 'x00080005';
const NUMBER_OF_FRAMES = 'x00280008';
const GROUP_LENGTH = 'x00020000';
const TRANSFER_SYNTAX = 'x00020010';
const UNDEFINED_LENGTH = 0xffffffff;
const ITEM = 0xe000;
const SEQUENCE_END = 0xe0dd;
const ITEM_END = 0xe00d;
const ITEM_DELIMITER = 'xfffee00d';
const ITEM_GROUP = 0xfffe;
/** The parser hands bulk values over in chunks of at most this size. */
const MAX_FRAGMENT = 128 * 1024 * 1024;
const SPACE = ' ';

/** Why a file goes to the parser after all. */
class NotKnown extends Error {}
const notKnown = (): never => {
  throw new NotKnown();
};

/** The parser's VR instances: a VR outside these reads as UN ('ox' as OW, 'xs' as US). */
const KNOWN_VRS = new Set([
  'AE', 'AS', 'AT', 'CS', 'DA', 'DS', 'DT', 'FL', 'FD', 'IS', 'LO', 'LT', 'OB', 'OD', 'OF', 'OW', 'PN', 'SH', 'SL',
  'SQ', 'SS', 'ST', 'TM', 'UC', 'UI', 'UL', 'UN', 'UR', 'US', 'UT', 'UV',
]);

function readerVr(type: string | undefined): string {
  if (type !== undefined && KNOWN_VRS.has(type)) return type;
  if (type === 'ox') return 'OW';
  if (type === 'xs') return 'US';
  return 'UN';
}

/** Numbers read from the value bytes: byte size and reader. */
const NUMBER_VRS: Record<string, { size: number; read(v: DataView, at: number): number | undefined; empty: number | undefined }> = {
  US: { size: 2, read: (v, at) => v.getUint16(at, true), empty: 0 },
  SS: { size: 2, read: (v, at) => v.getInt16(at, true), empty: 0 },
  UL: { size: 4, read: (v, at) => v.getUint32(at, true), empty: 0 },
  SL: { size: 4, read: (v, at) => v.getInt32(at, true), empty: 0 },
  FL: { size: 4, read: (v, at) => Number(v.getFloat32(at, true)), empty: 0 },
  FD: { size: 8, read: (v, at) => Number(v.getFloat64(at, true)), empty: 0 },
  AT: { size: 4, read: (v, at) => ((v.getUint16(at, true) << 16) | v.getUint16(at + 2, true)) >>> 0, empty: undefined },
};

const BULK_VRS = new Set(['OB', 'OW', 'OD', 'OF', 'UN']);

/** Longest value of each string VR, as the parser's pad-byte rule reads it (none: no rule). */
const STRING_MAX: Record<string, number | undefined> = {
  AE: 16, AS: 4, CS: 16, DA: 8, DS: 16, DT: 26, IS: 12, TM: 16, UI: 64, UR: undefined,
  LO: 64, LT: 10240, PN: undefined, SH: 16, ST: 1024, UC: undefined, UT: undefined,
};

/** The parser's names for Specific Character Set terms, to TextDecoder labels. */
const ENCODINGS: Record<string, string> = {
  '': 'iso-8859-1', 'iso-ir-6': 'iso-8859-1', 'iso-ir-13': 'shift-jis', 'iso-ir-100': 'latin1', 'iso-ir-101': 'iso-8859-2',
  'iso-ir-109': 'iso-8859-3', 'iso-ir-110': 'iso-8859-4', 'iso-ir-126': 'iso-ir-126', 'iso-ir-127': 'iso-ir-127',
  'iso-ir-138': 'iso-ir-138', 'iso-ir-144': 'iso-ir-144', 'iso-ir-148': 'iso-ir-148', 'iso-ir-166': 'tis-620',
  'iso-2022-ir-6': 'iso-8859-1', 'iso-2022-ir-13': 'shift-jis', 'iso-2022-ir-87': 'iso-2022-jp', 'iso-2022-ir-100': 'latin1',
  'iso-2022-ir-101': 'iso-8859-2', 'iso-2022-ir-109': 'iso-8859-3', 'iso-2022-ir-110': 'iso-8859-4',
  'iso-2022-ir-126': 'iso-ir-126', 'iso-2022-ir-127': 'iso-ir-127', 'iso-2022-ir-138': 'iso-ir-138',
  'iso-2022-ir-144': 'iso-ir-144', 'iso-2022-ir-148': 'iso-ir-148', 'iso-2022-ir-149': 'euc-kr',
  'iso-2022-ir-159': 'iso-2022-jp', 'iso-2022-ir-166': 'tis-620', 'iso-2022-ir-58': 'iso-ir-58', 'iso-ir-192': 'utf-8',
  gb18030: 'gb18030', 'iso-2022-gbk': 'gbk', 'iso-2022-58': 'gb2312', gbk: 'gbk',
};
/** What the parser stores as Specific Character Set once it decodes the texts. */
const DECODED_CHARSET = 'ISO_IR 192';

const decoders = new Map<string, TextDecoder>();
function decoderFor(label: string): TextDecoder {
  let d = decoders.get(label);
  if (!d) {
    try {
      d = new TextDecoder(label);
    } catch {
      return notKnown();
    }
    decoders.set(label, d);
  }
  return d;
}

interface TagFacts {
  /** "GGGGEEEE", the parser's own spelling of the tag. */
  tag: string;
  name: string;
  singleVm: boolean | null;
  entry: DictEntry | undefined;
  group: number;
  element: number;
}

const facts = new Map<string, TagFacts>();

/** The name and multiplicity the natural listener gives a tag, from the same lookups it makes. */
function factsOf(key: string): TagFacts {
  let f = facts.get(key);
  if (f) return f;
  const tag = key.slice(1).toUpperCase();
  const entry = tags.dictionaryLookup(`(${tag.slice(0, 4)},${tag.slice(4)})`);
  const tagData = tags.mapTagInfo.get(tag);
  const dictEntry = tagData ? undefined : tags.dictionaryLookup(tag);
  const name = entry?.name || tagData?.name || dictEntry?.name || tag;
  let singleVm: boolean | null = null;
  if (tagData && tagData.vm !== undefined && tagData.vm !== null) singleVm = tagData.vm === 1;
  else {
    const vm = entry?.vm ?? dictEntry?.vm;
    if (vm !== undefined && vm !== null) {
      const parsed = tags.parseVm(vm);
      if (parsed !== null) singleVm = parsed === 1;
    }
  }
  const n = parseInt(tag, 16);
  f = { tag, name, singleVm, entry, group: n >>> 16, element: n & 0xffff };
  facts.set(key, f);
  return f;
}

/** Element-wise state of one read: the bytes, the syntax and the text decoder in force. */
interface Reading {
  bytes: Uint8Array;
  view: DataView;
  implicit: boolean;
  decoder: TextDecoder;
  decoderLabel: string;
  /** The first value of the top level's Number of Frames, as the parser tracks it. */
  numberOfFrames: unknown;
  /** Where the meta group ends: every element of group 2 must lie before. */
  metaEnd: number;
}

/** Short values are most of a header: char by char is quicker than spreading a view. */
const SHORT_TEXT = 32;

function latin1(bytes: Uint8Array, start: number, end: number): string {
  let s = '';
  if (end - start <= SHORT_TEXT) {
    for (let i = start; i < end; i++) s += String.fromCharCode(bytes[i]);
    return s;
  }
  for (let i = start; i < end; i += 8192) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, Math.min(end, i + 8192)) as unknown as number[]);
  }
  return s;
}

function decoded(r: Reading, start: number, end: number): string {
  // Bytes below 0x80 read the same in every decoder the parser picks, but for ISO 2022 JP's escapes.
  if (r.decoderLabel !== 'iso-2022-jp') {
    let ascii = true;
    for (let i = start; i < end; i++) {
      if (r.bytes[i] >= 0x80) {
        ascii = false;
        break;
      }
    }
    if (ascii) return latin1(r.bytes, start, end);
  }
  return r.decoder.decode(r.bytes.subarray(start, end));
}

/** A buffer of its own holding bytes start..end (the parser's copy); ArrayBuffer's slice is the quick one. */
function copyOf(bytes: Uint8Array, start: number, end: number): ArrayBuffer {
  return (bytes.buffer as ArrayBuffer).slice(bytes.byteOffset + start, bytes.byteOffset + end);
}

function rtrim(s: string): string {
  return s.replace(/\s*$/g, '');
}

/** The parser's rule for a pad byte at the end of the last of several values. */
function dropPadByte(values: string[], max: number | undefined, pad: string | null): string[] {
  if (!max || !pad || values.length <= 1) return values;
  const last = values[values.length - 1];
  if (last.length % 2 !== 0 && last.endsWith(pad)) values[values.length - 1] = last.substring(0, last.length - 1);
  return values;
}

/** Whether every character is one the parser's decimal cleaning keeps (digits . \\ - + e E). */
function decimalChars(s: string): boolean {
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (!((c >= 0x30 && c <= 0x39) || c === 0x2e || c === 0x5c || c === 0x2d || c === 0x2b || c === 0x65 || c === 0x45)) return false;
  }
  return true;
}

function decimal(s: string): number | null {
  const trimmed = String(s).trim();
  const cleaned = decimalChars(trimmed) ? trimmed : trimmed.replace(/[^0-9.\\\-+e]/gi, '');
  if (cleaned === '') return null;
  const n = Number(cleaned);
  return Number.isFinite(n) ? n : null;
}

function integer(s: string): number | null {
  const trimmed = String(s).trim();
  if (trimmed === '' || !/^[+-]?\d+$/.test(trimmed)) return null;
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : null;
}

function personNames(text: string): Record<string, string>[] {
  return text
    .split('\\')
    .filter(Boolean)
    .map((v) => {
      const c = v.split('=');
      return { ...(c[0] ? { Alphabetic: c[0] } : {}), ...(c[1] ? { Ideographic: c[1] } : {}), ...(c[2] ? { Phonetic: c[2] } : {}) };
    });
}

/** The parser's split of a string into values: only a text holding a backslash splits. */
function split(s: string, max: number | undefined): string[] {
  return s.indexOf('\\') === -1 ? [s] : dropPadByte(s.split('\\'), max, SPACE);
}

/** Digits and dots only: what the parser's cleaning of a UID leaves as it is. */
function uidChars(s: string): boolean {
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (!((c >= 0x30 && c <= 0x39) || c === 0x2e)) return false;
  }
  return true;
}

function cleanUid(s: string): string {
  return uidChars(s) ? s : s.replace(/[^0-9.]/g, '');
}

/** The values a string element hands the listener. */
function stringValues(r: Reading, vr: string, start: number, length: number): unknown[] {
  const end = start + length;
  const max = STRING_MAX[vr];
  switch (vr) {
    case 'AE':
      return split(latin1(r.bytes, start, end).trim(), max);
    case 'AS':
      return split(length ? latin1(r.bytes, start, end) : '', max);
    case 'CS':
      return split(latin1(r.bytes, start, end), max).map((s) => s.trim());
    case 'DA':
    case 'DT':
    case 'UR':
      return split(latin1(r.bytes, start, end), max);
    case 'DS':
      return split(latin1(r.bytes, start, end), max).map(decimal);
    case 'IS':
      return split(latin1(r.bytes, start, end), max).map(integer);
    case 'TM':
      return split(rtrim(latin1(r.bytes, start, end)), max);
    case 'UI': {
      const text = !length ? '' : r.bytes[end - 1] === 0 ? latin1(r.bytes, start, end - 1) : latin1(r.bytes, start, end);
      return text.indexOf('\\') === -1 ? [cleanUid(text)] : text.split('\\').map(cleanUid);
    }
    case 'LO':
    case 'SH':
      return split(decoded(r, start, end).trim(), max);
    case 'ST':
    case 'UC':
    case 'UT':
      return split(rtrim(decoded(r, start, end)), max);
    case 'LT':
      return [rtrim(decoded(r, start, end))];
    case 'PN': {
      let text = length ? decoded(r, start, end) : '';
      if (!(text.length && text[text.length - 1] !== SPACE)) text = text.slice(0, -1);
      return personNames(text);
    }
    default:
      return notKnown();
  }
}

/** The values one non-sequence element hands the listener, as the parser reads them. */
function elementValues(r: Reading, vr: string, start: number, length: number): unknown[] {
  const number = NUMBER_VRS[vr];
  if (number) {
    if (length > number.size) {
      if (length % number.size !== 0) return notKnown();
      const out: unknown[] = [];
      for (let at = start; at < start + length; at += number.size) out.push(number.read(r.view, at));
      return out;
    }
    if (length === 0) return [number.empty];
    if (length !== number.size) return notKnown();
    return [number.read(r.view, start)];
  }
  if (BULK_VRS.has(vr)) return [copyOf(r.bytes, start, start + length)];
  if (vr in STRING_MAX) return stringValues(r, vr, start, length);
  return notKnown();
}

function isBuffer(v: unknown): boolean {
  return v instanceof ArrayBuffer || ArrayBuffer.isView(v);
}

function isBulkValue(val: unknown[]): boolean {
  if (val.length === 0) return false;
  const first = val[0];
  if (isBuffer(first)) return true;
  if (Array.isArray(first)) return val.every((item) => Array.isArray(item) && item.every(isBuffer));
  return false;
}

/** An object that also reads as a one-element array, as the natural listener leaves a single item. */
function makeArrayLike<T extends object>(obj: T): T {
  if (Array.isArray(obj)) return obj;
  Object.defineProperty(obj, 'length', { value: 1, configurable: true });
  Object.defineProperty(obj, 0, { value: obj, writable: true, configurable: true, enumerable: false });
  Object.defineProperty(obj, Symbol.iterator, {
    value: function* (this: T) {
      yield this;
    },
    configurable: true,
  });
  return obj;
}

function isPlainObject(v: unknown): v is object {
  return typeof v === 'object' && v !== null && !isBuffer(v);
}

/** The listener's placing of an element's values under its name. */
function place(dest: Natural, f: TagFacts, values: unknown[]): void {
  let val = values;
  if (val.length === 1 && (val[0] === null || val[0] === undefined)) val = [];
  if (isBulkValue(val)) dest[f.name] = val;
  else if (f.singleVm === true && val.length === 1) dest[f.name] = isPlainObject(val[0]) ? makeArrayLike(val[0]) : val[0];
  else if (f.singleVm === null && val.length === 1 && isPlainObject(val[0])) dest[f.name] = makeArrayLike(val[0]);
  else dest[f.name] = val;
}

/** The VR the parser reads an element with. */
function vrOf(r: Reading, el: Element, f: TagFacts): string {
  if (r.implicit) {
    if (f.entry) return readerVr(f.entry.vr);
    if (el.hadUndefinedLength) return 'SQ';
    if (f.tag === '7FE00010') return 'OW';
    if (f.group % 2 === 1 && f.element < 0x100 && f.element > 0) return 'LO';
    return 'UN';
  }
  const vr = el.vr ?? notKnown();
  // A VR the parser does not know reads with another length field than the file's.
  if (!KNOWN_VRS.has(vr)) return notKnown();
  if (vr === 'UN' && f.entry?.vr) return readerVr(f.entry.vr);
  return vr;
}

function headerLength(r: Reading, vr: string | undefined): number {
  if (r.implicit) return 8;
  return vr === 'OB' || vr === 'OW' || vr === 'OF' || vr === 'OD' || vr === 'SQ' || vr === 'UT' || vr === 'UN' || vr === 'UC' || vr === 'UR' || vr === 'UV'
    ? 12
    : 8;
}

/**
 * Reads a data set's elements, which must follow one another from `from`, into
 * `dest`; answers where the last one ends, at most `end`. At the top level the
 * meta group's elements are only checked to lie before its end, all of them,
 * those after Pixel Data too.
 */
function readElements(r: Reading, ds: DataSet, dest: Natural, from: number, end: number, topLevel: boolean): number {
  let pos = from;
  let read = false;
  for (const key in ds.elements) {
    const el = ds.elements[key];
    if (topLevel && key.startsWith('x0002')) {
      if (el.dataOffset + el.length > r.metaEnd) return notKnown();
      continue;
    }
    if (read) continue;
    // dicom-parser keeps an undefined-length item's delimiter among its elements.
    if (key === PIXEL_DATA || (key === ITEM_DELIMITER && !topLevel && el.dataOffset - 8 === pos)) {
      if (!topLevel) break;
      read = true;
      continue;
    }
    const f = factsOf(key);
    // The parser skips these or reads them in ways of its own.
    if (f.group === 0 || f.group === 2 || f.group === ITEM_GROUP || key === 'xfffcfffc') return notKnown();
    if (el.dataOffset - headerLength(r, el.vr) !== pos) return notKnown();
    const vr = vrOf(r, el, f);
    if (vr === 'SQ') {
      pos = readSequence(r, el, f, dest);
    } else {
      if (el.hadUndefinedLength || el.items) return notKnown();
      pos = el.dataOffset + el.length;
      if (pos > end) return notKnown();
      if (key === SPECIFIC_CHARACTER_SET && !topLevel) return notKnown();
      let values = elementValues(r, vr, el.dataOffset, el.length);
      if (key === SPECIFIC_CHARACTER_SET) {
        const coding = String(values[0]).replace(/[_ ]/g, '-').toLowerCase();
        const label = Object.prototype.hasOwnProperty.call(ENCODINGS, coding) ? ENCODINGS[coding] : notKnown();
        r.decoder = decoderFor(label);
        r.decoderLabel = label;
        values = [DECODED_CHARSET];
      }
      if (topLevel && key === NUMBER_OF_FRAMES) r.numberOfFrames = values[0];
      place(dest, f, values);
    }
    if (pos > end) return notKnown();
  }
  return pos;
}

function u16(r: Reading, at: number): number {
  return r.view.getUint16(at, true);
}

/** Reads a sequence's items; answers where the element ends. */
function readSequence(r: Reading, el: Element, f: TagFacts, dest: Natural): number {
  if (el.vr !== undefined && el.vr !== 'SQ') return notKnown();
  const items: Natural[] = [];
  const undefinedLength = el.hadUndefinedLength === true;
  const limit = r.bytes.length;
  const end = undefinedLength ? limit : el.dataOffset + el.length;
  if (end > limit) return notKnown();
  let pos = el.dataOffset;
  let k = 0;
  const parsed = el.items ?? [];
  let closed = !undefinedLength;
  while (pos < end) {
    if (pos + 8 > limit || u16(r, pos) !== ITEM_GROUP) return notKnown();
    const what = u16(r, pos + 2);
    const length = r.view.getUint32(pos + 4, true);
    if (what === SEQUENCE_END) {
      if (!undefinedLength) return notKnown();
      pos += 8;
      closed = true;
      break;
    }
    const item = parsed[k++];
    if (what !== ITEM || !item || item.dataOffset !== pos + 8 || !item.dataSet) return notKnown();
    const natural: Natural = {};
    if (length === UNDEFINED_LENGTH) {
      const last = readElements(r, item.dataSet, natural, pos + 8, end, false);
      if (last + 8 > limit || u16(r, last) !== ITEM_GROUP || u16(r, last + 2) !== ITEM_END) return notKnown();
      pos = last + 8;
    } else {
      const itemEnd = pos + 8 + length;
      if (itemEnd > end || readElements(r, item.dataSet, natural, pos + 8, itemEnd, false) !== itemEnd) return notKnown();
      pos = itemEnd;
    }
    items.push(natural);
  }
  if (!closed || k !== parsed.length || (!undefinedLength && pos !== end)) return notKnown();
  place(dest, f, items);
  return pos;
}

/** Encapsulated Pixel Data as the parser splits it into frames of fragment copies; answers where it ends. */
function readEncapsulated(r: Reading, start: number, dest: Natural, f: TagFacts): number {
  const limit = r.bytes.length;
  const tagAt = (at: number) => (at + 8 <= limit ? [u16(r, at), u16(r, at + 2), r.view.getUint32(at + 4, true)] : notKnown());
  let pos = start;
  const [g, e, botLength] = tagAt(pos);
  if (g !== ITEM_GROUP || e !== ITEM || botLength % 4 !== 0 || pos + 8 + botLength > limit) return notKnown();
  let offsets: number[] | undefined;
  if (botLength > 0) {
    offsets = [];
    for (let i = 0; i < botLength; i += 4) offsets.push(r.view.getUint32(pos + 8 + i, true));
  }
  pos += 8 + botLength;
  const n = r.numberOfFrames;
  const singleFrame = !n || parseInt(String(n)) <= 1;
  if (singleFrame && !offsets) offsets = [0];
  if (offsets) offsets.push(Number.MAX_SAFE_INTEGER / 2);
  const startOffset = pos;
  const frames: ArrayBuffer[][] = [];
  let frame: ArrayBuffer[] | null = null;
  let frameNumber = 0;
  for (;;) {
    const [tg, te, length] = tagAt(pos);
    if (tg !== ITEM_GROUP) return notKnown();
    if (te === SEQUENCE_END) {
      pos += 8;
      break;
    }
    if (te !== ITEM || length === UNDEFINED_LENGTH || length > MAX_FRAGMENT || pos + 8 + length > limit) return notKnown();
    if (!frame) {
      frame = [];
      frames.push(frame);
    }
    if (length > 0) frame.push(copyOf(r.bytes, pos + 8, pos + 8 + length));
    pos += 8 + length;
    if (!offsets || pos >= offsets[frameNumber + 1] + startOffset) {
      frame = null;
      frameNumber++;
    }
  }
  place(dest, f, frames);
  return pos;
}

/** The transfer syntax as the parser reads it from the meta group. */
function metaSyntax(bytes: Uint8Array, el: Element | undefined): string {
  if (!el || el.length === 0) return notKnown();
  const end = el.dataOffset + el.length;
  const text = bytes[end - 1] === 0 ? latin1(bytes, el.dataOffset, end - 1) : latin1(bytes, el.dataOffset, end);
  return cleanUid(text);
}

/** Where the meta group ends, as its group length tells the parser (the top level's read checks its elements lie before). */
function metaEnd(ds: DataSet, view: DataView): number {
  const gl = ds.elements[GROUP_LENGTH];
  if (!gl || gl.dataOffset !== 132 + 8 || gl.length !== 4 || (gl.vr !== undefined && gl.vr !== 'UL')) return notKnown();
  return gl.dataOffset + 4 + view.getUint32(gl.dataOffset, true);
}

/**
 * The naturalized record of `bytes` (the file, or its head up to Pixel Data) from
 * `ds`, the header read's data set of the same bytes. Null when the parser is
 * needed: another syntax than little endian, a VR, character set or layout this
 * reader does not read as the parser does, or elements after Pixel Data.
 */
export function naturalFromDataSet(ds: DataSet, bytes: Uint8Array): Natural | null {
  try {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (bytes.length < 132 + 12 || ds.byteArray.length < bytes.length) return null;
    const syntax = metaSyntax(bytes, ds.elements[TRANSFER_SYNTAX]);
    if (syntax === EXPLICIT_BE) return null;
    const r: Reading = {
      bytes,
      view,
      implicit: syntax === IMPLICIT_LE,
      decoder: decoderFor('latin1'),
      decoderLabel: 'latin1',
      numberOfFrames: undefined,
      metaEnd: metaEnd(ds, view),
    };
    const natural: Natural = {};
    const px = ds.elements[PIXEL_DATA];
    const pixelStart = px ? px.dataOffset - headerLength(r, px.vr) : bytes.length;
    const headOnly = !px || pixelStart >= bytes.length;
    const headEnd = headOnly ? bytes.length : pixelStart;
    if (readElements(r, ds, natural, r.metaEnd, headEnd, true) !== headEnd) return null;
    if (!headOnly) {
      // Only encapsulated Pixel Data closing the file: native pixel data is the caller's to place.
      if (!px || !px.hadUndefinedLength || r.implicit || px.vr !== 'OB') return null;
      if (readEncapsulated(r, px.dataOffset, natural, factsOf(PIXEL_DATA)) !== bytes.length) return null;
    }
    natural.TransferSyntaxUID = syntax;
    return natural;
  } catch {
    // NotKnown, or bytes that end early: the parser reads them and says what it makes of them.
    return null;
  }
}
