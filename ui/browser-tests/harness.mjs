// Headless Chromium (Debian's) driven by playwright-core against the built page
// served from a loopback port. Never downloads a browser.
import { chromium } from 'playwright-core';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.pdf': 'application/pdf',
  '.dcm': 'application/dicom',
};

/** Serves `root` (and extra folders under /__fixtures/) on 127.0.0.1, a free port. */
export async function serve(root, extra = {}) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    let file;
    const m = url.pathname.match(/^\/__([a-z]+)\/(.*)$/);
    if (m && extra[m[1]]) file = path.join(extra[m[1]], decodeURIComponent(m[2]));
    else file = path.join(root, decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname));
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404);
        res.end();
        return;
      }
      res.writeHead(200, { 'Content-Type': MIME[path.extname(file)] ?? 'application/octet-stream' });
      res.end(data);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

export const CHROMIUM = process.env.CLV_CHROMIUM || '/usr/bin/chromium';

/** `angle`: the GL under WebGL; 'gl-egl' is Mesa's, which honours shader precision and offers norm16. */
export async function launch({ angle = 'swiftshader' } = {}) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      `--use-angle=${angle}`,
      '--enable-unsafe-swiftshader',
      '--ignore-gpu-blocklist',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1000, height: 700 },
  });
  // Every test page starts with the agreement accepted, unless the test stored
  // another value itself (the gate's own tests do).
  await context.addInitScript(() => {
    try {
      if (localStorage.getItem('clv.eula') === null) localStorage.setItem('clv.eula', '1.2');
    } catch {
      // pages without storage
    }
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

/** Just enough of the shell's bridge for the page to hear application-menu events. */
export function menuShell(answers = {}) {
  const listeners = new Map();
  window.__fireMenu = (id) => (listeners.get('clv-menu') ?? []).forEach((h) => h(id));
  window.__CLV_IPC__ = {
    label: 'main',
    async invoke(cmd, args) {
      (window.__calls ??= []).push([cmd, args]);
      if (cmd in answers) {
        if (answers[cmd].fail) throw answers[cmd].fail;
        return answers[cmd].ok;
      }
      return null;
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return () => {};
    },
    async emit() {},
    async emitTo() {},
    Channel: class {
      onmessage = null;
    },
  };
}
