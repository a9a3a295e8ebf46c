// The page's decode worker: one frame a task, decoded by the decoder the
// transfer syntax table names (codecs/registry), made what the data set
// describes and handed back to cornerstone3D's image loader, which posts its
// tasks here as it would to its own worker.
import { expose, transfer } from 'comlink';
import { codecFor, decodeWith } from './registry';
import { conformDecodedPixels, postProcessDecodedPixels, type OutputOptions } from './frameOutput';
import { frameBudgetProblem } from './budgets';
import { refuse, type ImageFrame } from './frame';

const NATIVE_SYNTAXES = new Set(['1.2.840.10008.1.2', '1.2.840.10008.1.2.1']);

export interface DecodeTask {
  imageFrame: ImageFrame;
  transferSyntax: string;
  pixelData: Uint8Array;
  options: OutputOptions;
  decodeConfig?: unknown;
}

/** The decoded frame, and whether its buffer is this worker's to move to the page. */
export async function decodeFrame({ imageFrame, transferSyntax, pixelData, options }: DecodeTask): Promise<{ frame: ImageFrame; movable: boolean }> {
  const start = Date.now();
  const { rows, columns } = imageFrame;
  const tooLarge = frameBudgetProblem(rows, columns, imageFrame.samplesPerPixel || 1, imageFrame.bitsAllocated);
  if (tooLarge) refuse(tooLarge);
  const codec = codecFor(transferSyntax, imageFrame, pixelData);
  const native = NATIVE_SYNTAXES.has(transferSyntax);
  // A native frame posted whole is this worker's own, as is what a decoder made in a buffer of its own.
  const ownsPixelBuffer =
    !!codec.ownBuffer ||
    (native && pixelData?.buffer instanceof ArrayBuffer && pixelData.byteOffset === 0 && pixelData.byteLength === pixelData.buffer.byteLength);
  const decoded = await decodeWith(codec, imageFrame, pixelData);
  if (!options.decodeLevel) {
    if (decoded.rows !== rows || decoded.columns !== columns) {
      throw new Error(`decoded frame is ${decoded.columns}x${decoded.rows}, the image is ${columns}x${rows}`);
    }
    conformDecodedPixels(decoded, rows, columns);
  }
  const frame = postProcessDecodedPixels(decoded, { ...options, ownsPixelBuffer }, start);
  return { frame, movable: native || !!codec.ownBuffer };
}

/**
 * Native frames, and frames a decoder made in a buffer of its own (never
 * WebAssembly memory), move to the page instead of being copied, so each
 * image leaves no second copy behind in this worker's heap.
 */
const api = {
  async decodeTask(task: DecodeTask): Promise<ImageFrame> {
    const { frame, movable } = await decodeFrame(task);
    const buffer = frame.pixelData?.buffer;
    return movable && buffer instanceof ArrayBuffer && buffer.byteLength > 0 ? transfer(frame, [buffer]) : frame;
  },
};

expose(api);
