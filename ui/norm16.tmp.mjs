import { chromium } from 'playwright-core';
import fs from 'node:fs'; import os from 'node:os'; import path from 'node:path';
import { serve } from './browser-tests/harness.mjs';
import { image } from './browser-tests/conformance-fixtures.mjs';
const angle = process.argv[2] || 'swiftshader';
const hide = process.argv[3] === 'hide';
const fx = fs.mkdtempSync('/tmp/scroll/fx-');
const ct = [-1025, -1024, -1023, 2999, 3000, 3001];
const mr = [0, 1, 65533, 65534, 65535, 32768];
function img(values, signed, modality, extra) {
  const px = signed ? new Int16Array(96 * 96) : new Uint16Array(96 * 96);
  for (let i = 0; i < px.length; i++) px[i] = values[Math.floor((i % 96) / 16)];
  return image({ rows: 96, columns: 96, signed, modality, pixels: new Uint8Array(px.buffer), extra });
}
// CT stored +1024 with intercept -1024
fs.writeFileSync(path.join(fx, 'ct.dcm'), img(ct.map((v) => v + 1024), true, 'CT', [[0x00281052, 'DS', '-1024'], [0x00281053, 'DS', '1']]));
fs.writeFileSync(path.join(fx, 'mr.dcm'), img(mr, false, 'MR', []));
const server = await serve('dist-test', { fixtures: fx });
const b = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', `--use-angle=${angle}`, '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist'] });
const page = await b.newPage();
page.on('console', (m) => { if (m.type() === 'error') console.log('console', m.text()); });
if (hide) await page.addInitScript(() => { const g = WebGL2RenderingContext.prototype.getExtension; WebGL2RenderingContext.prototype.getExtension = function (n) { return n === 'EXT_texture_norm16' ? null : g.call(this, n); }; });
if (process.argv[4] === 'highp' || process.argv[3] === 'highp') await page.addInitScript(() => {
  const o = WebGL2RenderingContext.prototype.shaderSource;
  WebGL2RenderingContext.prototype.shaderSource = function (sh, src) {
    if (this.getShaderParameter(sh, this.SHADER_TYPE) === this.FRAGMENT_SHADER) src = src.replace(/(#version[^\n]*\n)/, '$1precision highp sampler2D;\nprecision highp sampler3D;\n');
    return o.call(this, sh, src);
  };
});
await page.addInitScript(() => {
  window.__tex = [];
  for (const fn of ['texImage2D', 'texStorage2D', 'texSubImage2D']) {
    const o = WebGL2RenderingContext.prototype[fn];
    WebGL2RenderingContext.prototype[fn] = function (...a) {
      const data = a.find((x) => ArrayBuffer.isView(x));
      if (fn === 'texStorage2D') window.__tex.push([fn, '0x' + a[2].toString(16), a[3], a[4]]);
      else if (data) window.__tex.push([fn, '0x' + a[2].toString(16), a[a.length - 2] && '0x' + Number(a[a.length - 2]).toString(16), data.constructor.name, data.length]);
      return o.apply(this, a);
    };
  }
});
await page.goto(`${server.url}/browser-tests/harness/index.html`);
await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
const out = await page.evaluate(async ({ base, ct, mr }) => {
  const clv = window.clv;
  clv.initImaging();
  const gl = document.createElement('canvas').getContext('webgl2');
  const res = { norm16: !!gl.getExtension('EXT_texture_norm16'), caps: localStorage.getItem('cornerstone3D.renderingCapabilities') };
  for (const [name, values] of [['ct.dcm', ct], ['mr.dcm', mr]]) {
    window.__tex.length = 0;
    const r = await clv.registerDicomFile({ data: await clv.fetchBytes(`${base}/${name}`) }, () => true);
    const vp = await clv.show(r.imageIds);
    res[name] = { tex: [...window.__tex], image: (() => { const im = vp.getCornerstoneImage?.() ?? null; return im ? { ctor: im.getPixelData().constructor.name, min: im.minPixelValue, max: im.maxPixelValue, slope: im.slope, intercept: im.intercept, preScale: JSON.stringify(im.preScale) } : null; })() };
    for (const mid of values) {
      vp.setProperties({ voiRange: { lower: mid - 0.5, upper: mid + 0.5 } });
      vp.render();
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const canvas = document.querySelector('#vp canvas');
      const probe = document.createElement('canvas');
      probe.width = canvas.width; probe.height = canvas.height;
      const ctx = probe.getContext('2d'); ctx.drawImage(canvas, 0, 0);
      const row = ctx.getImageData(0, Math.floor(canvas.height / 2), canvas.width, 1).data;
      res[name][mid] = values.map((_, k) => row[Math.floor((canvas.width * (k + 0.5)) / 6) * 4]).join(',');
    }
  }
  return res;
}, { base: `${server.url}/__fixtures`, ct, mr });
console.log(angle, hide ? 'norm16 hidden' : '', JSON.stringify(out, null, 1));
await b.close(); await server.close();
