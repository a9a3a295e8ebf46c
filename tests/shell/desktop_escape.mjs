// Escape pressed through the X server closes each panel and dialog that says
// it does, in the real program: the time-intensity curve, ASPECTS, the stored
// report, Settings and the W/L dialog. The key reaches the page as a user's
// key does, so the keyboard map's own handling of it (the default tool) runs
// and re-renders the window while the same key press is still being handled.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';
import { pagesPdf } from '../../ui/test/fixtures/pdf.mjs';

const program = process.env.CALVORA;
const SIZE = 96;
const FRAMES = 4;

/** A four-frame XA run whose frames brighten one step each, so a curve over them has values. */
function makeRun(dir) {
  const raw = Buffer.alloc(SIZE * SIZE * 2 * FRAMES);
  for (let f = 0; f < FRAMES; f++) for (let p = 0; p < SIZE * SIZE; p++) raw.writeUInt16LE(100 + (p % SIZE) + f * 200, (f * SIZE * SIZE + p) * 2);
  writeFileSync(join(dir, 'run.raw'), raw);
  const dump = [
    '(0008,0016) UI =XRayAngiographicImageStorage', '(0008,0018) UI [2.25.45051]', '(0008,0020) DA [20260101]',
    '(0008,0060) CS [XA]', '(0010,0010) PN [Escape^Keys]', '(0010,0020) LO [4545]',
    '(0020,000d) UI [2.25.45052]', '(0020,000e) UI [2.25.45053]', '(0020,0011) IS [1]', '(0020,0013) IS [1]',
    '(0018,1063) DS [100]', `(0028,0008) IS [${FRAMES}]`, '(0028,0009) AT (0018,1063)',
    '(0028,0002) US 1', '(0028,0004) CS [MONOCHROME2]', `(0028,0010) US ${SIZE}`, `(0028,0011) US ${SIZE}`,
    '(0028,0100) US 16', '(0028,0101) US 16', '(0028,0102) US 15', '(0028,0103) US 0',
    '(0028,1050) DS [500]', '(0028,1051) DS [1000]', `(7fe0,0010) OW =${join(dir, 'run.raw')}`,
  ].join('\n');
  writeFileSync(join(dir, 'run.dump'), dump + '\n');
  const out = join(dir, 'run.dcm');
  const r = spawnSync('dump2dcm', ['-q', '+te', join(dir, 'run.dump'), out]);
  assert.equal(r.status, 0, String(r.stderr));
  return out;
}

const menuItem = (text) => [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent.includes(text));
const moreButton = () => document.querySelector('.toolbar [role=radiogroup] .menu-anchor > button');
const shown = (selector) => `async () => !!document.querySelector(${JSON.stringify(selector)})`;

/** Presses Escape through the X server and answers whether `selector` left the page. */
async function escapeCloses(app, win, selector) {
  app.xdotool('windowfocus', '--sync', win);
  app.xdotool('key', 'Escape');
  let open = true;
  await waitFor(`${selector} to close`, async () => !(open = await app.run(shown(selector))), 10000).catch(() => {});
  return !open;
}

test('Escape through the X server closes the curve, ASPECTS, Settings and the W/L dialog', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-escape-'));
  const app = await Desktop.start(program, { args: [makeRun(dir)] });
  try {
    await app.ready();
    await waitFor('the run', () => app.run(async () => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 1/4'), 60000);
    const win = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').trim().split('\n')[0];
    const offset = await app.pageOffset(win);
    app.xdotool('windowfocus', '--sync', win);

    // An ellipse drawn by the pointer, then its curve from the More menu.
    app.xdotool('key', 'e');
    const box = await app.run(async () => {
      const r = document.querySelector('.cell[data-cell="0"] .viewport').getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
    });
    const at = (dx, dy) => [String(box.x + offset[0] + dx), String(box.y + offset[1] + dy)];
    app.xdotool('mousemove', '--window', win, ...at(-30, -30));
    app.xdotool('mousedown', '1');
    for (let s = 1; s <= 6; s++) app.xdotool('mousemove', '--window', win, ...at(-30 + s * 10, -30 + s * 10));
    app.xdotool('mouseup', '1');
    await waitFor('the ellipse', () => app.run(async () => !!document.querySelector('.cell[data-cell="0"] svg ellipse')), 10000);
    await app.clickInPage(win, offset, moreButton);
    await app.clickInPage(win, offset, menuItem, 'Time curve ของ ROI');
    await waitFor('the curve', () => app.run(async (n) => document.querySelectorAll('.curve-panel tbody tr').length === n, FRAMES), 30000);
    assert.equal(await escapeCloses(app, win, '.curve-panel'), true, 'Escape closes the curve panel');

    await app.clickInPage(win, offset, moreButton);
    await app.clickInPage(win, offset, menuItem, 'ASPECTS (CT stroke)');
    await waitFor('the ASPECTS panel', () => app.run(shown('.aspects-panel')), 10000);
    assert.equal(await escapeCloses(app, win, '.aspects-panel'), true, 'Escape closes the ASPECTS panel');

    app.xdotool('key', 'ctrl+comma');
    await waitFor('the settings', () => app.run(shown('.modal.settings')), 10000);
    assert.equal(await escapeCloses(app, win, '.modal.settings'), true, 'Escape closes Settings');

    app.xdotool('key', 'shift+w');
    await waitFor('the W/L dialog', () => app.run(shown('.modal.window-dialog')), 10000);
    assert.equal(await escapeCloses(app, win, '.modal.window-dialog'), true, 'Escape closes the W/L dialog');
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('Escape through the X server closes the stored report', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-escape-'));
  const app = await Desktop.start(program, {
    args: [(() => {
      const pdf = join(dir, 'one.pdf');
      writeFileSync(pdf, pagesPdf(['Calvora escape page']));
      const file = join(dir, 'one.dcm');
      execFileSync('pdf2dcm', ['-q', '+t', 'One page', '-k', 'PatientName=ESCAPE^REPORT', '-k', 'PatientID=4546', pdf, file]);
      return file;
    })()],
  });
  try {
    await app.ready();
    await waitFor('the report panel', () => app.run(shown('.report-panel')), 60000);
    const win = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').trim().split('\n')[0];
    assert.equal(await escapeCloses(app, win, '.report-panel'), true, 'Escape closes the report panel');
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
