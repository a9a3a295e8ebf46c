// RLE Lossless (PS3.5 Annex G): one segment per byte of each sample, most
// significant byte first, sample 0 first; the bytes are put back little
// endian, pixel by pixel or plane by plane as Planar Configuration says.
import { refuse, type ImageFrame } from './frame';

const HEADER_BYTES = 64;

export function decodeRle(f: ImageFrame, frame: Uint8Array): ImageFrame {
  if (frame.length < HEADER_BYTES) refuse('RLE frame shorter than its header');
  if (f.bitsAllocated === 1) return decodeOneBit(f, frame);
  if (f.bitsAllocated !== 8 && f.bitsAllocated !== 16 && f.bitsAllocated !== 32) refuse('unsupported pixel format for RLE');
  const pixels = f.rows * f.columns;
  const samples = f.samplesPerPixel || 1;
  const bytes = f.bitsAllocated / 8;
  const planar = f.planarConfiguration === 1;
  const header = new DataView(frame.buffer, frame.byteOffset, HEADER_BYTES);
  const segments = header.getUint32(0, true);
  if (segments !== samples * bytes) refuse(`RLE frame has ${segments} segments, expected ${samples * bytes}`);
  const out = new Uint8Array(pixels * samples * bytes);
  const data = new Int8Array(frame.buffer, frame.byteOffset, frame.length);
  for (let s = 0; s < segments; ++s) {
    const sample = Math.floor(s / bytes);
    const byte = bytes - 1 - (s % bytes);
    const stride = planar ? bytes : samples * bytes;
    let o = (planar ? sample * pixels * bytes : sample * bytes) + byte;
    const end = o + pixels * stride;
    let i = header.getUint32((s + 1) * 4, true);
    const next = s + 1 < segments ? header.getUint32((s + 2) * 4, true) : 0;
    const last = next === 0 || next > frame.length ? frame.length : next;
    while (i < last && o < end) {
      const n = data[i++];
      if (n >= 0) {
        for (let k = 0; k <= n && o < end; ++k) {
          out[o] = data[i++];
          o += stride;
        }
      } else if (n >= -127) {
        const value = data[i++];
        for (let k = 0; k < 1 - n && o < end; ++k) {
          out[o] = value;
          o += stride;
        }
      }
    }
  }
  const signed = f.pixelRepresentation === 1;
  if (bytes === 1) f.pixelData = out;
  else if (bytes === 2) f.pixelData = signed ? new Int16Array(out.buffer) : new Uint16Array(out.buffer);
  else f.pixelData = signed ? new Int32Array(out.buffer) : new Uint32Array(out.buffer);
  return f;
}

/** 1-bit frames: each sample's plane of packed bits is one segment, least significant bit first. */
function decodeOneBit(f: ImageFrame, frame: Uint8Array): ImageFrame {
  const samples = f.samplesPerPixel || 1;
  const pixels = f.rows * f.columns;
  const planeBytes = Math.ceil(pixels / 8);
  const packed = new Int8Array(planeBytes * samples);
  const header = new DataView(frame.buffer, frame.byteOffset, HEADER_BYTES);
  const data = new Int8Array(frame.buffer, frame.byteOffset, frame.length);
  const segments = header.getInt32(0, true);
  const end = planeBytes * segments;
  for (let s = 0; s < segments; ++s) {
    let o = s * planeBytes;
    let i = header.getInt32((s + 1) * 4, true);
    let last = s + 1 < segments ? header.getInt32((s + 2) * 4, true) : 0;
    if (last <= 0 || last > frame.length) last = frame.length;
    while (i < last) {
      const n = data[i++];
      if (n >= 0) {
        for (let k = 0; k < n + 1 && o < end; ++k) packed[o++] = data[i++];
      } else if (n >= -127) {
        const value = data[i++];
        for (let k = 0; k < -n + 1 && o < end; ++k) packed[o++] = value;
      }
    }
  }
  const out = new Uint8Array(pixels * samples);
  for (let s = 0; s < samples; s++) {
    for (let p = 0; p < pixels; p++) out[s * pixels + p] = packed[s * planeBytes + (p >> 3)] & (1 << (p & 7)) ? 1 : 0;
  }
  f.pixelData = out;
  return f;
}
