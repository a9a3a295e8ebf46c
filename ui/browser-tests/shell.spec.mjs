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
];
