// The rate at which a playing cell really draws new frames: the clip player
// asks for a rate, but a slow draw (a large frame, a busy machine) reaches
// less, and the bar must not claim what is not shown.
import { useEffect, useState, type RefObject } from 'react';
import { Enums, getEnabledElement } from '@cornerstonejs/core';

/** Frames drawn within this span make the figure. */
const RATE_WINDOW_MS = 2000;
/** The figure is given once this much playing has been seen. */
const RATE_FIRST_MS = 1000;
const RATE_REFRESH_MS = 500;
/** A reached rate below this share of the chosen one is shown beside it. */
const RATE_SHORT = 0.9;

/** Counts the frames drawn on `element` (renders that show another frame than the last one drawn). */
export function watchDrawnFrames(element: HTMLElement, now: () => number = () => performance.now()): { rate(): number | null; stop(): void } {
  const started = now();
  const drawn: number[] = [];
  let last: number | null = null;
  const onRendered = () => {
    const index = getEnabledElement(element as HTMLDivElement)?.viewport?.getCurrentImageIdIndex?.();
    if (index == null || index === last) return;
    last = index;
    drawn.push(now());
  };
  element.addEventListener(Enums.Events.IMAGE_RENDERED, onRendered);
  return {
    rate: () => {
      const t = now();
      const from = Math.max(started, t - RATE_WINDOW_MS);
      if (t - started < RATE_FIRST_MS) return null;
      while (drawn.length && drawn[0] < from) drawn.shift();
      return (drawn.length * 1000) / (t - from);
    },
    stop: () => element.removeEventListener(Enums.Events.IMAGE_RENDERED, onRendered),
  };
}

/** The whole frames per second reached while the cell plays at `fps`, or null while it keeps up (or is just starting). */
export function useReachedFps(element: RefObject<HTMLElement | null>, fps: number): number | null {
  const [reached, setReached] = useState<number | null>(null);
  useEffect(() => {
    const el = element.current;
    setReached(null);
    if (!el) return;
    const watch = watchDrawnFrames(el);
    const timer = setInterval(() => {
      const r = watch.rate();
      setReached(r != null && r < fps * RATE_SHORT ? Math.round(r) : null);
    }, RATE_REFRESH_MS);
    return () => {
      clearInterval(timer);
      watch.stop();
    };
  }, [element, fps]);
  return reached;
}
