// The decode workers compile a codec (WebAssembly) the first time a frame of
// its kind reaches them, and the first compressed image of a study would wait
// for that. While the page is idle, every worker decodes one tiny frame of each
// common compressed kind, so the codecs are ready before a study arrives.
import { getWebWorkerManager } from '@cornerstonejs/core';

/** 16 × 16 8-bit ramps, made with dcmcjpeg (+eb), dcmcjpls (+el) and gdcmconv (--j2k). */
const SAMPLES: ReadonlyArray<{ syntax: string; frame: string }> = [
  {
    syntax: '1.2.840.10008.1.2.4.50',
    frame:
      '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgMCAgMDAwMEAwMEBQgFBQQEBQoHBwYIDAoMDAsKCwsNDhIQDQ4RDgsLEBYQERMUFRUVDA8XGBYUGBIUFRT/wAALCAAQABABAREA/8QAFgABAQEAAAAAAAAAAAAAAAAABQgJ/8QAGRAAAQUAAAAAAAAAAAAAAAAAAAQIJDGi/9oACAEBAAA/AJITNtqLkWTNtqLk1ATNtqLkVTNtqLk//9k=',
  },
  {
    syntax: '1.2.840.10008.1.2.4.80',
    frame: '/9j/9wALCAAQABABAREA/9oACAEBAAAAAK22/b/+ATSv/wAn/3j3/3nP/3Nf/2x//y3/fqf/el//aH//e/9/n/98/3/X/36//0D/2Q==',
  },
  {
    syntax: '1.2.840.10008.1.2.4.90',
    frame:
      '/0//UQApAAAAAAAQAAAAEAAAAAAAAAAAAAAAEAAAABAAAAAAAAAAAAABBwEB/1IADAAAAAEAAwQEAAH/XAANQEBISFBISFBISFD/ZAAqAAFDcmVhdGVkIGJ5IEdEQ00vT3BlbkpQRUcgdmVyc2lvbiAyLjUuMP+QAAoAAAAAAD0AAf+T34AwB65A9Hh/wHwhx9oGDP9/Cz2EwDoUPqBQIhkDf91SP8ARQfOFADahPaY0YH//2QA=',
  },
];

const SIZE = 16;

function bytesOf(base64: string): Uint8Array {
  const text = atob(base64);
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
  return out;
}

function decodeSample(syntax: string, frame: string): Promise<unknown> {
  const imageFrame = {
    samplesPerPixel: 1,
    photometricInterpretation: 'MONOCHROME2',
    planarConfiguration: 0,
    rows: SIZE,
    columns: SIZE,
    bitsAllocated: 8,
    bitsStored: 8,
    pixelRepresentation: 0,
  };
  return getWebWorkerManager().executeTask('dicomImageLoader', 'decodeTask', {
    imageFrame,
    transferSyntax: syntax,
    pixelData: bytesOf(frame),
    options: { preScale: { enabled: false } },
    decodeConfig: {},
  });
}

/**
 * One decode of each sample per worker, all at once so the pool hands one to
 * every worker; answers how many decoded. Failures only mean a colder first image.
 */
export async function warmCodecs(workers: number): Promise<number> {
  const runs = SAMPLES.flatMap(({ syntax, frame }) => Array.from({ length: workers }, () => decodeSample(syntax, frame)));
  const settled = await Promise.allSettled(runs);
  return settled.filter((s) => s.status === 'fulfilled').length;
}
