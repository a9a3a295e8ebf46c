// The decode workers keep the frames they were handed, and their own garbage,
// in heaps of their own, which an idle worker's engine may not collect for a
// long time: a closed CT series left some 200 MB behind in them. Once the
// images have left the window and the workers have nothing queued or running,
// they are ended and fresh ones warmed, so that memory goes with them; and
// the page's own garbage (the files' bytes, the decoded frames) is collected
// then, since the desktop engine collects only as the page allocates and an
// idle page kept a closed CT folder's 600 MB for minutes.
//
// The workers are the page's own (codecs/decodeWorker.ts), registered under the
// name the DICOM image loader posts its decode tasks to; each task is timed
// from when its worker takes it up, and a worker past the limit is ended and
// replaced, its frame refused.
import { getWebWorkerManager } from '@cornerstonejs/core';
import { collectGarbage } from '../chrome/bridge';
import { warmCodecs } from './codecWarmup';
import { MOST_DECODE_MS } from './codecs/budgets';

/** The name the image loader posts decode tasks to. */
export const DECODE_WORKER = 'dicomImageLoader';

/** At most max(1, min(4, floor(n / 2))) decode workers for n processors (2 when the browser says none). */
export function decodeWorkerCount(): number {
  const n = typeof navigator !== 'undefined' && navigator.hardwareConcurrency ? navigator.hardwareConcurrency : 2;
  return Math.max(1, Math.min(4, Math.floor(n / 2)));
}

const newDecodeWorker = () => new Worker(new URL('./codecs/decodeWorker.ts', import.meta.url), { type: 'module' });

/**
 * Registers the page's decode workers; before the image loader's own set-up,
 * which then leaves the name to them.
 */
export function registerDecodeWorkers(): void {
  const manager = getWebWorkerManager();
  manager.registerWorker(DECODE_WORKER, newDecodeWorker, { maxWorkerInstances: decodeWorkerCount(), overwrite: true });
  watchDecodeTime(manager as unknown as WatchedManager);
}

let decodeTimeLimit = MOST_DECODE_MS;

/** A tighter bound than MOST_DECODE_MS (or that one again, without an argument): how the bound itself is tested. */
export function setDecodeTimeLimit(ms: number = MOST_DECODE_MS): void {
  decodeTimeLimit = ms;
}

/** The refusal of a frame whose decode passed the limit. */
function decodeTooLong(): string {
  return `decoding the frame took longer than ${decodeTimeLimit / 1000} s: the decoder was stopped`;
}

type DecodeApi = { decodeTask(args: unknown): Promise<unknown> };

interface WatchedManager {
  getNextWorkerAPI(name: string): { api: DecodeApi; index: number } | null;
  terminateWorkerInstance(name: string, index: number): void;
  executeTask(name: string, method: string, args: unknown): Promise<unknown>;
  clvWatched?: boolean;
}

interface Task {
  args: unknown;
  settle(ok: boolean, value: unknown): void;
  timer?: ReturnType<typeof setTimeout>;
}

/**
 * A worker takes its tasks one after another, so only the oldest unsettled
 * task of each worker is being decoded: its time runs from when the one before
 * it settled. When it passes the limit the worker is ended (its slot made anew
 * on the next task), the task refused, and the tasks queued behind it posted
 * again.
 */
function watchDecodeTime(manager: WatchedManager): void {
  if (manager.clvWatched) return;
  manager.clvWatched = true;
  const queues = new Map<number, Task[]>();
  const startClock = (index: number) => {
    const head = queues.get(index)?.[0];
    if (!head || head.timer) return;
    head.timer = setTimeout(() => {
      const queue = queues.get(index) ?? [];
      queues.set(index, []);
      manager.terminateWorkerInstance(DECODE_WORKER, index);
      const [hung, ...waiting] = queue;
      hung.settle(false, new Error(decodeTooLong()));
      for (const t of waiting) {
        manager.executeTask(DECODE_WORKER, 'decodeTask', t.args).then(
          (v) => t.settle(true, v),
          (e) => t.settle(false, e),
        );
      }
    }, decodeTimeLimit);
  };
  const next = manager.getNextWorkerAPI.bind(manager);
  manager.getNextWorkerAPI = (name: string) => {
    const chosen = next(name);
    if (!chosen || name !== DECODE_WORKER) return chosen;
    const { api, index } = chosen;
    const timed: DecodeApi = {
      decodeTask: (args) =>
        new Promise((resolve, reject) => {
          const queue = queues.get(index) ?? [];
          queues.set(index, queue);
          let done = false;
          const task: Task = {
            args,
            settle(ok, value) {
              if (done) return;
              done = true;
              clearTimeout(task.timer);
              const q = queues.get(index);
              const at = q ? q.indexOf(task) : -1;
              if (q && at >= 0) q.splice(at, 1);
              startClock(index);
              if (ok) resolve(value);
              else reject(value);
            },
          };
          queue.push(task);
          startClock(index);
          api.decodeTask(args).then(
            (v) => task.settle(true, v),
            (e) => task.settle(false, e),
          );
        }),
    };
    return { api: timed, index };
  };
}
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
