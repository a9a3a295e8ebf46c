// The shared behaviour of the page's drop-down menus: the button toggles the
// menu; while open, a press outside the anchor (seen in the capture phase) or
// Escape closes it. The listeners exist only while the menu is open. A menu
// that would reach past the window's right edge opens leftwards from the
// button's right edge instead.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';

export function useDropMenu() {
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const menu = anchor.current?.querySelector<HTMLElement>(':scope > [role=menu]');
    if (open && menu && menu.getBoundingClientRect().right > document.documentElement.clientWidth) menu.classList.add('align-end');
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!anchor.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);
  return { open, anchor, toggle: () => setOpen((o) => !o), close: () => setOpen(false) };
}
