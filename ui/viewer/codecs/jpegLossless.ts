// JPEG Lossless (ITU-T T.81 process 14, SOF3): Huffman-coded differences of
// a predictor, decoded by table. FAST_BITS of lookahead give, for every
// Huffman code that short, its length and SSSS, and the whole difference when
// its magnitude bits fit as well (entry bit 0 set): most samples of a CT slice
// take one look-up. Differences first, then predictions, each a tight pass.
import { SOF_LOSSLESS, frameMarkerOf, markerName } from './jpegMarkers';
import { refuse } from './frame';

const FAST_BITS = 11;
const FAST_MASK = (1 << FAST_BITS) - 1;

interface HuffmanTable {
  fast: Int32Array;
  maxCode: Int32Array;
  valueOffset: Int32Array;
  values: Int32Array;
}

/** A DHT table (16 counts L, then the values) as look-up tables; null for counts no prefix code has. */
export function huffmanTable(counts: ArrayLike<number>, symbols: ArrayLike<number>): HuffmanTable | null {
  const fast = new Int32Array(1 << FAST_BITS);
  const maxCode = new Int32Array(18).fill(-1);
  const valueOffset = new Int32Array(18);
  const values = new Int32Array(256);
  let count = 0;
  let code = 0;
  for (let len = 1; len <= 16; len++) {
    const n = counts[len - 1] | 0;
    valueOffset[len] = count - code;
    for (let j = 0; j < n; j++, code++) {
      if (count === 256 || count >= symbols.length) return null;
      const s = symbols[count];
      values[count++] = s;
      if (len > FAST_BITS) continue;
      const free = FAST_BITS - len;
      for (let k = 0; k < 1 << free; k++) {
        let entry;
        // (SSSS above 16, in tables written whole for DCT coding as well, is
        // no lossless difference: the general path below refuses it.)
        if (s === 0 || s === 16) {
          entry = ((s === 0 ? 0 : 32768) << 8) | (len << 1) | 1;
        } else if (s <= free) {
          const bits = k >> (free - s);
          const diff = bits < 1 << (s - 1) ? bits - (1 << s) + 1 : bits;
          entry = (diff << 8) | ((len + s) << 1) | 1;
        } else {
          entry = (s << 8) | (len << 1);
        }
        fast[(code << free) | k] = entry;
      }
    }
    if (n) maxCode[len] = code - 1;
    if (code > 1 << len) return null;
    code <<= 1;
  }
  return { fast, maxCode, valueOffset, values };
}

/** Why a scan's differences could not be read; a position ≥ 0 is where its data ends. */
const BAD_CODE = -1;
const TRUNCATED = -2;
const BAD_RESTART = -3;

/**
 * The differences of `count` samples from `pos` on, interleaved over the
 * scan's components (sample i takes table i mod tables.length), `interval`
 * samples between restart markers (0: none). Answers where the scan's data
 * ends, or BAD_CODE, TRUNCATED (the data ends before its last sample) or
 * BAD_RESTART (anything but a restart marker after an interval).
 */
function decodeDifferences(
  data: Uint8Array,
  pos: number,
  tables: HuffmanTable[],
  diffs: Int32Array,
  count: number,
  interval: number,
): number {
  const end = data.length;
  const ns = tables.length;
  let { fast, maxCode, valueOffset, values } = tables[0];
  let component = 0;
  const step = interval > 0 ? interval : count;
  let i = 0;
  for (;;) {
    const stop = Math.min(i + step, count);
    let acc = 0;
    let bits = 0;
    // Zero bytes fed in once a marker (or the data's end) is reached.
    let pad = 0;
    for (; i < stop; i++) {
      if (ns > 1) {
        ({ fast, maxCode, valueOffset, values } = tables[component]);
        component = component + 1 === ns ? 0 : component + 1;
      }
      if (bits < 16) {
        do {
          let b = 0;
          if (pos >= end) pad++;
          else if ((b = data[pos]) !== 255) pos++;
          else if (data[pos + 1] === 0) pos += 2;
          else {
            b = 0;
            pad++;
          }
          acc = (acc << 8) | b;
          bits += 8;
        } while (bits <= 24);
        // Bits fed in past the data were taken for codes: the stream ended before its samples.
        if (pad * 8 > bits) return TRUNCATED;
      }
      const entry = fast[(acc >>> (bits - FAST_BITS)) & FAST_MASK];
      if (entry & 1) {
        bits -= (entry >>> 1) & 31;
        diffs[i] = entry >> 8;
        continue;
      }
      let s;
      if (entry !== 0) {
        bits -= (entry >>> 1) & 31;
        s = entry >> 8;
        if (s > 16) return BAD_CODE;
      } else {
        let len = FAST_BITS + 1;
        let code = (acc >>> (bits - len)) & ((1 << len) - 1);
        while (code > maxCode[len]) {
          len++;
          if (len > 16) return pad ? TRUNCATED : BAD_CODE;
          code = (acc >>> (bits - len)) & ((1 << len) - 1);
        }
        bits -= len;
        s = values[code + valueOffset[len]];
        if (s > 16) return BAD_CODE;
        if (s === 0 || s === 16) {
          diffs[i] = s === 0 ? 0 : 32768;
          continue;
        }
      }
      if (bits < s) {
        do {
          let b = 0;
          if (pos >= end) pad++;
          else if ((b = data[pos]) !== 255) pos++;
          else if (data[pos + 1] === 0) pos += 2;
          else {
            b = 0;
            pad++;
          }
          acc = (acc << 8) | b;
          bits += 8;
        } while (bits <= 24);
      }
      const v = (acc >>> (bits - s)) & ((1 << s) - 1);
      bits -= s;
      diffs[i] = v < 1 << (s - 1) ? v - (1 << s) + 1 : v;
    }
    if (pad * 8 > bits) return TRUNCATED;
    if (i >= count) return pos;
    // What is left of the interval's last byte is padding, and then its marker.
    if (bits - pad * 8 >= 8 || data[pos] !== 255 || (data[pos + 1] & 248) !== 208) return BAD_RESTART;
    pos += 2;
    component = 0;
  }
}

