// The codec packages' WebAssembly factories (Emscripten modules without types of their own).
interface CodecFrameInfo {
  width: number;
  height: number;
  bitsPerSample: number;
  componentCount: number;
  isSigned?: boolean;
}
interface CodecDecoder {
  getEncodedBuffer(length: number): Uint8Array;
  decode(): void;
  getFrameInfo(): CodecFrameInfo;
  getDecodedBuffer(): Uint8Array;
  getInterleaveMode?(): number;
  getNearLossless?(): number;
}
interface CodecModule {
  JPEGDecoder: new () => CodecDecoder;
  JpegLSDecoder: new () => CodecDecoder;
  J2KDecoder: new () => CodecDecoder;
  getExceptionMessage?(e: number): string;
}
type CodecFactory = (options: { locateFile: (f: string) => string }) => Promise<CodecModule>;
declare module '@cornerstonejs/codec-libjpeg-turbo-8bit/decodewasmjs' {
  const factory: CodecFactory;
  export default factory;
}
declare module '@cornerstonejs/codec-charls/decodewasmjs' {
  const factory: CodecFactory;
  export default factory;
}
declare module '@cornerstonejs/codec-openjpeg/decodewasmjs' {
  const factory: CodecFactory;
  export default factory;
}
