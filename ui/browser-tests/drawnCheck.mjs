// What a reader sees, from the screen alone (no handle on the engine, so it
// also runs in the desktop program's page): each cell's drawn pixels, its
// W/L and Zoom read-outs, its orientation letters and its probes. The phantom
// (see phantom.mjs) gives the facts to judge them by: the picture under a
// probe shows the value its label reads, the rod lies towards the letter R
// and the cube towards A or L, and the rod's drawn size is the Zoom read-out.
// `readDrawn` runs in the page (it uses only its argument and the DOM);
// `drawnFaults` judges its answer in the test.

/** Runs in the page: per cell that shows an image, its pixels summarised against the phantom `g`. */
export function readDrawn(g) {
  const dpr = window.devicePixelRatio || 1;
  const cells = [];
  for (const cell of document.querySelectorAll('.cell')) {
    const element = cell.querySelector('.viewport');
    const canvas = element?.querySelector('canvas');
    const r = element?.getBoundingClientRect();
    if (!canvas?.width || !r || r.width < 8 || !cell.querySelector('.im') || !cell.offsetParent) continue;
    const texts = [...cell.querySelectorAll('.corner.br div, .corner.br button')].map((e) => e.textContent);
    const wlText = texts.find((t) => /^W -?[\d.]+ · L -?[\d.]+/.test(t));
    const zoomText = texts.find((t) => /^Zoom /.test(t)) ?? null;
    const marker = (side) => cell.querySelector(`.marker.${side}`)?.textContent ?? null;
    const out = {
      index: Number(cell.dataset.cell),
      zoomReadout: zoomText,
      markers: { top: marker('top'), right: marker('right'), bottom: marker('bottom'), left: marker('left') },
      probes: [],
    };
    cells.push(out);
    if (!wlText) continue;
    const [, ww, wl] = wlText.match(/^W (-?[\d.]+) · L (-?[\d.]+)/).map(Number);
    out.window = { ww, wl };
    const greyOf = (v) => Math.round(255 * Math.max(0, Math.min(1, (v - (wl - ww / 2)) / (ww || 1))));
    const probe = document.createElement('canvas');
    probe.width = canvas.width;
    probe.height = canvas.height;
    const ctx = probe.getContext('2d');
    ctx.drawImage(canvas, 0, 0);
    const W = probe.width;
    const H = probe.height;
    const px = ctx.getImageData(0, 0, W, H).data;
    const grey = (x, y) => px[(y * W + x) * 4];
    // The picture under a point (canvas pixels), and whether it is one value there.
    const under = (x, y) => {
      const cx = Math.round(x * dpr);
      const cy = Math.round(y * dpr);
      if (cx < 4 || cy < 4 || cx >= W - 4 || cy >= H - 4) return null;
      let min = 255;
      let max = 0;
      for (let dy = -4; dy <= 4; dy++) {
        for (let dx = -4; dx <= 4; dx++) {
          const v = grey(cx + dx, cy + dy);
          min = Math.min(min, v);
          max = Math.max(max, v);
        }
      }
      return { grey: grey(cx, cy), even: max - min < 25 };
    };
    // Connected parts of a class of pixels: area, centre, whether they reach the edge, how square they fill their box.
    const parts = (is) => {
      const seen = new Uint8Array(W * H);
      const found = [];
      for (let p0 = 0; p0 < W * H; p0++) {
        if (seen[p0] || !is(px[p0 * 4])) continue;
        const stack = [p0];
        seen[p0] = 1;
        let area = 0;
        let sx = 0;
        let sy = 0;
        let edge = false;
        let [x0, y0, x1, y1] = [W, H, 0, 0];
        while (stack.length) {
          const p = stack.pop();
          const x = p % W;
          const y = (p - x) / W;
          area++;
          sx += x;
          sy += y;
          x0 = Math.min(x0, x);
          y0 = Math.min(y0, y);
          x1 = Math.max(x1, x);
          y1 = Math.max(y1, y);
          if (x === 0 || y === 0 || x === W - 1 || y === H - 1) edge = true;
          for (const q of [x > 0 ? p - 1 : -1, x < W - 1 ? p + 1 : -1, y > 0 ? p - W : -1, y < H - 1 ? p + W : -1]) {
            if (q >= 0 && !seen[q] && is(px[q * 4])) {
              seen[q] = 1;
              stack.push(q);
            }
          }
        }
        if (area >= 20) found.push({ area, x: sx / area / dpr, y: sy / area / dpr, edge, fill: area / ((x1 - x0 + 1) * (y1 - y0 + 1)) });
      }
      return found;
    };
    const bodyGrey = greyOf(g.body.hu);
    const airGrey = greyOf(g.air);
    const rodGrey = greyOf(g.rod.hu);
    // The body with what lies in it, where air and body differ on the screen.
    if (Math.abs(bodyGrey - airGrey) >= 60) {
      const cut = greyOf((g.body.hu + g.air) / 2);
      const body = parts((v) => (bodyGrey > airGrey ? v > cut : v < cut)).sort((a, b) => b.area - a.area)[0];
      if (body) out.body = body;
    }
    // The rod and the cube, where they differ from the body. Their edges are drawn through interpolated
    // values: cut halfway between the two greys, the drawn edge lies `grow` voxels outside the rod's.
    if (Math.abs(rodGrey - bodyGrey) >= 60) {
      const cut = (rodGrey + bodyGrey) / 2;
      const value = wl - ww / 2 + (cut / 255) * ww;
      const grow = 0.5 - Math.max(0, Math.min(1, (value - g.body.hu) / (g.rod.hu - g.body.hu)));
      const bright = parts((v) => (rodGrey > bodyGrey ? v > cut : v < cut));
      out.rod = bright.filter((p) => p.fill > 0.68 && p.fill < 0.86).sort((a, b) => b.area - a.area)[0] ?? null;
      out.cube = bright.filter((p) => p.fill >= 0.9).sort((a, b) => b.area - a.area)[0] ?? null;
      let voxels = 0;
      for (let j = Math.floor(g.rod.cj - g.rod.r - 1); j <= g.rod.cj + g.rod.r + 1; j++) {
        for (let i = Math.floor(g.rod.ci - g.rod.r - 1); i <= g.rod.ci + g.rod.r + 1; i++) if ((i - g.rod.ci) ** 2 + (j - g.rod.cj) ** 2 <= g.rod.r ** 2) voxels++;
      }
      out.rodVoxels = voxels * ((g.rod.r + grow) / g.rod.r) ** 2;
    }
    // Probes: each drawn handle and its label. A label starts at its point's side (right, or left near the
    // cell's edge) and is moved up or down off other labels, so handles and labels pair by that, one to one.
    const box = element.getBoundingClientRect();
    const labels = [...cell.querySelectorAll('svg g[data-annotation-uid]')]
      .map((l) => {
        const r = l.getBoundingClientRect();
        return { text: l.textContent, left: r.left - box.left, right: r.right - box.left, top: r.top - box.top, bottom: r.bottom - box.top };
      })
      .filter((l) => / HU/.test(l.text));
    const handles = [...cell.querySelectorAll('svg circle')].map((c) => [Number(c.getAttribute('cx')), Number(c.getAttribute('cy'))]);
    const pairs = [];
    handles.forEach(([x, y], h) =>
      labels.forEach((l, n) => {
        // The text sits inside the box's padding: about 25 px right of the point, or as far left of it.
        const side = Math.min(Math.abs(l.left - x - 25), Math.abs(x - l.right - 30));
        const edge = l.left < 8 || l.right > box.width - 8;
        if (side > 20 && !edge) return;
        pairs.push({ h, n, cost: side * 4 + Math.max(l.top - y, 0, y - l.bottom) });
      }),
    );
    const usedHandles = new Set();
    const usedLabels = new Set();
    for (const p of pairs.sort((a, b) => a.cost - b.cost)) {
      if (usedHandles.has(p.h) || usedLabels.has(p.n)) continue;
      usedHandles.add(p.h);
      usedLabels.add(p.n);
      const [x, y] = handles[p.h];
      const label = labels[p.n].text;
      const value = Number(label.match(/(-?\d+(?:\.\d+)?) HU/)?.[1]);
      const seen = under(x, y);
      if (!Number.isFinite(value) || !seen) continue;
      out.probes.push({ at: [Math.round(x), Math.round(y)], label, value, drawn: seen.grey, even: seen.even, expected: greyOf(value) });
    }
  }
  return { dpr, cells };
}

