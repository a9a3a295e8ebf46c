import { createRoot } from 'react-dom/client';
import { applyPageClasses } from './chrome/shell';
import './chrome/theme.css';
import { App } from './app/App';

applyPageClasses();
createRoot(document.getElementById('root')!).render(<App />);
