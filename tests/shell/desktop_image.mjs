// A DICOM file handed to the real desktop program at start is read through
// the file plugin and drawn: the page marks its first image and its canvas
// holds pixels that are not all black.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mkdtempSync, rmSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';
import { makeSlice } from './slice.mjs';

const program = process.env.CALVORA;

test('a file handed over at start is shown and takes side buttons and the right click', async () => {
  // The page reads files through the file plugin, which reaches only $HOME.
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-image-'));
  const file = makeSlice(dir);
  const app = await Desktop.start(program, { args: [file] });
  try {
    await app.ready();
    await waitFor('the first image', () => app.run(async () => document.documentElement.dataset.firstImage === 'shown'), 60000);
    // The mark comes with the render call; the canvas may be painted a frame later.
    const litPixels = () => app.run(async () => {
      let most = 0;
      for (const canvas of document.querySelectorAll('canvas')) {
        const ctx = canvas.getContext('2d');
        if (!ctx || !canvas.width || !canvas.height) continue;
        const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
        let n = 0;
        for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] > 30) n++;
        most = Math.max(most, n);
      }
      return most;
    });
    let lit = 0;
    await waitFor('lit pixels', async () => (lit = await litPixels()) > 1000, 20000).catch(() => {});
    assert.ok(lit > 1000, `only ${lit} lit pixels`);

    // Over the image, a side button reaches the viewer as a side-button event
    // and a right click still asks the cell for its menu.
    app.xdotool('mousemove', '300', '400');
    app.xdotool('click', '8');
    await waitFor('the side button', () => app.run(async () => document.documentElement.dataset.clvSideButton === 'up 3'));
    app.xdotool('click', '3');
    await waitFor('the cell menu', () => app.run(async () => !!document.documentElement.dataset.clvMenu));
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
