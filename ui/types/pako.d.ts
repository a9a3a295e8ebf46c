// pako ships no types; the page calls only its raw inflate, which answers
// undefined for a stream that does not end.
declare module 'pako' {
  export function inflateRaw(data: Uint8Array): Uint8Array | undefined;
}
