// JPEG-LS (SOF55) through CharLS.
import factory from '@cornerstonejs/codec-charls/decodewasmjs';
import { samplesOf, wasmDecoder } from './wasmCodec';
import { refuse, type ImageFrame } from './frame';

const codec = wasmDecoder(factory, new URL('@cornerstonejs/codec-charls/decodewasm', import.meta.url), (m) => new m.JpegLSDecoder());

export async function decodeCharls(f: ImageFrame, stream: Uint8Array): Promise<ImageFrame> {
  const { module, decoder } = await codec();
  try {
    decoder.getEncodedBuffer(stream.length).set(stream);
    decoder.decode();
  } catch (e) {
    // CharLS throws its error codes as numbers.
    refuse(`JPEG-LS: ${typeof e === 'number' && module.getExceptionMessage ? module.getExceptionMessage(e) : String(e)}`);
  }
  const info = decoder.getFrameInfo();
  f.pixelData = samplesOf(info, decoder.getDecodedBuffer(), f.pixelRepresentation === 1);
  f.rows = info.height;
  f.columns = info.width;
  // CharLS hands back each component's plane after the other for a stream
  // coded with interleave mode 0 (ILV none), and pixel by pixel for modes 1
  // and 2, whatever the data set's Planar Configuration says.
  if (info.componentCount > 1) f.planarConfiguration = decoder.getInterleaveMode?.() === 0 ? 1 : 0;
  return f;
}
