// The MPR planes as a reader sees them: each plane's drawn pixels against the
// phantom at the plane's camera, and its "Im k/n" against the stack it came
// from. A slice number read off a plane is taken to the stack (or a report),
// so on the acquired plane "Im k" must be the stack's image k, at the same
// place along the normal; the other planes count their n slices from one end
// to the other, one slice spacing apiece, the same way every time.
// `readPlanes` runs in the page (the harness: window.clv); `planeFaults`
// judges its answer.

/**
 * Runs in the page. `phantoms`: patient ID → geometry; `stack`: the image
 * positions of the stack MPR was started from, in its order.
 */
export function readPlanes({ phantoms, stack }) {
  const clv = window.clv;
  const engine = clv.cornerstone.getRenderingEngine('clv-engine');
  const dpr = window.devicePixelRatio || 1;
  const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const planes = [];
  for (const cell of document.querySelectorAll('.mpr-cell[data-plane]')) {
    const key = cell.dataset.plane;
    const vp = engine?.getViewport(`mpr-${key}`);
    const text = [...cell.querySelectorAll('.mpr-bottom-left div')].map((e) => e.textContent).find((t) => /^Im \d+\/\d+$/.test(t));
    if (!vp || !text || !vp.getActors?.().length) continue;
    const [k, n] = text.match(/^Im (\d+)\/(\d+)$/).slice(1).map(Number);
    const cam = vp.getCamera();
    const normal = cam.viewPlaneNormal;
    const volume = clv.cornerstone.cache.getVolume(vp.getVolumeId?.() ?? vp.getActors()[0].uid);
    if (!volume) continue;
    const { dimensions, spacing, origin, direction } = volume;
    // The slices of the volume along this plane's normal: where the first and the last lie, and their spacing.
    const axes = [0, 1, 2].map((a) => [direction[a * 3], direction[a * 3 + 1], direction[a * 3 + 2]]);
    const along = axes.map((ax) => Math.abs(dot(ax, normal)));
    const axis = along.indexOf(Math.max(...along));
    const corners = [];
    for (const i of [0, dimensions[0] - 1]) for (const j of [0, dimensions[1] - 1]) for (const l of [0, dimensions[2] - 1]) {
      const w = [0, 1, 2].map((c) => origin[c] + i * spacing[0] * axes[0][c] + j * spacing[1] * axes[1][c] + l * spacing[2] * axes[2][c]);
      corners.push(dot(w, normal));
    }
    const out = {
      plane: key,
      text,
      k,
      n,
      at: dot(cam.focalPoint, normal),
      first: Math.min(...corners),
      last: Math.max(...corners),
      spacing: spacing[axis],
      count: dimensions[axis],
      oblique: Math.max(...along) < 0.999,
      stack: stack && along[axis] > 0.999 && Math.abs(dot(axes[axis], [0, 0, 1])) > 0.999 ? stack.map((p) => dot(p, normal)) : null,
    };
    planes.push(out);
    // The drawn pixels against the phantom at the plane's camera, away from the phantom's edges.
    const id = volume.imageIds?.[0];
    const g = id && phantoms[clv.metaData.get('patientModule', id)?.patientId ?? ''];
    if (!g) continue;
    const canvas = vp.canvas;
    const probe = document.createElement('canvas');
    probe.width = canvas.width;
    probe.height = canvas.height;
    const ctx = probe.getContext('2d');
    ctx.drawImage(canvas, 0, 0);
    const px = ctx.getImageData(0, 0, probe.width, probe.height).data;
    const voi = vp.getProperties().voiRange;
    const valueAt = (i, j, l) => {
      const { rod, cube, body } = g;
      if (i < 0 || j < 0 || l < 0 || i > g.size - 1 || j > g.size - 1 || l > g.slices - 1) return null;
      if ((i - rod.ci) ** 2 + (j - rod.cj) ** 2 <= rod.r ** 2) return rod.hu;
      if (i >= cube.i[0] && i <= cube.i[1] && j >= cube.j[0] && j <= cube.j[1] && l >= cube.k[0] && l <= cube.k[1]) return cube.hu;
      if (((i - body.ci) / body.ri) ** 2 + ((j - body.cj) / body.rj) ** 2 <= 1) return body.hu;
      return g.air;
    };
    const greyOf = (v) => Math.round(255 * Math.max(0, Math.min(1, (v - voi.lower) / (voi.upper - voi.lower || 1))));
    const cw = canvas.clientWidth;
    const ch = canvas.clientHeight;
    const step = Math.max(5, Math.round(Math.min(cw, ch) / 40));
    let samples = 0;
    const bad = [];
    // Only inside the volume (a series may hold some of the phantom's slices), and off its edges by
    // one and a half of the volume's own voxels (a thick-sliced series blurs its edges over more slices).
    const margins = [0, 1, 2].map((a) => 1.5 * Math.max(1, Math.abs(spacing[a] * axes[a][a]) / [g.pixel, g.pixel, g.gap][a]));
    const inVolume = (w) => {
      const index = volume.imageData.worldToIndex(w);
      return index.every((c, a) => c >= 1.5 && c <= dimensions[a] - 2.5);
    };
    for (let y = step / 2; y < ch; y += step) {
      for (let x = step / 2; x < cw; x += step) {
        const w = vp.canvasToWorld([x, y]);
        if (!inVolume(w)) continue;
        const v = [(w[0] - g.origin[0]) / g.pixel, (w[1] - g.origin[1]) / g.pixel, (w[2] - g.origin[2]) / g.gap];
        const value = valueAt(...v.map(Math.round));
        if (value === null) continue;
        let edge = false;
        for (const [a, m] of margins.entries()) {
          for (const sign of [-1, 1]) if (valueAt(...v.map((c, b) => Math.round(b === a ? c + sign * m : c))) !== value) edge = true;
        }
        if (edge) continue;
        const dx = Math.round(x * dpr);
        const dy = Math.round(y * dpr);
        if (dx >= probe.width || dy >= probe.height) continue;
        samples++;
        const drawn = px[(dy * probe.width + dx) * 4];
        if (Math.abs(drawn - greyOf(value)) > 40) bad.push({ at: [Math.round(x), Math.round(y)], drawn, expected: greyOf(value), hu: value });
      }
    }
    out.registration = { samples, bad: bad.length, examples: bad.slice(0, 4) };
  }
  return planes;
}

