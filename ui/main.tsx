import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { CrashScreen } from './chrome/CrashScreen';
import { applyPageClasses } from './chrome/shell';
import './chrome/theme.css';
import './tools/install';
import './app/install';
import { App } from './app/App';
import { warmImagingWhenIdle } from './viewer/warmup';

applyPageClasses();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <CrashScreen>
      <App />
    </CrashScreen>
  </StrictMode>,
);
warmImagingWhenIdle();