const SIDES = { right: [1, 0], left: [-1, 0], bottom: [0, 1], top: [0, -1] };

/** The side of the cell a direction on the screen points to most. */
function sideOf(dx, dy) {
  let best = null;
  let most = -Infinity;
  for (const [side, [x, y]] of Object.entries(SIDES)) {
    const d = dx * x + dy * y;
    if (d > most) [best, most] = [side, d];
  }
  return best;
}

/** The faults of one reading, as sentences. */
export function drawnFaults(reading) {
  const faults = [];
  for (const c of reading.cells) {
    const at = `cell ${c.index}`;
    for (const p of c.probes) {
      if (p.even && Math.abs(p.drawn - p.expected) > 40) faults.push(`${at}: the probe at ${p.at} reads "${p.label}" but the picture under it is grey ${p.drawn}, not that value's ${p.expected}`);
    }
    const body = c.body && !c.body.edge ? c.body : null;
    if (body && c.rod && !c.rod.edge) {
      const side = sideOf(c.rod.x - body.x, c.rod.y - body.y);
      if (c.markers[side] && c.markers[side] !== 'R') faults.push(`${at}: the rod (the patient's right) is drawn towards the ${side}, where the letter reads ${c.markers[side]}`);
    }
    if (body && c.cube && !c.cube.edge) {
      const side = sideOf(c.cube.x - body.x, c.cube.y - body.y);
      if (c.markers[side] && !['A', 'L'].includes(c.markers[side])) faults.push(`${at}: the cube (anterior-left) is drawn towards the ${side}, where the letter reads ${c.markers[side]}`);
    }
    if (c.rod && !c.rod.edge && c.zoomReadout && c.rodVoxels) {
      const shown = Number(c.zoomReadout.match(/(\d+)%/)?.[1]);
      const drawn = 100 * Math.sqrt(c.rod.area / c.rodVoxels);
      if (Number.isFinite(shown) && Math.abs(shown - drawn) > Math.max(3, 0.05 * drawn)) faults.push(`${at}: "${c.zoomReadout}" but the rod is drawn at ${drawn.toFixed(1)}%`);
    }
  }
  return faults;
}

