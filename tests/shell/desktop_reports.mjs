// The real desktop program opens a study that holds only a stored report: a
// two-page PDF made by pdf2dcm shows its pages in WebKitGTK with each text
// layer over its own page, and the zoom button takes a real click through the
// X server; pydicom's test-SR.dcm shows its names and values apart.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desktop, waitFor } from './desktop.mjs';
import { pagesPdf } from '../../ui/test/fixtures/pdf.mjs';

const program = process.env.CALVORA;
const PYDICOM_SR = fileURLToPath(new URL('../../ui/test/data/pydicom/test-SR.dcm', import.meta.url));

/** Starts the program with one file on its command line and waits for the report panel. */
async function withReport(file, what, check) {
  const app = await Desktop.start(program, { args: [file] });
  try {
    await app.ready();
    await waitFor(what, () => app.run(async () => !!document.querySelector('.report-panel')), 60000);
    await check(app);
  } finally {
    await app.stop();
  }
}

test('a PDF report alone opens; each page’s text lies on its page, and a real click on the zoom button zooms', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-reports-'));
  try {
    const pdf = join(dir, 'two.pdf');
    writeFileSync(pdf, pagesPdf(['Calvora first page text', 'Calvora second page text']));
    const file = join(dir, 'two.dcm');
    execFileSync('pdf2dcm', ['-q', '+t', 'Two pages', '-k', 'PatientName=PDF^ONLY', '-k', 'PatientID=3131', pdf, file]);
    await withReport(file, 'the report panel', async (app) => {
      await waitFor('both pages with their text', () => app.run(async () => document.querySelectorAll('.report-panel .pdf-page .textLayer span').length >= 2), 30000);
      const pages = await app.run(async () =>
        [...document.querySelectorAll('.report-panel .pdf-page')].map((p) => {
          const c = p.querySelector('canvas').getBoundingClientRect();
          const t = p.querySelector('.textLayer').getBoundingClientRect();
          const span = [...p.querySelectorAll('.textLayer span')].find((s) => s.textContent.trim()).getBoundingClientRect();
          return { canvas: [c.left, c.top, c.width, c.height], layer: [t.left, t.top, t.width, t.height], spanInside: span.top >= c.top && span.bottom <= c.bottom };
        }),
      );
      assert.equal(pages.length, 2);
      for (const [i, p] of pages.entries()) {
        p.layer.forEach((v, k) => assert.ok(Math.abs(v - p.canvas[k]) <= 1, `page ${i + 1}: text layer ${p.layer} over canvas ${p.canvas}`));
        assert.ok(p.spanInside, `page ${i + 1}'s text lies on page ${i + 1}`);
      }
      assert.ok(Math.abs(pages[1].canvas[1] - (pages[0].canvas[1] + pages[0].canvas[3]) - 12) <= 1, 'pages 12 px apart');

      const win = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').trim().split('\n')[0];
      const [dx, dy] = await app.pageOffset(win);
      const at = await app.run(async () => {
        const r = document.querySelector('.report-panel button[title="ขยาย / ย่อ"]').getBoundingClientRect();
        return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
      });
      app.xdotool('mousemove', '--window', win, String(at.x + dx), String(at.y + dy));
      app.xdotool('click', '1');
      let label = '';
      await waitFor('the zoom step', async () => (label = await app.run(async () => document.querySelector('.report-panel button[title="ขยาย / ย่อ"]').textContent)) === '×1.5', 10000).catch(() => {});
      assert.equal(label, '×1.5', 'a click on the zoom button zooms');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('pydicom’s test-SR.dcm alone opens with each name apart from its value', async () => {
  await withReport(PYDICOM_SR, 'the report panel', async (app) => {
    await waitFor('the report lines', () => app.run(async () => document.querySelectorAll('.report-panel .sr-line').length > 3), 20000);
    const lines = await app.run(async () =>
      [...document.querySelectorAll('.report-panel .sr-line')]
        .filter((l) => l.querySelector('.sr-name').textContent)
        .map((l) => {
          const n = l.querySelector('.sr-name').getBoundingClientRect();
          const v = l.querySelector('.sr-value').getBoundingClientRect();
          return [l.querySelector('.sr-name').textContent, v.left - n.right];
        }),
    );
    assert.ok(lines.some(([name]) => name === 'Diameter'), JSON.stringify(lines));
    for (const [name, gap] of lines) assert.ok(gap >= 6, `${name}: its value starts ${gap} px after it`);
  });
});
