// Digits 1 to 9 apply the preset with that key to the active cell, read by the
// key's position so a Thai layout works.
import { useEffect } from 'react';
import { applyWindow, naturalOf, presetList } from '../tools/view';
import type { ViewerState } from './viewerState';

export function usePresetKeys(s: ViewerState): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey || e.shiftKey || e.repeat) return;
      const target = e.target as HTMLElement | null;
      if (target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable)) return;
      const m = /^(?:Digit|Numpad)([1-9])$/.exec(e.code);
      if (!m) return;
      const vp = s.viewports.get(s.model.active);
      const id = vp?.getCurrentImageId();
      if (!vp || !id) return;
      const entry = presetList(vp, String(naturalOf(id).Modality ?? '')).find((p) => p.key === Number(m[1]));
      if (!entry) return;
      e.preventDefault();
      applyWindow(vp, entry.ww, entry.wl);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [s]);
}
