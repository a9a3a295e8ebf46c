// Encapsulated Pixel Data as frames. With a Basic Offset Table the readers
// already split the fragments into frames; without one they make a frame of
// each fragment, which is right only when there are as many fragments as
// frames. Otherwise a frame starts at a fragment that begins with its
// codestream's start marker (PS3.5 A.4), as DCMTK and GDCM read such files.

const JPEG_SYNTAXES = new Set([
  '1.2.840.10008.1.2.4.50',
  '1.2.840.10008.1.2.4.51',
  '1.2.840.10008.1.2.4.53',
  '1.2.840.10008.1.2.4.55',
  '1.2.840.10008.1.2.4.57',
  '1.2.840.10008.1.2.4.70',
  '1.2.840.10008.1.2.4.80',
  '1.2.840.10008.1.2.4.81',
]);
const J2K_SYNTAXES = new Set([
  '1.2.840.10008.1.2.4.90',
  '1.2.840.10008.1.2.4.91',
  '3.2.840.10008.1.2.4.96',
  '1.2.840.10008.1.2.4.201',
  '1.2.840.10008.1.2.4.202',
  '1.2.840.10008.1.2.4.203',
]);

/** The JP2 file signature box, which may wrap a JPEG 2000 codestream. */
const JP2_SIGNATURE = [0x00, 0x00, 0x00, 0x0c, 0x6a, 0x50, 0x20, 0x20];

type Fragment = ArrayBuffer | ArrayBufferView;

function bytesOf(f: Fragment): Uint8Array {
  return f instanceof ArrayBuffer ? new Uint8Array(f) : new Uint8Array(f.buffer, f.byteOffset, f.byteLength);
}

/** Whether a fragment begins a codestream of this syntax: SOI for JPEG and JPEG-LS, SOC or a JP2 box for JPEG 2000. */
export function startsCodestream(fragment: Uint8Array, syntax: string): boolean {
  if (JPEG_SYNTAXES.has(syntax)) return fragment.length >= 2 && fragment[0] === 0xff && fragment[1] === 0xd8;
  if (J2K_SYNTAXES.has(syntax)) {
    if (fragment.length >= 2 && fragment[0] === 0xff && fragment[1] === 0x4f) return true;
    return fragment.length >= JP2_SIGNATURE.length && JP2_SIGNATURE.every((b, i) => fragment[i] === b);
  }
  return false;
}

/**
 * The frames of `pixelData` (the naturalized record's list, one entry a frame
 * of one or more fragments) regrouped by codestream starts, or null when the
 * list is to stay as it is: already one entry a frame, a syntax without a
 * start marker (RLE: a frame is one fragment), or fragments whose starts do
 * not make `frames` frames.
 */
export function framesByCodestreamStart(pixelData: unknown, frames: number, syntax: string): Fragment[][] | null {
  if (!Array.isArray(pixelData) || frames < 1 || pixelData.length === frames) return null;
  if (!JPEG_SYNTAXES.has(syntax) && !J2K_SYNTAXES.has(syntax)) return null;
  const fragments: Fragment[] = [];
  for (const entry of pixelData) {
    for (const f of Array.isArray(entry) ? entry : [entry]) {
      if (!(f instanceof ArrayBuffer) && !ArrayBuffer.isView(f)) return null;
      fragments.push(f as Fragment);
    }
  }
  const grouped: Fragment[][] = [];
  for (const f of fragments) {
    if (grouped.length === 0 || startsCodestream(bytesOf(f), syntax)) grouped.push([f]);
    else grouped[grouped.length - 1].push(f);
  }
  if (frames === 1) return [fragments];
  return grouped.length === frames ? grouped : null;
}

/** Puts a naturalized record's encapsulated frames in order of their codestreams (see above). */
export function regroupEncapsulatedFrames(natural: Record<string, unknown>, frames: number, syntax: string): void {
  const regrouped = framesByCodestreamStart(natural.PixelData, frames, syntax);
  if (regrouped) natural.PixelData = regrouped;
}
