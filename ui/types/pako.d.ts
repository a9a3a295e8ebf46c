// pako ships no types; the page calls only its raw inflater, fed in slices so
// that its output can be counted as it comes.
declare module 'pako' {
  export class Inflate {
    constructor(options: { raw: boolean });
    /** 0 while nothing has gone wrong. */
    err: number;
    onData: (chunk: Uint8Array) => void;
    /** Called once with 0 when the stream ended, or with the failure's status. */
    onEnd: (status: number) => void;
    push(data: Uint8Array, last: boolean): boolean;
  }
}
