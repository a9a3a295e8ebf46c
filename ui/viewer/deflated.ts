// Deflated Explicit VR Little Endian: the data set after the meta group is one
// raw deflate stream. The metadata parser reads no deflate, so the page hands
// it the inflated data set under Explicit VR Little Endian; the file as read
// stays the one kept for export.
import { Inflate } from 'pako';
import { EXPLICIT_LE } from './header';
import { FileRefused } from './refusal';

export const DEFLATED_LE = '1.2.840.10008.1.2.1.99';

const META_START = 132;

interface MetaElement {
  group: number;
  element: number;
  vr: string;
  value: Uint8Array;
}

const LONG_VRS = new Set(['OB', 'OW', 'OF', 'OD', 'OL', 'OV', 'SQ', 'UT', 'UN', 'UC', 'UR']);

/** The meta group's elements (always Explicit VR Little Endian) and where the data set starts; null when malformed. */
function readMeta(bytes: Uint8Array): { elements: MetaElement[]; end: number } | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const elements: MetaElement[] = [];
  let pos = META_START;
  while (pos + 8 <= bytes.length && view.getUint16(pos, true) === 0x0002) {
    const element = view.getUint16(pos + 2, true);
    const vr = String.fromCharCode(bytes[pos + 4], bytes[pos + 5]);
    let length: number;
    let header: number;
    if (LONG_VRS.has(vr)) {
      if (pos + 12 > bytes.length) return null;
      length = view.getUint32(pos + 8, true);
      header = 12;
    } else {
      length = view.getUint16(pos + 6, true);
      header = 8;
    }
    if (pos + header + length > bytes.length) return null;
    elements.push({ group: 2, element, vr, value: bytes.subarray(pos + header, pos + header + length) });
    pos += header + length;
  }
  return elements.length ? { elements, end: pos } : null;
}

const latin1 = new TextDecoder('latin1');

function transferSyntaxOf(meta: MetaElement[]): string {
  const ts = meta.find((e) => e.element === 0x0010);
  return ts ? latin1.decode(ts.value).replace(/[\0 ]+$/, '') : '';
}

function encodeMeta(elements: MetaElement[]): Uint8Array {
  const parts: Uint8Array[] = [];
  for (const e of elements) {
    const long = LONG_VRS.has(e.vr);
    const h = new Uint8Array(long ? 12 : 8);
    const v = new DataView(h.buffer);
    v.setUint16(0, 0x0002, true);
    v.setUint16(2, e.element, true);
    h[4] = e.vr.charCodeAt(0);
    h[5] = e.vr.charCodeAt(1);
    if (long) v.setUint32(8, e.value.length, true);
    else v.setUint16(6, e.value.length, true);
    parts.push(h, e.value);
  }
  const body = parts.reduce((n, p) => n + p.length, 0);
  const out = new Uint8Array(body);
  let pos = 0;
  for (const p of parts) {
    out.set(p, pos);
    pos += p.length;
  }
  return out;
}

/**
 * The largest data set a deflated file may inflate to, as the largest file the
 * program takes from an archive or the PACS: a megabyte of zeros inflates to a gigabyte.
 */
export const MAX_INFLATED_BYTES = 512 * 1024 * 1024;

const TOO_LARGE = `the deflated data set inflates to more than ${MAX_INFLATED_BYTES / (1024 * 1024)} MB`;

/** The inflated data set as the inflater gave it, in pieces. */
interface Inflated {
  chunks: Uint8Array[];
  length: number;
}

function keep(into: Inflated, chunk: Uint8Array): void {
  into.length += chunk.length;
  if (into.length > MAX_INFLATED_BYTES) throw new FileRefused(TOO_LARGE);
  into.chunks.push(chunk);
}

/**
 * Input slice of the inflaters: the browser's inflates a whole input chunk at
 * once, and deflate expands at most about 1032 times, so a slice's output stays
 * near 16 MB however far the stream would expand.
 */
const SLICE = 16 * 1024;

