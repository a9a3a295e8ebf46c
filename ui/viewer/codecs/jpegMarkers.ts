// The frame marker a JPEG-family codestream carries (SOF0 … SOF15, or JPEG-LS's
// SOF55), which says which decoder reads it whatever syntax the file claims.

/** SOF markers, the second byte after 0xFF. */
export const SOF_BASELINE = 0xc0;
export const SOF_EXTENDED = 0xc1;
export const SOF_PROGRESSIVE = 0xc2;
export const SOF_LOSSLESS = 0xc3;
export const SOF_JPEG_LS = 0xf7;

function isFrameMarker(m: number): boolean {
  return (m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc) || m === SOF_JPEG_LS;
}

/** The frame marker's second byte, or null when the stream has no SOI, or no frame header before its scan. */
export function frameMarkerOf(b: Uint8Array): number | null {
  return frameHeaderOf(b)?.marker ?? null;
}

/** The frame header's marker and sample precision. */
export function frameHeaderOf(b: Uint8Array): { marker: number; precision: number } | null {
  if (b.length < 4 || b[0] !== 0xff || b[1] !== 0xd8) return null;
  let pos = 2;
  while (pos + 4 <= b.length) {
    if (b[pos] !== 0xff) return null;
    const m = b[pos + 1];
    if (m === 0xff) {
      pos++;
      continue;
    }
    if (isFrameMarker(m)) return pos + 4 < b.length ? { marker: m, precision: b[pos + 4] } : null;
    if (m === 0xda || m === 0xd9) return null;
    pos += 2 + ((b[pos + 2] << 8) | b[pos + 3]);
  }
  return null;
}

export function markerName(m: number): string {
  return m === SOF_JPEG_LS ? 'SOF55 (JPEG-LS)' : `SOF${m - 0xc0}`;
}
