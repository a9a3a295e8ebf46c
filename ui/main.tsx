import { createRoot } from 'react-dom/client';
import { applyPageClasses } from './chrome/shell';
import './chrome/theme.css';
import './tools/install';
import { installMeasurementLink } from './app/measurementLink';
import { App } from './app/App';
import { warmImagingWhenIdle } from './viewer/warmup';

applyPageClasses();
installMeasurementLink();
createRoot(document.getElementById('root')!).render(<App />);
warmImagingWhenIdle();
