// The application menu's events and the window shortcuts: New Window, the
// second window of the set and Settings.
import { useEffect } from 'react';
import { inDesktopShell, listenEvent } from '../chrome/bridge';
import type { CommandOps } from './commandOps';
import type { ViewerState, ViewerUi } from './viewerState';

export const isMac = typeof navigator !== 'undefined' && /mac/i.test(navigator.platform);

/** A shortcut as the platform spells it: ⌘N on a Mac, Ctrl+N elsewhere. */
export function shortcutLabel(key: string): string {
  return isMac ? `⌘${key}` : `Ctrl+${key}`;
}

/** The second-window shortcut: ⇧⌘N on a Mac, Ctrl+Shift+N elsewhere. */
export function shiftShortcutLabel(key: string): string {
  return isMac ? `⇧⌘${key}` : `Ctrl+Shift+${key}`;
}

/** The keyboard map is off while a dialog, a menu or a long task holds the window. */
export function keyboardMapEnabled(ui: ViewerUi, promptOpen: boolean): boolean {
  return !(
    promptOpen ||
    ui.windowDialog ||
    ui.contextMenu ||
    ui.settings ||
    ui.feedbackOpen ||
    ui.privacyOpen ||
    ui.movieProgress ||
    ui.mprPreload
  );
}

/** What an application-menu item id does in this window. */
export function runMenuItem(id: string, s: ViewerState, commands: CommandOps, checkForUpdate?: () => void): void {
  switch (id) {
    case 'settings':
      commands.openSettings('mouse');
      break;
    case 'eula':
      s.setUi({ eulaOpen: true });
      break;
    case 'feedback':
      commands.openFeedback();
      break;
    case 'new-window':
      void commands.newWindow();
      break;
    case 'second-window':
      void commands.secondWindow();
      break;
    case 'updates':
      commands.openSettings('update');
      checkForUpdate?.();
      break;
    default:
      break;
  }
}

/** The window-wide shortcut of a key event, if it is one. */
export function windowShortcut(e: Pick<KeyboardEvent, 'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'code' | 'key'>, mac = isMac): 'new' | 'second' | 'settings' | null {
  const command = mac ? e.metaKey : e.ctrlKey;
  const other = mac ? e.ctrlKey : e.metaKey;
  if (!command || other || e.altKey) return null;
  if (e.code === 'KeyN') return e.shiftKey ? 'second' : 'new';
  if (!mac && !e.shiftKey && (e.key === ',' || e.code === 'Comma')) return 'settings';
  return null;
}

export function useWindowCommands(s: ViewerState, commands: CommandOps, checkForUpdate?: () => void): void {
  useEffect(() => {
    if (!inDesktopShell) return;
    const stopMenu = listenEvent<string>('clv-menu', (id) => runMenuItem(String(id), s, commands, checkForUpdate));
    const onKey = (e: KeyboardEvent) => {
      const which = windowShortcut(e);
      if (!which) return;
      e.preventDefault();
      if (e.repeat) return;
      if (which === 'new') void commands.newWindow();
      else if (which === 'second') void commands.secondWindow();
      else commands.openSettings('mouse');
    };
    window.addEventListener('keydown', onKey);
    return () => {
      stopMenu();
      window.removeEventListener('keydown', onKey);
    };
  }, [s, commands, checkForUpdate]);
}
