// Page-level state classes on <html>, set before the first render.
import { inDesktopShell, invokeCommand } from './bridge';

function platformText(): string {
  return typeof navigator === 'undefined' ? '' : navigator.platform || navigator.userAgent;
}

async function refreshFullscreen(): Promise<void> {
  try {
    const full = await invokeCommand<boolean>('plugin:window|is_fullscreen');
    document.documentElement.classList.toggle('fullscreen', full === true);
  } catch {
    // The state is cosmetic: keep the last class.
  }
}

export function applyPageClasses(): void {
  if (!inDesktopShell) return;
  const root = document.documentElement;
  const platform = platformText();
  if (/Mac/i.test(platform)) root.classList.add('mac-titlebar');
  if (/Win/i.test(platform)) root.classList.add('windows');
  void refreshFullscreen();
  window.addEventListener('resize', () => void refreshFullscreen());
}
