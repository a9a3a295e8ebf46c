// Page-level state classes on <html>, set before the first render.
import { inDesktopShell, invokeCommand, listenEvent } from './bridge';

function isMac(): boolean {
  return /Mac/i.test(navigator.platform || navigator.userAgent);
}

function isWindows(): boolean {
  return /Win/i.test(navigator.platform || navigator.userAgent);
}

async function refreshFullscreen(): Promise<void> {
  try {
    const full = await invokeCommand<boolean>('is_fullscreen');
    document.documentElement.classList.toggle('fullscreen', full === true);
  } catch {
    // The window's state is cosmetic here: keep the last class.
  }
}

export function applyPageClasses(): void {
  const root = document.documentElement;
  if (!inDesktopShell) return;
  if (isMac()) {
    root.classList.add('mac-titlebar');
    void refreshFullscreen();
    window.addEventListener('resize', () => void refreshFullscreen());
    listenEvent('resized', () => void refreshFullscreen());
  }
  if (isWindows()) root.classList.add('windows');
}
