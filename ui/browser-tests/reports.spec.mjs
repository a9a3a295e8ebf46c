// The stored-report viewer on objects made by DCMTK: an encapsulated PDF
// shows its text as a text layer, a structured report its tree; video objects
// around streams made by ffmpeg play or say why not.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { pagesPdf, textPdf } from '../test/fixtures/pdf.mjs';
import { encapsulated, part10, patient } from '../test/fixtures/dicom.mjs';

const VIDEO_ENDOSCOPIC = '1.2.840.10008.5.1.4.1.1.77.1.1.1';
/** pydicom's test-SR.dcm (see its README): a study that holds one structured report and no image. */
const PYDICOM_SR = fileURLToPath(new URL('../test/data/pydicom/test-SR.dcm', import.meta.url));

// A video object around a 16-frame test picture encoded by ffmpeg,
// under the transfer syntax 1.2.840.10008.1.2.4.{syntax}.
function videoObject(fixtures, name, syntax, ffmpegArgs) {
  const stream = path.join(fixtures, `${name}.stream`);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=8', '-frames:v', '16', ...ffmpegArgs, stream]);
  const bytes = fs.readFileSync(stream);
  const file = part10({
    sopClass: VIDEO_ENDOSCOPIC,
    sopInstance: `2.25.6601${syntax}`,
    transferSyntax: `1.2.840.10008.1.2.4.${syntax}`,
    elements: [...patient(), [0x0020000d, 'UI', `2.25.6602${syntax}`], [0x00280010, 'US', 120], [0x00280011, 'US', 160]],
    raw: encapsulated([bytes.subarray(0, 1000), bytes.subarray(1000)]),
  });
  fs.writeFileSync(path.join(fixtures, `${name}.dcm`), file);
}

const SR_DUMP = `
(0008,0016) UI =BasicTextSRStorage
(0008,0018) UI [2.25.77001]
(0008,0060) CS [SR]
(0010,0010) PN [DOE^JANE]
(0010,0020) LO [77]
(0020,000d) UI [2.25.77002]
(0020,000e) UI [2.25.77003]
(0040,a040) CS [CONTAINER]
(0040,a043) SQ
(fffe,e000) -
(0008,0100) SH [11528-7]
(0008,0102) SH [LN]
(0008,0104) LO [Radiology Report]
(fffe,e00d) -
(fffe,e0dd) -
(0040,a050) CS [SEPARATE]
(0040,a730) SQ
(fffe,e000) -
(0040,a010) CS [CONTAINS]
(0040,a040) CS [TEXT]
(0040,a043) SQ
(fffe,e000) -
(0008,0100) SH [121071]
(0008,0102) SH [DCM]
(0008,0104) LO [Finding]
(fffe,e00d) -
(fffe,e0dd) -
(0040,a160) UT [<b>No bleed</b>]
(fffe,e00d) -
(fffe,e0dd) -
`;