/** The bytes as a stream of slices, each handed on only when the inflater asks for more. */
function slices(data: Uint8Array): ReadableStream<BufferSource> {
  let at = 0;
  return new ReadableStream<BufferSource>(
    {
      pull(controller) {
        if (at >= data.length) controller.close();
        else controller.enqueue(data.slice(at, (at += SLICE)));
      },
    },
    { highWaterMark: 0 },
  );
}

async function inflateRaw(data: Uint8Array): Promise<Inflated> {
  const reader = slices(data).pipeThrough(new DecompressionStream('deflate-raw')).getReader();
  const out: Inflated = { chunks: [], length: 0 };
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return out;
      keep(out, value);
    }
  } catch (e) {
    reader.cancel().catch(() => {});
    throw e;
  }
}

/** Inflates up to the end of the stream, the bytes after it ignored; null when the stream never ends or is broken. */
function inflateRawToEnd(data: Uint8Array): Inflated | null {
  const out: Inflated = { chunks: [], length: 0 };
  const inflater = new Inflate({ raw: true });
  let refused: unknown = null;
  inflater.onData = (chunk: Uint8Array) => {
    if (refused) return;
    try {
      // pako reuses its output buffer between calls.
      keep(out, chunk.slice());
    } catch (e) {
      refused = e;
    }
  };
  let ended = false;
  inflater.onEnd = (status: number) => {
    ended = status === 0;
  };
  for (let at = 0; at < data.length && !ended && !inflater.err; at += SLICE) {
    inflater.push(data.subarray(at, at + SLICE), false);
    if (refused) throw refused;
  }
  return ended ? out : null;
}

/**
 * The inflated data set. Writers leave bytes after the end of the stream (a
 * zero byte padding it to even length, a gzip CRC and size), which the
 * browser's inflater refuses: a stream it refuses is inflated again up to its
 * end, the rest ignored, as DCMTK reads it. A stream that never ends fails;
 * one that inflates past the limit is refused either way.
 */
async function inflateDataSet(data: Uint8Array): Promise<Inflated> {
  try {
    return await inflateRaw(data);
  } catch (e) {
    if (e instanceof FileRefused) throw e;
    const whole = inflateRawToEnd(data);
    if (!whole) throw e;
    return whole;
  }
}

/** True when the meta group names Deflated Explicit VR Little Endian. */
export function isDeflated(bytes: Uint8Array): boolean {
  const meta = readMeta(bytes);
  return !!meta && transferSyntaxOf(meta.elements) === DEFLATED_LE;
}

/**
 * The same file with its data set inflated and its meta group naming Explicit
 * VR Little Endian; null when the bytes are not a well-formed deflated file.
 * Throws `FileRefused` when the data set inflates past the limit.
 */
export async function inflateDeflatedFile(bytes: Uint8Array): Promise<Uint8Array | null> {
  const meta = readMeta(bytes);
  if (!meta || transferSyntaxOf(meta.elements) !== DEFLATED_LE) return null;
  let dataSet: Inflated;
  try {
    dataSet = await inflateDataSet(bytes.subarray(meta.end));
  } catch (e) {
    if (e instanceof FileRefused) throw e;
    return null;
  }
  const explicit = new TextEncoder().encode(EXPLICIT_LE.length % 2 ? `${EXPLICIT_LE}\0` : EXPLICIT_LE);
  const rest = meta.elements
    .filter((e) => e.element !== 0x0000)
    .map((e) => (e.element === 0x0010 ? { ...e, value: explicit } : e));
  const body = encodeMeta(rest);
  const groupLength = new Uint8Array(4);
  new DataView(groupLength.buffer).setUint32(0, body.length, true);
  const head = encodeMeta([{ group: 2, element: 0x0000, vr: 'UL', value: groupLength }]);
  const out = new Uint8Array(META_START + head.length + body.length + dataSet.length);
  out.set(bytes.subarray(0, META_START), 0);
  out.set(head, META_START);
  out.set(body, META_START + head.length);
  let at = META_START + head.length + body.length;
  for (const chunk of dataSet.chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}
