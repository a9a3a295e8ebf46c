// Segmented Palette Colour Lookup Tables: the image loader knows only whole
// tables, so the page expands each colour's segments (discrete, linear and
// indirect, as pydicom and GDCM expand them) into the table the image pixel
// module then offers. A table that cannot be expanded is named when its image
// fails to load.
import { metaData as metadataApi, Enums as MetadataEnums } from '@cornerstonejs/metadata';
import { EXPLICIT_BE } from './header';
import { baseId } from './text';

type Natural = Record<string, unknown>;

const NATURALIZED = MetadataEnums.MetadataModules.NATURALIZED;
const IMAGE_PIXEL = MetadataEnums.MetadataModules.IMAGE_PIXEL;
const COLOURS = ['Red', 'Green', 'Blue'] as const;
const DISCRETE = 0;
const LINEAR = 1;
const INDIRECT = 2;
/** Indirect segments may point at indirect segments; a table pointing into itself must still end. */
const MAX_DEPTH = 8;
/** A palette maps 16-bit values at most (a descriptor's count of 0 means 65,536): no table is longer. */
export const MAX_ENTRIES = 65_536;
/**
 * Every segment that counts adds an entry, so a real table reads about as many
 * segments as it has entries; more means indirect copies of empty segments.
 */
const MAX_SEGMENTS = 2 * MAX_ENTRIES;
/** Above the metadata cache's providers, as the loader's own hook. */
const PRIORITY = 60_000;

/** The table's words; `bigEndian`: the file's OW bytes hold each word high byte first. */
function words(data: unknown, bigEndian = false): Uint16Array | null {
  const parts = Array.isArray(data) ? data : [data];
  if (!parts.length || !parts.every((p) => p instanceof ArrayBuffer || ArrayBuffer.isView(p))) {
    return Array.isArray(data) && data.every((v) => typeof v === 'number') ? Uint16Array.from(data as number[]) : null;
  }
  const total = parts.reduce((n: number, p) => n + (p as ArrayBuffer).byteLength, 0);
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    const view = p instanceof ArrayBuffer ? new Uint8Array(p) : new Uint8Array(p.buffer, p.byteOffset, p.byteLength);
    bytes.set(view, at);
    at += view.length;
  }
  const out = new Uint16Array(total >> 1);
  const [lo, hi] = bigEndian ? [1, 0] : [0, 1];
  for (let i = 0; i < out.length; i++) out[i] = bytes[2 * i + lo] | (bytes[2 * i + hi] << 8);
  return out;
}

/** Rounds halves to the even neighbour, as numpy's around does. */
function roundHalfEven(v: number): number {
  const r = Math.round(v);
  return Math.abs(v % 1) === 0.5 && r % 2 !== 0 ? r - 1 : r;
}

/**
 * Expands segments from word `start` on into `out`: all of them, or `segments`
 * of them for an indirect segment's copy. Answers the text of what is wrong, or null.
 */
interface Expansion {
  out: number[];
  /** Segments read so far, at every level. */
  segments: number;
}

const TOO_LONG = `more than ${MAX_ENTRIES} entries`;

