// The desktop shell injects this before any page script; a plain browser has none.
export interface ClvChannel {
  onmessage: ((message: unknown) => void) | null;
}

export interface ClvIpc {
  label: string;
  invoke(
    cmd: string,
    args?: Record<string, unknown> | Uint8Array | ArrayBuffer,
    options?: { headers?: Record<string, string> },
  ): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  emit(event: string, payload: unknown): Promise<void>;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  Channel: new () => ClvChannel;
  /** Collects the page's garbage at once (the desktop engine may otherwise leave it for minutes). */
  collectGarbage(): void;
}

declare global {
  interface Window {
    __CLV_IPC__?: ClvIpc;
  }
}