// An Enhanced SR as DCMTK's xml2dsr writes it: nested containers, a measurement with units, a code and a text.
const SR_XML = `<?xml version="1.0" encoding="UTF-8"?>
<report type="Enhanced SR">
<sopclass uid="1.2.840.10008.5.1.4.1.1.88.22">EnhancedSRStorage</sopclass>
<modality>SR</modality>
<patient><id>880088</id><name><first>SOMSRI</first><last>RAKDEE</last></name></patient>
<study uid="2.25.88002"><date>20240105</date><time>101500</time></study>
<series uid="2.25.88003"><number>9</number></series>
<instance uid="2.25.88001"><number>1</number></instance>
<document>
<completion flag="COMPLETE"></completion>
<verification flag="UNVERIFIED"></verification>
<content>
<date>20240105</date><time>103000</time>
<container flag="SEPARATE">
<concept><value>18748-4</value><scheme><designator>LN</designator></scheme><meaning>Diagnostic Imaging Report</meaning></concept>
<container flag="SEPARATE">
<relationship>CONTAINS</relationship>
<concept><value>121070</value><scheme><designator>DCM</designator></scheme><meaning>Findings</meaning></concept>
<num>
<relationship>CONTAINS</relationship>
<concept><value>G-A22A</value><scheme><designator>SRT</designator></scheme><meaning>Length</meaning></concept>
<value>12.5</value>
<unit><value>mm</value><scheme><designator>UCUM</designator></scheme><meaning>millimeter</meaning></unit>
</num>
<code>
<relationship>CONTAINS</relationship>
<concept><value>G-C0E3</value><scheme><designator>SRT</designator></scheme><meaning>Finding Site</meaning></concept>
<value>T-71000</value><scheme><designator>SRT</designator></scheme><meaning>Kidney</meaning>
</code>
</container>
<text>
<relationship>CONTAINS</relationship>
<concept><value>121072</value><scheme><designator>DCM</designator></scheme><meaning>Impression</meaning></concept>
<value>Small cyst &lt;img src=x onerror=alert(1)&gt;
second line</value>
</text>
</container>
</content>
</document>
</report>
`;

export async function setup({ fixtures }) {
  const pdf = path.join(fixtures, 'text-report.pdf');
  fs.writeFileSync(pdf, textPdf('Calvora kidney report line'));
  execFileSync('pdf2dcm', ['-q', '+t', 'Kidney', pdf, path.join(fixtures, 'text-report.dcm')]);
  const dump = path.join(fixtures, 'sr.dump');
  fs.writeFileSync(dump, SR_DUMP);
  execFileSync('dump2dcm', ['-q', '+E', dump, path.join(fixtures, 'sr.dcm')]);
  const xml = path.join(fixtures, 'sr-enhanced.xml');
  fs.writeFileSync(xml, SR_XML);
  execFileSync('xml2dsr', ['-q', xml, path.join(fixtures, 'sr-enhanced.dcm')]);
  const symbol = path.join(fixtures, 'symbol-report.pdf');
  fs.writeFileSync(symbol, textPdf('abc', 'Symbol'));
  execFileSync('pdf2dcm', ['-q', '+t', 'Symbols', symbol, path.join(fixtures, 'symbol-report.dcm')]);
  const twoPages = path.join(fixtures, 'two-pages.pdf');
  fs.writeFileSync(twoPages, pagesPdf(['Calvora first page text', 'Calvora second page text']));
  execFileSync('pdf2dcm', ['-q', '+t', 'Two pages', '-k', 'PatientName=PDF^ONLY', '-k', 'PatientID=3131', twoPages, path.join(fixtures, 'two-pages.dcm')]);
  videoObject(fixtures, 'video-h264', 102, ['-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-f', 'h264']);
  videoObject(fixtures, 'video-mpeg2', 100, ['-c:v', 'mpeg2video', '-f', 'mpeg2video']);
}

async function mount(page, harnessUrl, url) {
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  return page.evaluate(async (u) => {
    const c = window.clv;
    c.initImaging();
    const r = await c.registerDicomFile({ data: await c.fetchBytes(u) }, () => true);
    const el = document.createElement('div');
    el.id = 'report-host';
    el.style.cssText = 'position:relative;width:600px;height:800px';
    document.body.appendChild(el);
    c.mountReportPanel(el, r);
    return r.format;
  }, url);
}

