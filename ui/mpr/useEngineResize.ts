// Resizes the rendering engine as soon as a plane or the 3D element changes size.
import { useEffect, type RefObject } from 'react';
import { imagingEngine } from '../viewer/engine';

export function useEngineResize(elements: RefObject<HTMLDivElement | null>[]): void {
  useEffect(() => {
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      try {
        imagingEngine().resize(true, false);
      } catch {
        // The engine may be between views.
      }
    });
    for (const el of elements) if (el.current) observer.observe(el.current);
    return () => observer.disconnect();
    // The elements are fixed for the view's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
