// One instance of a codec package's WebAssembly decoder per worker, made on first use.

export function wasmDecoder(factory: CodecFactory, wasm: URL, make: (m: CodecModule) => CodecDecoder): () => Promise<{ module: CodecModule; decoder: CodecDecoder }> {
  let ready: Promise<{ module: CodecModule; decoder: CodecDecoder }> | null = null;
  return () => {
    ready ??= factory({ locateFile: (f) => (f.endsWith('.wasm') ? wasm.toString() : f) }).then((module) => ({ module, decoder: make(module) }));
    return ready;
  };
}

/** Samples of a decoded buffer in WebAssembly memory, typed by their bits and sign (a view, not a copy). */
export function samplesOf(info: CodecFrameInfo, decoded: Uint8Array, signed: boolean): Uint8Array | Int8Array | Uint16Array | Int16Array {
  // Colour is never signed.
  const s = signed && info.componentCount === 1;
  if (info.bitsPerSample > 8) {
    const n = decoded.byteLength / 2;
    return s ? new Int16Array(decoded.buffer, decoded.byteOffset, n) : new Uint16Array(decoded.buffer, decoded.byteOffset, n);
  }
  return s ? new Int8Array(decoded.buffer, decoded.byteOffset, decoded.byteLength) : new Uint8Array(decoded.buffer, decoded.byteOffset, decoded.byteLength);
}
