import assert from 'node:assert/strict';

export const tests = [
  {
    name: 'index document mounts the page with a dark theme',
    async run({ page, baseUrl, errors }) {
      await page.goto(`${baseUrl}/index.html`);
      await page.waitForSelector('.app');
      const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(bg, 'rgb(0, 0, 0)');
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'software WebGL2 is available for the imaging engine',
    async run({ page, baseUrl }) {
      await page.goto(`${baseUrl}/index.html`);
      const info = await page.evaluate(() => {
        const gl = document.createElement('canvas').getContext('webgl2');
        return gl ? { ok: true, max3d: gl.getParameter(gl.MAX_3D_TEXTURE_SIZE) } : { ok: false };
      });
      assert.ok(info.ok, 'WebGL2 context');
      assert.ok(info.max3d >= 256);
    },
  },
  {
    name: 'the five regions: the stage takes the height a hidden RECIST row leaves; layers stack in order',
    async run({ page, baseUrl }) {
      await page.goto(`${baseUrl}/index.html`);
      await page.waitForSelector('.app');
      const out = await page.evaluate(() => {
        const host = document.createElement('div');
        host.style.cssText = 'position:fixed;left:0;top:0;width:800px;height:600px';
        host.innerHTML =
          '<div class="app" style="height:100%"><div class="toolbar">t</div><div class="study-bar collapsed"></div>' +
          '<div class="stage"></div><div class="statusbar">s</div></div>';
        document.body.append(host);
        const box = (sel) => host.querySelector(sel).getBoundingClientRect();
        const z = (cls) => {
          const e = document.createElement('div');
          e.className = cls;
          document.body.append(e);
          const v = Number(getComputedStyle(e).zIndex);
          e.remove();
          return v;
        };
        const r = {
          toolbar: box('.toolbar').height,
          studies: box('.study-bar').height,
          stage: box('.stage').height,
          statusBottom: box('.statusbar').bottom,
          status: box('.statusbar').height,
          layers: [z('tags-panel'), z('report-panel'), z('doc-backdrop'), z('context-menu'), z('busy-overlay')],
        };
        host.remove();
        return r;
      });
      assert.ok(out.toolbar >= 52);
      assert.equal(out.studies, 31);
      assert.equal(out.statusBottom, 600);
      assert.equal(Math.round(out.stage), Math.round(600 - out.toolbar - out.studies - out.status));
      assert.deepEqual(out.layers, [5, 14, 20, 50, 300]);
    },
  },
  {
    name: 'the tags panel keeps every tag name on one line; long values wrap',
    async run({ page, baseUrl }) {
      await page.goto(`${baseUrl}/index.html`);
      await page.waitForSelector('.app');
      const rows = await page.evaluate(() => {
        const panel = document.createElement('aside');
        panel.className = 'side-panel tags-panel';
        panel.style.width = '360px';
        const names = ['PerFrameFunctionalGroupsSequence', 'ReferencedImageSequence', 'PatientBirthDate'];
        panel.innerHTML = `<table><tbody>${names
          .map((n) => `<tr><td class="tag">(5200,9230)</td><td>${n}</td><td>${'1.2.840.10008.5.1.4.1.1.2 '.repeat(6)}</td></tr>`)
          .join('')}</tbody></table>`;
        document.body.append(panel);
        const out = [...panel.querySelectorAll('td:nth-child(2)')].map((td) => {
          const range = document.createRange();
          range.selectNodeContents(td);
          return { name: td.textContent, lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size };
        });
        const valueLines = Math.round(panel.querySelector('td:nth-child(3)').getBoundingClientRect().height / 14);
        panel.remove();
        return { out, valueLines };
      });
      for (const r of rows.out) assert.equal(r.lines, 1, `${r.name} is drawn on ${r.lines} lines`);
      assert.ok(rows.valueLines > 1, 'a long value wraps instead');
    },
  },
];
