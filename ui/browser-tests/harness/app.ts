// The whole window's page, mounted on demand in the harness so that a test
// drives the real window while it reaches the engine through window.clv.
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';

async function mountApp(): Promise<void> {
  await import('../../chrome/theme.css');
  await import('../../tools/install');
  await import('../../app/install');
  const { App } = await import('../../app/App');
  const root = document.createElement('div');
  root.id = 'root';
  root.style.cssText = 'position:fixed;inset:0';
  document.body.appendChild(root);
  createRoot(root).render(createElement(App));
}

Object.assign(window, { clvApp: { mountApp } });
