// Whether a one-line bar is too narrow for its full content: the bar then
// drops its button labels (its `crowded` look) and takes them back once it is
// as wide as the full content needed. Measured, not guessed from the window's
// width, so fonts and the buttons present decide.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

/** Rounding of fractional widths. */
const SLACK_PX = 1;

/** `content` names what the bar shows (collapsed or not, …); a change measures the full content again. */
export function useCrowded<T extends HTMLElement>(content: unknown): { ref: RefObject<T | null>; crowded: boolean } {
  const ref = useRef<T>(null);
  const [crowded, setCrowded] = useState(false);
  const state = useRef({ crowded: false, needs: 0, content });
  const set = (value: boolean) => {
    state.current.crowded = value;
    setCrowded(value);
  };
  const check = useRef(() => {
    const el = ref.current;
    if (!el) return;
    const s = state.current;
    if (!s.crowded) {
      if (el.scrollWidth > el.clientWidth + SLACK_PX) {
        s.needs = el.scrollWidth;
        set(true);
      }
    } else if (el.clientWidth >= s.needs) {
      set(false);
    }
  }).current;

  // After every render: what the bar holds may have grown or shrunk.
  useLayoutEffect(() => {
    if (state.current.content !== content) {
      state.current.content = content;
      if (state.current.crowded) {
        set(false);
        return;
      }
    }
    check();
  });

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const observer = new ResizeObserver(check);
    observer.observe(el);
    return () => observer.disconnect();
  }, [check]);

  return { ref, crowded };
}
