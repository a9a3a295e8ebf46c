// What a decoder is handed and answers: the image loader's image frame (the
// data set's description of one frame, and then its decoded pixels).

export type Samples =
  | Uint8Array
  | Int8Array
  | Uint16Array
  | Int16Array
  | Uint32Array
  | Int32Array
  | Float32Array;

export interface ImageFrame {
  rows: number;
  columns: number;
  samplesPerPixel: number;
  bitsAllocated: number;
  bitsStored?: number;
  pixelRepresentation: number;
  photometricInterpretation: string;
  planarConfiguration?: number;
  floatPixelData?: unknown;
  doubleFloatPixelData?: unknown;
  pixelData?: Samples;
  [key: string]: unknown;
}

/** A frame a decoder does not decode, with the reason the viewer shows. */
export class DecodeRefusal extends Error {
  constructor(reason: string) {
    super(reason);
    this.name = 'DecodeRefusal';
  }
}

export function refuse(reason: string): never {
  throw new DecodeRefusal(reason);
}
