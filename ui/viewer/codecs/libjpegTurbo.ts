// JPEG baseline and 8-bit extended (SOF0, SOF1) through libjpeg-turbo, whose
// fancy chroma upsampling and colour transform are libjpeg's, as DCMTK and
// GDCM decode.
import factory from '@cornerstonejs/codec-libjpeg-turbo-8bit/decodewasmjs';
import { samplesOf, wasmDecoder } from './wasmCodec';
import type { ImageFrame } from './frame';

const codec = wasmDecoder(factory, new URL('@cornerstonejs/codec-libjpeg-turbo-8bit/decodewasm', import.meta.url), (m) => new m.JPEGDecoder());

const ADOBE = [0x41, 0x64, 0x6f, 0x62, 0x65];
const JFIF = [0x4a, 0x46, 0x49, 0x46, 0x00];

function startsWith(bytes: Uint8Array, at: number, id: number[]): boolean {
  return id.every((b, i) => bytes[at + i] === b);
}

/**
 * libjpeg-turbo picks its colour transform from the codestream's JFIF and
 * Adobe markers and component ids; in DICOM the Photometric Interpretation
 * decides it (YBR: exactly one YCbCr to RGB transform, RGB: none), as DCMTK
 * and GDCM decode. The stream handed over says so: an Adobe marker with the
 * wanted transform follows SOI and the stream's own JFIF and Adobe markers
 * become APP15, which the decoder skips.
 */
export function withColourTransform(stream: Uint8Array, ycc: boolean): Uint8Array {
  if (stream.length < 4 || stream[0] !== 0xff || stream[1] !== 0xd8) return stream;
  const lead = [0xff, 0xd8, 0xff, 0xee, 0x00, 0x0e, ...ADOBE, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, ycc ? 1 : 0];
  const out = new Uint8Array(stream.length - 2 + lead.length);
  out.set(lead, 0);
  out.set(stream.subarray(2), lead.length);
  let pos = lead.length;
  while (pos + 4 <= out.length && out[pos] === 0xff) {
    const marker = out[pos + 1];
    if (marker === 0xff) {
      pos++;
      continue;
    }
    if (marker === 0xda || marker === 0xd9) break;
    if ((marker === 0xe0 && startsWith(out, pos + 4, JFIF)) || (marker === 0xee && startsWith(out, pos + 4, ADOBE))) out[pos + 1] = 0xef;
    pos += 2 + ((out[pos + 2] << 8) | out[pos + 3]);
  }
  return out;
}

export async function decodeLibjpegTurbo(f: ImageFrame, stream: Uint8Array): Promise<ImageFrame> {
  const { decoder } = await codec();
  const photometric = f.photometricInterpretation;
  const colour = f.samplesPerPixel === 3 && (photometric === 'RGB' || photometric?.startsWith('YBR_'));
  const input = colour ? withColourTransform(stream, photometric !== 'RGB') : stream;
  decoder.getEncodedBuffer(input.length).set(input);
  decoder.decode();
  const info = decoder.getFrameInfo();
  f.pixelData = samplesOf(info, decoder.getDecodedBuffer(), info.isSigned === true);
  f.rows = info.height;
  f.columns = info.width;
  // Decoded colour is RGB, pixel by pixel: nothing is left to convert.
  if (colour) {
    f.photometricInterpretation = 'RGB';
    f.planarConfiguration = 0;
  }
  return f;
}
