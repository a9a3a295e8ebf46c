// A stack waiting for its first image comes before the work that would take
// the page's thread from it: further files of a load wait to register and
// thumbnails wait to be drawn until the image is on screen (or its load has
// failed). Each hold ends by itself after a while, so nothing waits for an
// image that never comes.
import { Enums, eventTarget } from '@cornerstonejs/core';

/** The longest a hold keeps other work waiting. */
const HOLD_MS = 3000;

let holds = 0;
let waiters: (() => void)[] = [];
/** Holds that end with the next image on screen. */
const shownWaiters = new Set<() => void>();

function release(): void {
  if (--holds > 0) return;
  const run = waiters;
  waiters = [];
  for (const w of run) w();
}

/** One hold; the answer ends it (a second call does nothing). */
function hold(): () => void {
  holds++;
  let done = false;
  const timer = setTimeout(() => end(), HOLD_MS);
  const end = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    release();
  };
  return end;
}

/** Holds other work while `work` (a stack being put on screen) runs. */
export function holdWhile<T>(work: Promise<T>): Promise<T> {
  return work.finally(hold());
}

/** Holds other work until the next image is shown in a cell or an image fails to load. */
export function holdUntilShown(): void {
  const end = hold();
  const done = () => {
    eventTarget.removeEventListener(Enums.Events.IMAGE_LOAD_FAILED, done);
    eventTarget.removeEventListener(Enums.Events.IMAGE_LOAD_ERROR, done);
    shownWaiters.delete(done);
    end();
  };
  eventTarget.addEventListener(Enums.Events.IMAGE_LOAD_FAILED, done);
  eventTarget.addEventListener(Enums.Events.IMAGE_LOAD_ERROR, done);
  shownWaiters.add(done);
}


/** A cell put an image on screen. */
export function imageShown(): void {
  for (const w of [...shownWaiters]) w();
}

/** Settles once nothing holds. */
export function whenImagesShown(): Promise<void> {
  return holds === 0 ? Promise.resolve() : new Promise((resolve) => waiters.push(resolve));
}
