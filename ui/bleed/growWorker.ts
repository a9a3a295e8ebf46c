// The growth worker: runs the region growth off the page's thread, asking the
// page for each slice's values when the growth reaches it.
import { GrowRefusal, growRegion, type GrowInput, type SliceData } from './grow';
import type { FromWorker, ToWorker } from './growProtocol';

const scope = self as unknown as {
  postMessage(message: FromWorker, transfer?: Transferable[]): void;
  onmessage: ((e: MessageEvent<ToWorker>) => void) | null;
};

const waiting = new Map<number, (data: SliceData | null) => void>();

function slice(position: number): Promise<SliceData | null> {
  return new Promise((resolve) => {
    waiting.set(position, resolve);
    scope.postMessage({ type: 'need', position });
  });
}

async function run(input: GrowInput): Promise<void> {
  try {
    const r = await growRegion(input, slice);
    const region = [...r.region.entries()];
    scope.postMessage({ type: 'done', result: { ...r, region } }, region.map(([, mask]) => mask.buffer));
  } catch (e) {
    if (e instanceof GrowRefusal) scope.postMessage({ type: 'refused', text: e.message });
    else scope.postMessage({ type: 'failed', message: e instanceof Error ? e.message : String(e) });
  }
}

scope.onmessage = (e) => {
  const m = e.data;
  if (m.type === 'slice') {
    waiting.get(m.position)?.(m.data);
    waiting.delete(m.position);
  } else if (m.type === 'start') {
    void run(m.input);
  }
};
