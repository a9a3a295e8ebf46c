// The decode workers keep the frames they were handed, and their own garbage,
// in heaps of their own, which an idle worker's engine may not collect for a
// long time: a closed CT series left some 200 MB behind in them. Once the
// images have left the window and the workers have nothing queued or running,
// they are ended and fresh ones warmed, so that memory goes with them; and
// the page's own garbage (the files' bytes, the decoded frames) is collected
// then, since the desktop engine collects only as the page allocates and an
// idle page kept a closed CT folder's 600 MB for minutes.
import { getWebWorkerManager } from '@cornerstonejs/core';
import { collectGarbage } from '../chrome/bridge';
import { warmCodecs } from './codecWarmup';
import { decodeWorkerCount } from './engine';

const DECODE_WORKER = 'dicomImageLoader';
const IDLE_CHECK_MS = 500;
/** After this long with work still queued (a load that goes on), the workers are left alone. */
const GIVE_UP_MS = 60_000;

/** What the worker manager keeps of its own: the queued tasks, and each kind's workers and running counts. */
interface WorkerManagerState {
  workerRegistry?: Record<string, { loadCounters?: number[]; instances?: unknown[]; workerFn?: () => Worker } | undefined>;
  workerPoolManager?: { requestPool?: Record<string, Record<string, unknown[]>> };
}

function decodeWorkersIdle(): boolean {
  const m = getWebWorkerManager() as unknown as WorkerManagerState;
  const running = m.workerRegistry?.[DECODE_WORKER]?.loadCounters ?? [];
  if (running.some((n) => n > 0)) return false;
  const pool = m.workerPoolManager?.requestPool ?? {};
  return Object.values(pool).every((byPriority) => Object.values(byPriority).every((queue) => queue.length === 0));
}

/**
 * Ends the workers and registers as many new ones. A worker ended while busy
 * would leave its caller waiting for ever, so this runs only when all are idle;
 * and the manager's own re-creation after `terminate` brings back one worker
 * only, so the whole set is registered again.
 */
function renew(): void {
  const manager = getWebWorkerManager();
  const kind = (manager as unknown as WorkerManagerState).workerRegistry?.[DECODE_WORKER];
  if (!kind?.workerFn) return;
  const workerFn = kind.workerFn;
  const count = kind.instances?.length || decodeWorkerCount();
  manager.terminate(DECODE_WORKER);
  manager.registerWorker(DECODE_WORKER, workerFn, { maxWorkerInstances: count, overwrite: true });
}

let pending: ReturnType<typeof setTimeout> | null = null;

/**
 * Ends the decode workers once they are idle, if `stillEmpty()` holds then,
 * collects the page's garbage and warms the workers' successors; a new call
 * restarts the wait.
 */
export function renewDecodeWorkersWhenIdle(stillEmpty: () => boolean): void {
  if (pending) clearTimeout(pending);
  const until = Date.now() + GIVE_UP_MS;
  const check = () => {
    pending = null;
    if (!stillEmpty() || Date.now() > until) return;
    if (!decodeWorkersIdle()) {
      pending = setTimeout(check, IDLE_CHECK_MS);
      return;
    }
    renew();
    collectGarbage();
    void warmCodecs(decodeWorkerCount());
  };
  pending = setTimeout(check, IDLE_CHECK_MS);
}