/**
 * Samples of one component from their differences (T.81 H.1.2.1), `stride`
 * apart in `out` and in `diffs`. The first row of the scan, and of each
 * restart interval, is predicted from the left, its first sample by
 * `initial`; each other row's first sample from above, and the rest by the
 * scan's predictor (7 an integer mean, as libjpeg takes it).
 */
function undifference(
  out: Uint8Array | Uint16Array,
  diffs: Int32Array,
  first: number,
  stride: number,
  w: number,
  h: number,
  selection: number,
  restartRows: number,
  initial: number,
  mask: number,
): void {
  const line = w * stride;
  for (let y = 0; y < h; y++) {
    const row = y * line + first;
    const rowEnd = row + line;
    let i = row + stride;
    let a;
    if (y % restartRows === 0) {
      a = (initial + diffs[row]) & mask;
      out[row] = a;
      for (; i < rowEnd; i += stride) out[i] = a = (a + diffs[i]) & mask;
      continue;
    }
    a = (out[row - line] + diffs[row]) & mask;
    out[row] = a;
    const up = line;
    const ul = line + stride;
    switch (selection) {
      case 2:
        for (; i < rowEnd; i += stride) out[i] = (out[i - up] + diffs[i]) & mask;
        break;
      case 3:
        for (; i < rowEnd; i += stride) out[i] = (out[i - ul] + diffs[i]) & mask;
        break;
      case 4:
        for (; i < rowEnd; i += stride) out[i] = a = (a + out[i - up] - out[i - ul] + diffs[i]) & mask;
        break;
      case 5:
        for (; i < rowEnd; i += stride) out[i] = a = (a + ((out[i - up] - out[i - ul]) >> 1) + diffs[i]) & mask;
        break;
      case 6:
        for (; i < rowEnd; i += stride) out[i] = a = (out[i - up] + ((a - out[i - ul]) >> 1) + diffs[i]) & mask;
        break;
      case 7:
        for (; i < rowEnd; i += stride) out[i] = a = ((a + out[i - up]) >> 1) + diffs[i] & mask;
        break;
      default:
        for (; i < rowEnd; i += stride) out[i] = a = (a + diffs[i]) & mask;
    }
  }
}

export interface LosslessImage {
  rows: number;
  columns: number;
  components: number;
  precision: number;
  /** Samples pixel by pixel (components interleaved). */
  samples: Uint8Array | Uint16Array;
}

let scratch = new Int32Array(0);

const u16 = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1];

interface Frame {
  precision: number;
  rows: number;
  columns: number;
  ids: number[];
}

/**
 * Decodes a JPEG Lossless codestream into samples of `bytesPerSample` bytes.
 * Refuses, with the reason, a stream of another frame marker, one far shorter
 * than its samples (a Huffman code is at least one bit a sample), subsampled
 * components, and scans it cannot read whole.
 */
