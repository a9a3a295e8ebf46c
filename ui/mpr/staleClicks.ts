// Controls that appear after a long task must not take the pointer presses
// made before they were there: the page queues input while it is busy and
// hands it to whatever lies under the pointer once it is free.
import { useLayoutEffect, useRef, type SyntheticEvent } from 'react';

export interface FreshInputHandlers {
  onPointerDownCapture(e: SyntheticEvent): void;
  onMouseDownCapture(e: SyntheticEvent): void;
  onMouseUpCapture(e: SyntheticEvent): void;
  onClickCapture(e: SyntheticEvent): void;
}

/** Capture handlers for the element that holds the controls: presses older than its showing are dropped. */
export function useFreshInputOnly(): FreshInputHandlers {
  const shownAt = useRef(Infinity);
  useLayoutEffect(() => {
    shownAt.current = performance.now();
  }, []);
  const drop = (e: SyntheticEvent) => {
    // Event times and performance.now() share the page's time origin.
    if (e.nativeEvent.timeStamp >= shownAt.current) return;
    e.preventDefault();
    e.stopPropagation();
  };
  return { onPointerDownCapture: drop, onMouseDownCapture: drop, onMouseUpCapture: drop, onClickCapture: drop };
}