function expand(data: Uint16Array, start: number, segments: number, x: Expansion, depth: number): string | null {
  if (depth > MAX_DEPTH) return 'indirect segments nested too deep';
  const out = x.out;
  let at = start;
  let read = 0;
  // A lone trailing word (padding) ends the table: every segment is longer.
  while (at + 1 < data.length && read !== segments) {
    if (++x.segments > MAX_SEGMENTS) return `more than ${MAX_SEGMENTS} segments`;
    const op = data[at];
    const length = data[at + 1];
    at += 2;
    // Checked before the entries are made: indirect copies multiply at every level.
    if (op !== INDIRECT && out.length + length > MAX_ENTRIES) return TOO_LONG;
    if (op === DISCRETE) {
      if (at + length > data.length) return 'a discrete segment runs past the table';
      for (let i = 0; i < length; i++) out.push(data[at + i]);
      at += length;
    } else if (op === LINEAR) {
      if (!out.length) return 'a linear segment with no value before it';
      if (at >= data.length) return 'a linear segment without its end value';
      const y0 = out[out.length - 1];
      const y1 = data[at++];
      for (let k = 1; k <= length; k++) out.push(y0 === y1 ? y1 : roundHalfEven(y0 + ((y1 - y0) * k) / length));
    } else if (op === INDIRECT) {
      if (!out.length) return 'an indirect segment with no value before it';
      if (at + 1 >= data.length) return 'an indirect segment without its offset';
      const offset = data[at] | (data[at + 1] << 16);
      at += 2;
      if (offset >= data.length) return 'an indirect segment pointing past the table';
      const problem = expand(data, offset, length, x, depth + 1);
      if (problem) return problem;
    } else {
      return `segment type ${op}`;
    }
    read++;
  }
  return null;
}

/** A colour's whole table from its segments, or the text of what is wrong. */
export function expandSegmentedTable(data: unknown, bigEndian = false): Uint16Array | string {
  const w = words(data, bigEndian);
  if (!w) return 'no segment data';
  const x: Expansion = { out: [], segments: 0 };
  const problem = expand(w, 0, -1, x, 0);
  if (problem) return problem;
  if (!x.out.length) return 'no entries';
  return Uint16Array.from(x.out);
}

interface Expanded {
  tables?: Uint16Array[];
  problem?: string;
}

const expanded = new WeakMap<object, Expanded>();

function expandedOf(natural: Natural): Expanded | null {
  if (!COLOURS.some((c) => natural[`Segmented${c}PaletteColorLookupTableData`] !== undefined)) return null;
  let e = expanded.get(natural);
  if (!e) {
    const tables: Uint16Array[] = [];
    // The record holds OW values as the file's bytes.
    const bigEndian = String(natural.TransferSyntaxUID ?? '').trim() === EXPLICIT_BE;
    e = {};
    for (const c of COLOURS) {
      const whole = natural[`${c}PaletteColorLookupTableData`];
      const t =
        whole !== undefined
          ? (words(whole, bigEndian) ?? 'an unreadable table')
          : expandSegmentedTable(natural[`Segmented${c}PaletteColorLookupTableData`], bigEndian);
      if (typeof t === 'string') {
        e = { problem: `the segmented ${c.toLowerCase()} palette: ${t}` };
        break;
      }
      tables.push(t);
    }
    if (!e.problem) e.tables = tables;
    expanded.set(natural, e);
  }
  return e;
}

/** Why this image's segmented palette could not be expanded, if it could not. */
export function segmentedPaletteProblem(imageId: string): string | undefined {
  const natural = metadataApi.get(NATURALIZED, baseId(imageId)) as Natural | undefined;
  return natural ? (expandedOf(natural)?.problem ?? undefined) : undefined;
}

let installed = false;

/** Once per page: the image pixel module of a file with segmented tables offers them expanded. */
export function installSegmentedPalettes(): void {
  if (installed) return;
  installed = true;
  metadataApi.addTypedProvider(
    IMAGE_PIXEL,
    (next: (q: string, d: unknown, o: unknown) => unknown, query: string, data: unknown, options: unknown) => {
      const module = next(query, data, options) as Record<string, unknown> | undefined;
      if (!module || typeof query !== 'string' || module.redPaletteColorLookupTableData !== undefined) return module;
      const natural = metadataApi.get(NATURALIZED, baseId(query)) as Natural | undefined;
      const tables = natural ? expandedOf(natural)?.tables : undefined;
      if (!tables) return module;
      return {
        ...module,
        redPaletteColorLookupTableData: tables[0],
        greenPaletteColorLookupTableData: tables[1],
        bluePaletteColorLookupTableData: tables[2],
      };
    },
    { priority: PRIORITY },
  );
}