/** The viewer window with one file opened in it, as a user chooses it. */
async function openInWindow(page, baseUrl, file) {
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(`${baseUrl}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
  await page.setInputFiles('input[data-testid=file-input]', file);
}

/** Where the page boxes, their canvases and their text layers lie, and the text spans of each page. */
const pdfLayout = (page) =>
  page.evaluate(() => {
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
    };
    const area = document.querySelector('.report-panel .pdf-pages');
    return {
      area: box(area),
      pages: [...area.querySelectorAll('.pdf-page')].map((p) => ({
        box: box(p),
        canvas: box(p.querySelector('canvas')),
        text: p.querySelector('.textLayer') && box(p.querySelector('.textLayer')),
        spans: [...p.querySelectorAll('.textLayer span')].filter((s) => s.textContent.trim()).map((s) => ({ text: s.textContent, box: box(s) })),
      })),
    };
  });

/** Dark pixels the canvas of page `n` (from 0) draws inside a page rectangle, and its pixel count there. */
const darkPixelsIn = (page, n, rect) =>
  page.evaluate(
    ([n, rect]) => {
      const canvas = document.querySelectorAll('.report-panel .pdf-page canvas')[n];
      const r = canvas.getBoundingClientRect();
      const sx = canvas.width / r.width;
      const sy = canvas.height / r.height;
      const x = Math.max(0, Math.floor((rect.left - r.left) * sx));
      const y = Math.max(0, Math.floor((rect.top - r.top) * sy));
      const w = Math.min(canvas.width - x, Math.ceil(rect.width * sx));
      const h = Math.min(canvas.height - y, Math.ceil(rect.height * sy));
      if (w <= 0 || h <= 0) return { dark: 0, all: 0 };
      const d = canvas.getContext('2d').getImageData(x, y, w, h).data;
      let dark = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] < 128) dark++;
      return { dark, all: w * h };
    },
    [n, rect],
  );

export const tests = [
  {
    name: 'a study of one PDF report opens it; its pages stack centred 12 px apart with each text layer over its own drawn page, and a mouse click on the zoom button zooms',
    async run({ page, baseUrl, fixtures, errors }) {
      await openInWindow(page, baseUrl, path.join(fixtures, 'two-pages.dcm'));
      await page.waitForFunction(() => document.querySelectorAll('.report-panel .pdf-page .textLayer span').length >= 2, null, { timeout: 30000 });
      const at = await pdfLayout(page);
      assert.equal(at.pages.length, 2);
      const [one, two] = at.pages;
      const near = (a, b, what) => assert.ok(Math.abs(a - b) <= 1, `${what}: ${a} vs ${b}`);
      for (const [i, p] of at.pages.entries()) {
        // Each text layer covers its own page's canvas.
        for (const side of ['left', 'top', 'width', 'height']) near(p.text[side], p.canvas[side], `page ${i + 1} text layer ${side}`);
        near((p.box.left + p.box.right) / 2, (at.area.left + at.area.right) / 2, `page ${i + 1} centre`);
        near(p.box.left - at.area.left, 12, `page ${i + 1} left margin`);
      }
      near(one.box.top - at.area.top, 12, 'top margin');
      near(two.box.top - one.box.bottom, 12, 'gap between pages');
      // The selectable text of each page lies on that page, over the letters its canvas draws.
      assert.deepEqual(at.pages.map((p) => p.spans.map((s) => s.text).join(' ')), ['Calvora first page text', 'Calvora second page text']);
      for (const [i, p] of at.pages.entries()) {
        const span = p.spans[0].box;
        assert.ok(span.top >= p.canvas.top && span.bottom <= p.canvas.bottom, `page ${i + 1}'s text lies on page ${i + 1}`);
        const under = await darkPixelsIn(page, i, span);
        assert.ok(under.dark > under.all * 0.05, `page ${i + 1}: ${under.dark} of ${under.all} pixels under its text are dark`);
        const below = await darkPixelsIn(page, i, { ...span, top: span.bottom + span.height, bottom: span.bottom + 2 * span.height });
        assert.equal(below.dark, 0, `page ${i + 1}: nothing drawn below its one line`);
      }
      // A real click on the zoom button reaches it: the pages are drawn again at 1.5 × the width.
      const zoom = page.locator('.report-panel button[title="ขยาย / ย่อ"]');
      const b = await zoom.boundingBox();
      await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
      await page.waitForFunction(() => document.querySelector('.report-panel button[title="ขยาย / ย่อ"]').textContent === '×1.5');
      await page.waitForFunction(
        (w) => {
          const p = document.querySelectorAll('.report-panel .pdf-page');
          return p.length === 2 && Math.abs(p[0].getBoundingClientRect().width - w) <= 1 && !!p[1].querySelector('.textLayer span');
        },
        Math.floor(one.box.width * 1.5),
      );
      // Wider than the panel now, a page starts at the panel's left margin, where scrolling reaches it.
      const zoomed = await pdfLayout(page);
      near(zoomed.pages[0].box.left - zoomed.area.left, 12, 'zoomed page left margin');
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'pydicom’s test-SR.dcm, a study with only a structured report, opens it with names and values apart and headings bold',
    async run({ page, baseUrl, errors }) {
      await openInWindow(page, baseUrl, PYDICOM_SR);
      await page.waitForSelector('.report-panel .sr-list', { timeout: 20000 });
      const rows = await page.evaluate(() =>
        [...document.querySelectorAll('.report-panel .sr-list > div')].map((d) => {
          const style = (el) => getComputedStyle(el);
          if (d.className === 'sr-heading') return { heading: d.textContent, weight: Number(style(d).fontWeight), top: parseFloat(style(d).marginTop) };
          const name = d.querySelector('.sr-name');
          const value = d.querySelector('.sr-value');
          const n = name.getBoundingClientRect();
          const v = value.getBoundingClientRect();
          return { name: name.textContent, value: value.textContent, gap: v.left - n.right, sameLine: Math.abs(n.top - v.top) < 4, nameColor: style(name).color, valueColor: style(value).color };
        }),
      );
      assert.equal(rows[0].heading, 'Diagnosis');
      const diameter = rows.find((r) => r.name === 'Diameter');
      assert.ok(diameter, JSON.stringify(rows));
      assert.match(diameter.value, /^3\s*cm/);
      const lines = rows.filter((r) => 'name' in r);
      const headings = rows.filter((r) => 'heading' in r);
      for (const r of lines) {
        // An item without a concept name (an image reference) has only its value.
        if (!r.name) continue;
        assert.ok(r.gap >= 6 && r.sameLine, `${r.name} | ${r.value}: gap ${r.gap}`);
        assert.notEqual(r.nameColor, r.valueColor, `${r.name} is muted`);
      }
      for (const h of headings) assert.ok(h.weight >= 700, `${h.heading} is bold`);
      assert.ok(headings.slice(1).every((h) => h.top > 0), 'headings have space above');
      // Nothing of the report went into the cells.
      assert.equal(await page.locator('.cell .im').count(), 0);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'a PDF made with pdf2dcm shows its page and its text as selectable text',
    async run({ page, harnessUrl, fixtureUrl }) {
      assert.equal(await mount(page, harnessUrl, `${fixtureUrl}/text-report.dcm`), 'pdf');
      await page.waitForFunction(() => document.querySelector('#report-host .textLayer')?.textContent.includes('kidney'), null, { timeout: 20000 });
      const out = await page.evaluate(() => ({
        text: document.querySelector('#report-host .textLayer').textContent,
        canvas: document.querySelector('#report-host canvas')?.getAttribute('aria-label'),
        header: document.querySelector('#report-host header').textContent,
      }));
      assert.match(out.text, /Calvora kidney report line/);
      assert.equal(out.canvas, 'หน้า 1');
      assert.match(out.header, /Kidney/);
      assert.match(out.header, /1 หน้า/);
    },
  },
  {
    name: 'a structured report shows its tree with values as text',
    async run({ page, harnessUrl, fixtureUrl }) {
      assert.equal(await mount(page, harnessUrl, `${fixtureUrl}/sr.dcm`), 'sr');
      const out = await page.evaluate(() => ({
        heading: document.querySelector('#report-host .sr-heading')?.textContent,
        line: [...document.querySelectorAll('#report-host .sr-line')].map((l) => [l.style.paddingLeft, l.textContent]),
        bold: document.querySelectorAll('#report-host b').length,
      }));
      assert.equal(out.heading, 'Radiology Report');
      assert.deepEqual(out.line, [['26px', 'Finding<b>No bleed</b>']]);
      assert.equal(out.bold, 0);
    },
  },
  {
    name: 'an Enhanced SR made with xml2dsr shows its nested tree, units, codes and line breaks as text',
    async run({ page, harnessUrl, fixtureUrl }) {
      assert.equal(await mount(page, harnessUrl, `${fixtureUrl}/sr-enhanced.dcm`), 'sr');
      const rows = await page.evaluate(() =>
        [...document.querySelectorAll('#report-host .sr-list > div')].map((l) =>
          l.className === 'sr-line'
            ? [l.style.paddingLeft, l.querySelector('.sr-name').textContent, l.querySelector('.sr-value').textContent]
            : [l.style.paddingLeft, l.textContent],
        ),
      );
      assert.deepEqual(rows.slice(0, 2), [['12px', 'Diagnostic Imaging Report'], ['26px', 'Findings']]);
      const line = (name) => rows.find((r) => r[1] === name);
      assert.equal(line('Length')[0], '40px');
      assert.match(line('Length')[2], /^12\.5\s*mm/);
      assert.match(line('Finding Site')[2], /Kidney/);
      assert.equal(line('Impression')[0], '26px');
      assert.equal(line('Impression')[2], 'Small cyst <img src=x onerror=alert(1)>\nsecond line');
      assert.equal(await page.locator('#report-host img').count(), 0);
    },
  },
  {
    name: 'a PDF naming a base font it does not embed loads the font data from the page origin',
    async run({ page, harnessUrl, fixtureUrl }) {
      const fonts = [];
      page.on('response', (r) => {
        if (r.url().includes('/pdfjs-fonts/')) fonts.push([new URL(r.url()).pathname, r.status()]);
      });
      assert.equal(await mount(page, harnessUrl, `${fixtureUrl}/symbol-report.dcm`), 'pdf');
      await page.waitForFunction(() => !!document.querySelector('#report-host .textLayer'), null, { timeout: 20000 });
      const dir = new URL('.', harnessUrl).pathname;
      assert.deepEqual(fonts, [[`${dir}pdfjs-fonts/FoxitSymbol.pfb`, 200]]);
      assert.equal(await page.evaluate(() => document.querySelector('#report-host .error')?.textContent ?? null), null);
    },
  },
  {
    // Debian's Chromium decodes no H.264 at all, so only the refusal is seen here.
    name: 'a raw H.264 stream is refused by the player and MPEG-2 is named',
    async run({ page, harnessUrl, fixtureUrl }) {
      const shown = async (name) => {
        assert.equal(await mount(page, harnessUrl, `${fixtureUrl}/${name}.dcm`), 'video');
        await page.waitForFunction(() => !!document.querySelector('#report-host p') || (document.querySelector('#report-host video')?.readyState ?? 0) >= 2, null, { timeout: 20000 });
        return page.evaluate(() => ({
          error: document.querySelector('#report-host .error')?.textContent ?? null,
          note: document.querySelector('#report-host p:not(.error)')?.textContent ?? null,
        }));
      };
      assert.deepEqual(await shown('video-h264'), { error: 'เปิดไม่ได้: รูปแบบวิดีโอนี้เล่นบนเครื่องนี้ไม่ได้', note: null });
      assert.deepEqual(await shown('video-mpeg2'), { error: null, note: 'วิดีโอนี้เป็น MPEG-2 หรือ HEVC (H.265) ซึ่งเครื่องนี้เล่นไม่ได้' });
    },
  },
];
