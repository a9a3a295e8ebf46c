import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { CrashScreen } from './chrome/CrashScreen';
import { initExtendedDesktop } from './chrome/desktop';
import { applyPageClasses } from './chrome/shell';
import { installSideButtons } from './chrome/sideButtons';
import { preloadLaterChunks } from './chrome/laterChunks';
import { startHandover } from './app/handover';
import './chrome/theme.css';

applyPageClasses();
installSideButtons();
// Files handed over at start are scanned and read while the viewer's modules load.
startHandover();
// The first render waits (at most 1 s) for the desktop's answer, which decides the default layout.
const desktopAnswered = initExtendedDesktop();
// The window shows its own background and the outline of its bars at once
// (index.html styles the empty root): the heavy modules (imaging engine,
// tools, codecs) are fetched and compiled only after that first frame, since
// compiling them holds the main thread for most of a second.
const firstFrame = new Promise<void>((resolve) =>
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      performance.mark('clv-first-paint');
      resolve();
    }),
  ),
);
void (async () => {
  await firstFrame;
  preloadLaterChunks();
  await import('./tools/install');
  performance.mark('clv-tools-in');
  await import('./app/install');
  const [{ App }, { warmDecoders, warmImagingWhenIdle }] = await Promise.all([import('./app/App'), import('./viewer/warmup')]);
  performance.mark('clv-viewer-in');
  void warmDecoders();
  await desktopAnswered;
  performance.mark('clv-desktop-answered');
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <CrashScreen>
        <App />
      </CrashScreen>
    </StrictMode>,
  );
  warmImagingWhenIdle();
})();