/**
 * The faults of one reading. `ends`: plane → the end its slices are counted
 * from, as first seen in this run (filled in here), so a plane that changes
 * its way of counting is told.
 */
export function planeFaults(planes, ends = {}) {
  const faults = [];
  for (const p of planes) {
    const at = `the ${p.plane} plane ("${p.text}")`;
    const r = p.registration;
    if (r && (r.samples < 20 || r.bad > Math.max(2, r.samples * 0.03))) {
      faults.push(`${at}: the drawn picture is not the phantom at the plane's camera: ${r.bad} of ${r.samples} samples differ, e.g. ${JSON.stringify(r.examples)}`);
    }
    if (p.oblique) continue;
    if (p.n !== p.count) faults.push(`${at}: ${p.n} slices named where the volume has ${p.count} along the plane's normal`);
    const half = p.spacing / 2;
    if (p.stack) {
      // The acquired plane: "Im k" is the stack's image k, where the stack has it.
      if (p.n !== p.stack.length) faults.push(`${at}: the stack it came from has ${p.stack.length} images`);
      const there = p.stack[p.k - 1];
      if (there !== undefined && Math.abs(there - p.at) > half) {
        const named = p.stack.findIndex((s) => Math.abs(s - p.at) <= half);
        faults.push(`${at}: the plane lies ${(p.at - there).toFixed(1)} mm from the stack's "Im ${p.k}/${p.stack.length}"${named >= 0 ? `, at the stack's "Im ${named + 1}/${p.stack.length}"` : ''}`);
      }
      continue;
    }
    const fromFirst = Math.abs(p.first + (p.k - 1) * p.spacing - p.at) <= half;
    const fromLast = Math.abs(p.last - (p.k - 1) * p.spacing - p.at) <= half;
    if (!fromFirst && !fromLast) faults.push(`${at}: slice ${p.k} of ${p.n} lies at ${p.at.toFixed(1)} mm along the normal, neither ${p.k - 1} slices from one end (${p.first.toFixed(1)}) nor from the other (${p.last.toFixed(1)})`);
    else {
      const end = fromFirst && !fromLast ? 'first' : !fromFirst && fromLast ? 'last' : null;
      if (end && ends[p.plane] && ends[p.plane] !== end) faults.push(`${at}: its slices are counted from the other end than before`);
      if (end) ends[p.plane] ??= end;
    }
  }
  return faults;
}