/** Runs in the page: how many pixels of the 3D view's canvas are lit (0 before it has one). */
export function lit3dPixels() {
  const c = document.querySelector('.mpr-3d canvas');
  if (!c?.width) return 0;
  const p = document.createElement('canvas');
  p.width = c.width;
  p.height = c.height;
  const ctx = p.getContext('2d');
  ctx.drawImage(c, 0, 0);
  const d = ctx.getImageData(0, 0, p.width, p.height).data;
  let lit = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i] > 30) lit++;
  return lit;
}

/**
 * Waits (in the test) until the 3D view has drawn lit pixels, or with
 * `orRefused` until the status bar says it cannot be shown.
 */
export async function drawn3d(page, { orRefused = false } = {}) {
  for (const end = Date.now() + 240000; Date.now() < end; await page.waitForTimeout(1000)) {
    if ((await page.evaluate(lit3dPixels)) > 500) return;
    if (orRefused && /แสดง 3D ไม่ได้/.test((await page.textContent('.statusbar')) ?? '')) return;
  }
  throw new Error('the 3D view drew nothing within 240 s');
}

/**
 * Runs in the page: per cell that shows an image, the HN its corner names,
 * whether it is the active cell and whether it carries the other-patient tag;
 * and whether the status bar warns of several patients.
 */
export function readCellPatients() {
  const cells = [...document.querySelectorAll('.cell')]
    .filter((c) => c.querySelector('.im') && c.offsetParent && getComputedStyle(c).visibility !== 'hidden')
    .map((c) => ({
      index: Number(c.dataset.cell),
      hn: c.querySelector('.corner.tl')?.textContent.match(/HN (\d+)/)?.[1] ?? null,
      active: c.classList.contains('active'),
      tagged: [...c.querySelectorAll('.tag.warn')].some((e) => e.textContent === '⚠ คนละคนไข้กับช่องที่เลือก'),
    }));
  const warned = /⚠ เปิดภาพของคนไข้ \d+ คนอยู่ในหน้าต่างนี้/.test(document.querySelector('.statusbar')?.textContent ?? '');
  // The active cell's patient, also while a maximised cell hides it.
  const activeHn = document.querySelector('.cell.active .corner.tl')?.textContent.match(/HN (\d+)/)?.[1] ?? null;
  return { cells, warned, activeHn };
}

/** Every cell shows the active cell's patient, or carries the tag while the status bar warns. */
export function patientFaults({ cells, warned, activeHn }) {
  const faults = [];
  const shown = activeHn ?? cells[0]?.hn;
  for (const c of cells) {
    if (c.hn === null) continue;
    if (c.hn !== shown) {
      if (!c.tagged) faults.push(`cell ${c.index} shows HN ${c.hn} beside the active cell's HN ${shown}, without "⚠ คนละคนไข้กับช่องที่เลือก"`);
      if (!warned) faults.push(`cell ${c.index} shows HN ${c.hn} beside the active cell's HN ${shown}, and the status bar does not warn of two patients`);
    } else if (c.tagged) faults.push(`cell ${c.index} carries "⚠ คนละคนไข้กับช่องที่เลือก" but shows the active cell's HN ${shown}`);
  }
  return faults;
}
