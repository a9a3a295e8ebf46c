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
];