export function decodeJpegLossless(data: Uint8Array, bytesPerSample: 1 | 2): LosslessImage {
  if (data.length < 4 || data[0] !== 0xff || data[1] !== 0xd8) refuse('JPEG Lossless: no start of image');
  const marker = frameMarkerOf(data);
  if (marker !== SOF_LOSSLESS) refuse(`JPEG Lossless decoder: the stream's frame marker is ${marker === null ? 'missing' : markerName(marker)}`);
  const tables: (HuffmanTable | null)[] = [];
  let interval = 0;
  let frame: Frame | null = null;
  let out: Uint8Array | Uint16Array | null = null;
  let pos = 2;
  let scans = 0;
  const mask = bytesPerSample === 1 ? 0xff : 0xffff;
  while (pos + 4 <= data.length) {
    if (data[pos] !== 0xff) refuse('JPEG Lossless: damaged marker segment');
    const m = data[pos + 1];
    if (m === 0xff) {
      pos++;
      continue;
    }
    if (m === 0xd9) break;
    const length = u16(data, pos + 2);
    const body = pos + 4;
    const next = pos + 2 + length;
    if (next > data.length) refuse('JPEG Lossless: truncated marker segment');
    if (m === 0xc4) {
      for (let p = body; p < next; ) {
        const counts = data.subarray(p + 1, p + 17);
        const total = counts.reduce((n, c) => n + c, 0);
        // Lossless scans use DC tables (class 0) only.
        if (data[p] >> 4 === 0) tables[data[p] & 0x0f] = huffmanTable(counts, data.subarray(p + 17, p + 17 + total));
        p += 17 + total;
      }
    } else if (m === 0xdd) {
      interval = u16(data, body);
    } else if (m === SOF_LOSSLESS) {
      const precision = data[body];
      const rows = u16(data, body + 1);
      const columns = u16(data, body + 3);
      const n = data[body + 5];
      const ids: number[] = [];
      for (let c = 0; c < n; c++) {
        if (data[body + 6 + c * 3 + 1] !== 0x11) refuse('JPEG Lossless: subsampled components are not decoded');
        ids.push(data[body + 6 + c * 3]);
      }
      if (rows === 0 || columns === 0 || n === 0) refuse('JPEG Lossless: a frame of no rows, columns or components');
      if (precision < 2 || precision > 16) refuse(`JPEG Lossless: ${precision}-bit precision`);
      // A Huffman code is at least one bit: fewer bits than samples is a truncated stream.
      const samples = rows * columns * n;
      if (data.length * 8 < samples) {
        refuse(`JPEG Lossless: truncated, ${data.length} bytes cannot hold ${columns} × ${rows} × ${n} samples`);
      }
      frame = { precision, rows, columns, ids };
      out = bytesPerSample === 1 ? new Uint8Array(samples) : new Uint16Array(samples);
    } else if (m === 0xda) {
      if (!frame || !out) refuse('JPEG Lossless: a scan before the frame header');
      const ns = data[body];
      const members: number[] = [];
      const scanTables: HuffmanTable[] = [];
      for (let c = 0; c < ns; c++) {
        const at = frame.ids.indexOf(data[body + 1 + c * 2]);
        const table = tables[data[body + 2 + c * 2] >> 4];
        if (at < 0 || !table) refuse('JPEG Lossless: a scan of an unknown component or Huffman table');
        members.push(at);
        scanTables.push(table);
      }
      const after = body + 1 + ns * 2;
      const selection = data[after];
      const al = data[after + 2] & 0x0f;
      if (selection < 1 || selection > 7) refuse(`JPEG Lossless: predictor ${selection}`);
      const { rows, columns } = frame;
      if (interval % columns !== 0) refuse('JPEG Lossless: a restart interval that is not whole rows');
      const pixels = rows * columns;
      const count = pixels * ns;
      if (scratch.length < count) scratch = new Int32Array(count);
      const end = decodeDifferences(data, next, scanTables, scratch, count, interval * ns);
      if (end === TRUNCATED) refuse(`JPEG Lossless: truncated, the scan ends before its ${count} samples`);
      if (end === BAD_CODE) refuse('JPEG Lossless: a code that is not in its Huffman table');
      if (end === BAD_RESTART) refuse('JPEG Lossless: a restart marker missing');
      const initial = 1 << (frame.precision - al - 1);
      const restartRows = interval ? interval / columns : rows;
      const nf = frame.ids.length;
      if (ns === nf && nf === 1) {
        undifference(out, scratch, 0, 1, columns, rows, selection, restartRows, initial, mask);
      } else {
        // Interleaved differences (or one component's plane) into the pixel-by-pixel output.
        const plane = bytesPerSample === 1 ? new Uint8Array(pixels) : new Uint16Array(pixels);
        const own = new Int32Array(pixels);
        members.forEach((component, k) => {
          for (let i = 0; i < pixels; i++) own[i] = scratch[i * ns + k];
          undifference(plane, own, 0, 1, columns, rows, selection, restartRows, initial, mask);
          for (let i = 0; i < pixels; i++) out![i * nf + component] = plane[i];
        });
      }
      if (al) {
        for (const component of members) {
          for (let i = component; i < out.length; i += frame.ids.length) out[i] = (out[i] << al) & mask;
        }
      }
      scans++;
      pos = end;
      continue;
    }
    pos = next;
  }
  if (!frame || !out || scans === 0) refuse('JPEG Lossless: no scan');
  return { rows: frame.rows, columns: frame.columns, components: frame.ids.length, precision: frame.precision, samples: out };
}
