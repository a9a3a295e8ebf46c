// JPEG 2000 (Part 1) through OpenJPEG.
import factory from '@cornerstonejs/codec-openjpeg/decodewasmjs';
import { samplesOf, wasmDecoder } from './wasmCodec';
import type { ImageFrame } from './frame';

const codec = wasmDecoder(factory, new URL('@cornerstonejs/codec-openjpeg/decodewasm', import.meta.url), (m) => new m.J2KDecoder());

export async function decodeOpenJpeg(f: ImageFrame, stream: Uint8Array): Promise<ImageFrame> {
  const { decoder } = await codec();
  decoder.getEncodedBuffer(stream.length).set(stream);
  decoder.decode();
  const info = decoder.getFrameInfo();
  f.pixelData = samplesOf(info, decoder.getDecodedBuffer(), info.isSigned === true);
  f.rows = info.height;
  f.columns = info.width;
  return f;
}
