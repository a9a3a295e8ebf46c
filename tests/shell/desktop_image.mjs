// A DICOM file handed to the real desktop program at start is read through
// the file plugin and drawn: the page marks its first image and its canvas
// holds pixels that are not all black.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';

const program = process.env.CALVORA;

// A 128 x 128 CT slice with a gradient, made by DCMTK's dump2dcm.
function makeSlice(dir) {
  const raw = Buffer.alloc(128 * 128 * 2);
  for (let y = 0; y < 128; y++) for (let x = 0; x < 128; x++) raw.writeUInt16LE((x * 8 + y * 4) % 1000, (y * 128 + x) * 2);
  writeFileSync(join(dir, 'px.raw'), raw);
  const dump = [
    '(0008,0016) UI =CTImageStorage', '(0008,0018) UI [2.25.1711]', '(0008,0020) DA [20260101]',
    '(0008,0060) CS [CT]', '(0010,0010) PN [Smoke^Test]', '(0010,0020) LO [123456789]',
    '(0020,000d) UI [2.25.1712]', '(0020,000e) UI [2.25.1713]', '(0020,0013) IS [1]',
    '(0028,0002) US 1', '(0028,0004) CS [MONOCHROME2]', '(0028,0010) US 128', '(0028,0011) US 128',
    '(0028,0100) US 16', '(0028,0101) US 16', '(0028,0102) US 15', '(0028,0103) US 0',
    '(0028,1050) DS [500]', '(0028,1051) DS [1000]', `(7fe0,0010) OW =${join(dir, 'px.raw')}`,
  ].join('\n');
  writeFileSync(join(dir, 'slice.dump'), dump + '\n');
  const out = join(dir, 'slice.dcm');
  const r = spawnSync('dump2dcm', ['-q', '+te', join(dir, 'slice.dump'), out]);
  assert.equal(r.status, 0, String(r.stderr));
  return out;
}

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
