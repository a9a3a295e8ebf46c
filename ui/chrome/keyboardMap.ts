// The window-wide keyboard map: one keydown listener that turns keys into the
// main component's commands. View keys (F12 family, Ctrl+Alt+T) work even in
// text fields; every other key is ignored while typing.
import { useEffect, useRef } from 'react';
import type { StackViewport } from '@cornerstonejs/core';
import { flip, oneToOne, resetView, rotateBy, toggleInvert } from '../tools/view';
import { noteKeyCommand, pressAgain } from './inputOrder';

export type ViewKeyAction = 'text' | 'lines' | 'patient' | 'measurements' | 'overlays' | 'tags';

export interface KeyboardCommands {
  /** The tool whose current key is this lower-case letter (first in table order), or null. */
  toolForKey(letter: string): string | null;
  /** The left-button default tool of the preferences. */
  defaultTool(): string;
  selectTool(id: string): void;
  withImage(fn: (vp: StackViewport) => void): boolean;
  deleteMeasurement(): void;
  applyPreset(key: number): boolean;
  toggleCine(): boolean;
  toggleSidebar(): boolean;
  stepSeries(delta: number): boolean;
  view(action: ViewKeyAction): void;
  askWindow(): boolean;
  /** Cancels the drawings in progress in every cell and removes them. */
  discardDrawing?(): void;
}

export interface KeyInput {
  code: string;
  key?: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  repeat?: boolean;
  /** The event's target is a text field, a select, or inside the DICOM tags panel. */
  typing?: boolean;
}

/** The view action of a key, whatever has focus; null when the key is no view key. */
export function viewKey(e: KeyInput): ViewKeyAction | null {
  if (e.metaKey) return null;
  if (e.code === 'F12') {
    if (e.ctrlKey && e.shiftKey && !e.altKey) return 'overlays';
    if (e.ctrlKey && !e.altKey && !e.shiftKey) return 'lines';
    if (e.shiftKey && !e.ctrlKey && !e.altKey) return 'patient';
    if (e.altKey && !e.ctrlKey && !e.shiftKey) return 'measurements';
    if (!e.ctrlKey && !e.altKey && !e.shiftKey) return 'text';
    return null;
  }
  // Shift may be held too: Control+Alt+T names only the keys that must be down.
  if (e.code === 'KeyT' && e.ctrlKey && e.altKey) return 'tags';
  return null;
}

/** Images a Page key moves. */
const PAGE_STEP = 10;

/**
 * Runs the command of one key; answers whether the key was used (its default
 * action is then prevented).
 */
export function runKey(e: KeyInput, c: KeyboardCommands): boolean {
  const v = viewKey(e);
  if (v) {
    if (!e.repeat) c.view(v);
    return true;
  }
  if (e.metaKey || e.ctrlKey || e.altKey) return false;
  if (e.typing) return false;
  if (e.shiftKey && e.code === 'KeyZ') return c.withImage(oneToOne);
  if (e.shiftKey && e.code === 'KeyW') return c.askWindow();
  const letter = /^Key([A-Z])$/.exec(e.code)?.[1].toLowerCase();
  if (letter && !e.shiftKey) {
    const tool = c.toolForKey(letter);
    if (tool) {
      c.selectTool(tool);
      return true;
    }
  }
  const digit = /^(?:Digit|Numpad)([1-9])$/.exec(e.code);
  if (digit) return c.applyPreset(Number(digit[1]));
  switch (e.code) {
    case 'Space':
      return c.toggleCine();
    case 'Escape':
      c.selectTool(c.defaultTool());
      return true;
    case 'KeyS':
      return c.toggleSidebar();
    case 'KeyH':
      c.view('patient');
      return true;
    case 'KeyI':
      return c.withImage(toggleInvert);
    case 'KeyR':
      return c.withImage((vp) => rotateBy(vp, e.shiftKey ? -90 : 90));
    case 'KeyF':
      return c.withImage((vp) => flip(vp, 'h'));
    case 'KeyV':
      return c.withImage((vp) => flip(vp, 'v'));
    case 'Home':
    case 'Digit0':
    case 'Numpad0':
      return c.withImage(resetView);
    case 'Delete':
    case 'Backspace':
      if (!e.repeat) c.deleteMeasurement();
      return true;
    case 'ArrowDown':
      return c.withImage((vp) => vp.scroll(1));
    case 'ArrowUp':
      return c.withImage((vp) => vp.scroll(-1));
    case 'PageDown':
      return c.withImage((vp) => vp.scroll(PAGE_STEP));
    case 'PageUp':
      return c.withImage((vp) => vp.scroll(-PAGE_STEP));
    case 'ArrowRight':
      return c.stepSeries(1);
    case 'ArrowLeft':
      return c.stepSeries(-1);
    default:
      return false;
  }
}

function isTyping(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  if (el.tagName === 'INPUT' || el.tagName === 'SELECT' || el.tagName === 'TEXTAREA' || el.isContentEditable) return true;
  return !!el.closest?.('.tags-panel');
}

/** Installs the keyboard map on the window while `enabled`. */
export function useKeyboardMap(enabled: boolean, commands: KeyboardCommands): void {
  const latest = useRef(commands);
  latest.current = commands;
  useEffect(() => {
    if (!enabled) return;
    const onKey = (e: KeyboardEvent) => {
      const used = runKey(
        {
          code: e.code,
          key: e.key,
          shiftKey: e.shiftKey,
          ctrlKey: e.ctrlKey,
          altKey: e.altKey,
          metaKey: e.metaKey,
          repeat: e.repeat,
          typing: isTyping(e.target),
        },
        latest.current,
      );
      if (!used) return;
      e.preventDefault();
      // A gesture pressed after this key (which reached the page late) was
      // begun under the old tool or view: it begins again under the new.
      const overtaken = noteKeyCommand(e);
      if (!overtaken) return;
      latest.current.discardDrawing?.();
      pressAgain(overtaken);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [enabled]);
}
