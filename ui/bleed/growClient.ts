// The page's side of the growth worker: one worker per measurement, fed the
// slices it asks for, ended when the growth ends or runs out of time.
import { GrowRefusal, type GrowInput, type GrowResult, type SliceData, type SliceSource } from './grow';
import type { FromWorker, ToWorker } from './growProtocol';
import { BLEED_TEXT } from './texts';

/** A growth that runs longer than this (loads included) ends with a message. */
export const GROW_TIME_LIMIT_MS = 20_000;

/** A copy the worker may own: the viewer's pixel arrays stay with its image cache. */
function transferable(data: SliceData): { data: SliceData; transfer: Transferable[] } {
  const src = data.values as unknown as { constructor: new (a: ArrayLike<number>) => ArrayLike<number> & { buffer: ArrayBuffer } };
  const values = ArrayBuffer.isView(data.values) ? new src.constructor(data.values) : Float32Array.from(data.values);
  return { data: { values, slope: data.slope, intercept: data.intercept }, transfer: [values.buffer as ArrayBuffer] };
}

/**
 * Grows the region in a worker. Resolves to the result; rejects with a
 * GrowRefusal (its text for the user) or with the error of a failed load.
 */
export function growInWorker(input: GrowInput, source: SliceSource, limitMs = GROW_TIME_LIMIT_MS): Promise<GrowResult> {
  const worker = new Worker(new URL('./growWorker.ts', import.meta.url), { type: 'module' });
  return new Promise<GrowResult>((resolve, reject) => {
    let over = false;
    const finish = (end: () => void) => {
      if (over) return;
      over = true;
      clearTimeout(timer);
      worker.terminate();
      end();
    };
    const timer = setTimeout(() => finish(() => reject(new GrowRefusal(BLEED_TEXT.tooLong(Math.round(limitMs / 1000))))), limitMs);
    const post = (m: ToWorker, transfer: Transferable[] = []) => {
      if (!over) worker.postMessage(m, transfer);
    };
    worker.onmessage = async (e: MessageEvent<FromWorker>) => {
      const m = e.data;
      if (m.type === 'need') {
        let data: SliceData | null;
        try {
          data = await source(m.position);
        } catch (err) {
          finish(() => reject(err instanceof Error ? err : new Error(String(err))));
          return;
        }
        if (!data) post({ type: 'slice', position: m.position, data: null });
        else {
          const t = transferable(data);
          post({ type: 'slice', position: m.position, data: t.data }, t.transfer);
        }
      } else if (m.type === 'done') {
        finish(() => resolve({ ...m.result, region: new Map(m.result.region) }));
      } else if (m.type === 'refused') {
        finish(() => reject(new GrowRefusal(m.text)));
      } else {
        finish(() => reject(new Error(m.message)));
      }
    };
    worker.onerror = (e) => finish(() => reject(new Error(e.message || 'worker')));
    post({ type: 'start', input });
  });
}
