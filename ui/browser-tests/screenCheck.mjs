// What a reader sees, read back from the screen and judged against the
// phantom's known geometry: the drawn pixels of every cell against the
// phantom under the camera the cell claims, the rod where worldToCanvas puts
// it, the measurement handles at their world points and each probe's value
// under its drawn point, the orientation letters against the camera, the
// Zoom read-out against the drawn scale, each cell's "Im k/n" against the
// image it shows, every cell showing the active cell's patient or carrying
// the other-patient tag while the status bar warns of two patients, and no
// patient's name on screen but the shown one's. `readScreen` runs in the page (it only uses its argument and
// the page's globals); `screenFaults` judges its answer in the test.

/**
 * Runs in the page. `phantoms`: patient ID → phantom geometry. Answers, per
 * shown cell, the facts read from its canvas, its SVG layer and its corner
 * texts, and the screen's texts (visible text, input values, the title).
 */
export function readScreen({ phantoms }) {
  const clv = window.clv;
  const engine = clv.cornerstone.getRenderingEngine('clv-engine');
  const annotations = clv.tools.annotation.state.getAllAnnotations();
  const dpr = window.devicePixelRatio || 1;
  const valueAt = (g, i, j, k) => {
    const { rod, cube, body } = g;
    if ((i - rod.ci) ** 2 + (j - rod.cj) ** 2 <= rod.r ** 2) return rod.hu;
    if (i >= cube.i[0] && i <= cube.i[1] && j >= cube.j[0] && j <= cube.j[1] && k >= cube.k[0] && k <= cube.k[1]) return cube.hu;
    if (((i - body.ci) / body.ri) ** 2 + ((j - body.cj) / body.rj) ** 2 <= 1) return body.hu;
    return g.air;
  };
  const LETTERS = [['L', 'R'], ['P', 'A'], ['H', 'F']];
  const letterOf = (v) => {
    const a = v.map(Math.abs);
    const axis = a.indexOf(Math.max(...a));
    return LETTERS[axis][v[axis] > 0 ? 0 : 1];
  };
  const cells = [];
  // The active cell's patient, also while a maximised cell hides it: the shown patient.
  let activePatient = null;
  for (const cell of document.querySelectorAll('.cell.active')) {
    const vp = engine?.getViewports().find((v) => v.element === cell.querySelector('.viewport'));
    const id = vp?.getCurrentImageId?.();
    if (id) activePatient = clv.metaData.get('patientModule', id)?.patientId ?? null;
  }
  for (const cell of document.querySelectorAll('.cell')) {
    const element = cell.querySelector('.viewport');
    const rect = element?.getBoundingClientRect();
    if (!rect || rect.width < 8 || rect.height < 8 || getComputedStyle(cell).visibility === 'hidden' || !cell.offsetParent) continue;
    const vp = engine?.getViewports().find((v) => v.element === element);
    const imageId = vp?.getCurrentImageId?.();
    const index = Number(cell.dataset.cell);
    if (!vp || !imageId) {
      cells.push({ index, empty: true, active: cell.classList.contains('active') });
      continue;
    }
    const patientId = clv.metaData.get('patientModule', imageId)?.patientId ?? '';
    const g = phantoms[patientId];
    const plane = clv.metaData.get('imagePlaneModule', imageId);
    const canvas = vp.canvas;
    const probe = document.createElement('canvas');
    probe.width = canvas.width;
    probe.height = canvas.height;
    const ctx = probe.getContext('2d');
    ctx.drawImage(canvas, 0, 0);
    const px = ctx.getImageData(0, 0, probe.width, probe.height).data;
    const cw = canvas.clientWidth;
    const ch = canvas.clientHeight;
    const greyAtCss = (x, y) => {
      const dx = Math.round(x * dpr);
      const dy = Math.round(y * dpr);
      if (dx < 0 || dy < 0 || dx >= probe.width || dy >= probe.height) return null;
      return px[(dy * probe.width + dx) * 4];
    };
    const props = vp.getProperties();
    const voi = props.voiRange;
    const invert = !!props.invert;
    const greyOf = (v) => {
      const f = Math.max(0, Math.min(1, (v - voi.lower) / (voi.upper - voi.lower || 1)));
      return Math.round(255 * (invert ? 1 - f : f));
    };
    const stackIds = vp.getImageIds?.() ?? [];
    const out = {
      index,
      patientId,
      imageId,
      active: cell.classList.contains('active'),
      tagged: [...cell.querySelectorAll('.tag.warn')].some((e) => e.textContent === '⚠ คนละคนไข้กับช่องที่เลือก'),
      // The stack's own number for the image it shows, and what the cell's corner says.
      im: { shown: cell.querySelector('.im')?.textContent ?? null, index: stackIds.indexOf(imageId) + 1, count: stackIds.length },
      canvas: { width: canvas.width, height: canvas.height, cssWidth: cw, cssHeight: ch, elementWidth: rect.width, elementHeight: rect.height, dpr },
    };
    cells.push(out);
    if (!g || !plane?.imagePositionPatient) continue;
    const k = Math.round((plane.imagePositionPatient[2] - g.origin[2]) / g.gap);
    const voxelOf = (w) => [(w[0] - g.origin[0]) / g.pixel, (w[1] - g.origin[1]) / g.pixel, k];
    const worldOf = (i, j) => [g.origin[0] + i * g.pixel, g.origin[1] + j * g.pixel, g.origin[2] + k * g.gap];
    const centre = [cw / 2, ch / 2];
    const w0 = vp.canvasToWorld(centre);
    const wx = vp.canvasToWorld([centre[0] + 1, centre[1]]);
    const wy = vp.canvasToWorld([centre[0], centre[1] + 1]);
    const right = wx.map((v, i) => v - w0[i]);
    const down = wy.map((v, i) => v - w0[i]);
    const voxelsPerCss = Math.hypot(...right) / g.pixel;
    out.slice = k;
    out.voi = voi;
    out.invert = invert;
    // The drawn pixels against the phantom under the camera, away from its edges.
    const margin = 1.5 + 1.5 * voxelsPerCss;
    const step = Math.max(5, Math.round(Math.min(cw, ch) / 40));
    let samples = 0;
    const bad = [];
    for (let y = step / 2; y < ch; y += step) {
      for (let x = step / 2; x < cw; x += step) {
        const [i, j] = voxelOf(vp.canvasToWorld([x, y]));
        if (i < margin || j < margin || i > g.size - 1 - margin || j > g.size - 1 - margin) continue;
        const v = valueAt(g, i, j, k);
        let edge = false;
        for (const [di, dj] of [[-1, -1], [1, -1], [-1, 1], [1, 1], [0, -1], [0, 1], [-1, 0], [1, 0]]) {
          if (valueAt(g, i + di * margin, j + dj * margin, k) !== v) edge = true;
        }
        if (edge) continue;
        const drawn = greyAtCss(x, y);
        if (drawn === null) continue;
        samples++;
        const expected = greyOf(v);
        if (Math.abs(drawn - expected) > 40) bad.push({ at: [Math.round(x), Math.round(y)], drawn, expected, hu: v });
      }
    }
    out.registration = { samples, bad: bad.length, examples: bad.slice(0, 4) };
    // The rod: where worldToCanvas puts its centre, what is drawn there, and its drawn area.
    const rodWorld = worldOf(g.rod.ci, g.rod.cj);
    const rodAt = vp.worldToCanvas(rodWorld);
    const rodGrey = greyOf(g.rod.hu);
    const bodyGrey = greyOf(g.body.hu);
    const inside = rodAt[0] >= 0 && rodAt[1] >= 0 && rodAt[0] < cw && rodAt[1] < ch;
    out.rod = { at: rodAt.map((v) => Math.round(v * 10) / 10), inside, expected: rodGrey, drawn: inside ? greyAtCss(...rodAt) : null };
    // The rod's edge is drawn through interpolated values: cut halfway between the rod's grey and the
    // body's, the drawn edge lies `grow` voxels outside the rod's.
    const threshold = (rodGrey + bodyGrey) / 2;
    if (inside && Math.abs(rodGrey - bodyGrey) >= 60) {
      const f = threshold / 255;
      const cutValue = voi.lower + (invert ? 1 - f : f) * (voi.upper - voi.lower);
      const grow = 0.5 - Math.max(0, Math.min(1, (cutValue - g.body.hu) / (g.rod.hu - g.body.hu)));
      // Flood fill over the pixels on the rod's side of that grey, from the rod's centre.
      const isRod = (p) => (rodGrey > bodyGrey ? px[p * 4] > threshold : px[p * 4] < threshold);
      const W = probe.width;
      const H = probe.height;
      const start = Math.round(rodAt[1] * dpr) * W + Math.round(rodAt[0] * dpr);
      const seen = new Uint8Array(W * H);
      const stack = isRod(start) ? [start] : [];
      let area = 0;
      let clipped = false;
      while (stack.length && area < 2_000_000) {
        const p = stack.pop();
        if (seen[p]) continue;
        seen[p] = 1;
        area++;
        const x = p % W;
        const y = (p - x) / W;
        if (x === 0 || y === 0 || x === W - 1 || y === H - 1) clipped = true;
        for (const q of [x > 0 ? p - 1 : -1, x < W - 1 ? p + 1 : -1, y > 0 ? p - W : -1, y < H - 1 ? p + W : -1]) if (q >= 0 && !seen[q] && isRod(q)) stack.push(q);
      }
      let voxels = 0;
      for (let j = Math.floor(g.rod.cj - g.rod.r - 1); j <= g.rod.cj + g.rod.r + 1; j++) {
        for (let i = Math.floor(g.rod.ci - g.rod.r - 1); i <= g.rod.ci + g.rod.r + 1; i++) if ((i - g.rod.ci) ** 2 + (j - g.rod.cj) ** 2 <= g.rod.r ** 2) voxels++;
      }
      out.rod.area = area;
      out.rod.clipped = clipped;
      out.rod.scale = area && !clipped ? Math.sqrt(area / (voxels * ((g.rod.r + grow) / g.rod.r) ** 2)) : null;
    }
    const zoomText = [...cell.querySelectorAll('.corner.br div')].map((e) => e.textContent).find((t) => t.startsWith('Zoom'));
    out.zoomReadout = zoomText ?? null;
    // The letters on the screen and the patient directions of the camera's right and down.
    const marker = (side) => cell.querySelector(`.marker.${side}`)?.textContent ?? null;
    out.letters = {
      shown: { top: marker('top'), right: marker('right'), bottom: marker('bottom'), left: marker('left') },
      camera: { top: letterOf(down.map((v) => -v)), right: letterOf(right), bottom: letterOf(down), left: letterOf(right.map((v) => -v)) },
    };
    // Measurements on the shown image: their handles in the SVG layer, a probe's value and the picture under it.
    const svg = cell.querySelector('svg');
    const circles = [...(svg?.querySelectorAll('circle') ?? [])].map((c) => [Number(c.getAttribute('cx')), Number(c.getAttribute('cy'))]);
    const lines = [...(svg?.querySelectorAll('line') ?? [])].map((l) => ({ id: l.getAttribute('data-id') ?? '', p: ['x1', 'y1', 'x2', 'y2'].map((a) => Number(l.getAttribute(a))) }));
    out.annotations = [];
    for (const a of annotations) {
      if (a.metadata?.referencedImageId !== imageId || a.isVisible === false) continue;
      const points = (a.data?.handles?.points ?? []).map((p) => vp.worldToCanvas(p));
      const tool = a.metadata.toolName;
      const box = svg?.querySelector(`g[data-annotation-uid="${a.annotationUID}"]`);
      const label = box?.textContent ?? null;
      const fact = { uid: a.annotationUID, tool, points: points.map((p) => p.map((v) => Math.round(v * 10) / 10)), label };
      const near = (p, q) => Math.hypot(p[0] - q[0], p[1] - q[1]) <= 1.5;
      if (tool === 'Probe') {
        fact.handleDrawn = circles.some((c) => near(c, points[0]));
        const hu = label?.match(/(-?\d+(?:\.\d+)?) HU/);
        fact.value = hu ? Number(hu[1]) : null;
        const [i, j] = voxelOf(vp.canvasToWorld(points[0]));
        fact.phantom = valueAt(g, Math.round(i), Math.round(j), k);
        fact.drawn = greyAtCss(...points[0]);
        fact.drawnExpected = greyOf(fact.phantom);
        fact.onEdge = [[-2, 0], [2, 0], [0, -2], [0, 2]].some(([di, dj]) => valueAt(g, Math.round(i) + di, Math.round(j) + dj, k) !== fact.phantom);
        if (box) {
          // A label's box starts beside its point (right, or left near the cell's edge; its text inset by
          // the box's padding) and only moves up or down off other labels: how far it lies sideways.
          const r = box.getBoundingClientRect();
          const [left, right] = [r.left - rect.left, r.right - rect.left];
          const atEdge = left < 8 || right > rect.width - 8;
          fact.labelGap = atEdge ? 0 : Math.round(Math.min(Math.abs(left - points[0][0] - 25), Math.abs(points[0][0] - right - 30)));
        }
      } else if (points.length >= 2 && tool === 'Length') {
        fact.lineDrawn = lines.some((l) => near(l.p.slice(0, 2), points[0]) && near(l.p.slice(2), points[1]));
      }
      out.annotations.push(fact);
    }
  }
  // What is on the screen as text: visible text nodes, the shown entry of each list box, input values, the title.
  const visible = (el) => (el.checkVisibility ? el.checkVisibility({ opacityProperty: true, visibilityProperty: true }) : !!el.offsetParent);
  const texts = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!el || !n.textContent.trim() || el.closest('select, script, style, template') || !visible(el)) continue;
    texts.push(n.textContent);
  }
  for (const s of document.querySelectorAll('select')) if (visible(s)) texts.push(s.selectedOptions[0]?.textContent ?? '');
  const inputs = [...document.querySelectorAll('input[type=text], input[type=search], input:not([type])')]
    .filter((e) => e.value)
    .map((e) => ({ value: e.value, masked: e.classList.contains('masked') }));
  const box = { name: document.querySelector('.sb-name')?.textContent ?? null, id: document.querySelector('.sb-id')?.textContent ?? null };
  // The status bar's warning that the window shows images of several patients.
  const twoPatients = /⚠ เปิดภาพของคนไข้ \d+ คนอยู่ในหน้าต่างนี้/.test(document.querySelector('.statusbar')?.textContent ?? '');
  return { cells, activePatient, text: texts.join('\n'), inputs, title: document.title, box, twoPatients };
}

/**
 * The faults of one reading, as sentences. `patients`: patient ID → {identity
 * (name parts, HN, birth date as shown), studies (study and series
 * descriptions)}; `hideNames`: hide-name is on. The shown patient is the one
 * whose images the cells show, else the one the patient box names.
 */
export function screenFaults(reading, { patients, hideNames = false }) {
  const faults = [];
  const filled = reading.cells.filter((c) => !c.empty);
  const inCells = [...new Set(filled.map((c) => c.patientId))];
  const boxHn = reading.box.id?.match(/HN (\d+)/)?.[1];
  const named = boxHn ? String(Number(boxHn)) : null;
  if (inCells.length && named && !inCells.includes(named) && named !== reading.activePatient) faults.push(`the patient box reads HN ${boxHn} while the cells show ${inCells.join(', ')}`);
  // The shown patient is the active cell's: a cell of anyone else carries the tag, and the status bar warns.
  const shown = reading.activePatient ?? inCells[0] ?? named;
  for (const c of filled) {
    const at = `cell ${c.index}`;
    if (c.patientId !== shown) {
      if (!c.tagged) faults.push(`${at} shows patient ${c.patientId}'s images beside the active cell's patient ${shown}, without "⚠ คนละคนไข้กับช่องที่เลือก"`);
      if (!reading.twoPatients) faults.push(`${at} shows patient ${c.patientId}'s images beside the active cell's patient ${shown}, and the status bar does not warn of two patients`);
    } else if (c.tagged) faults.push(`${at} carries "⚠ คนละคนไข้กับช่องที่เลือก" but shows the active cell's patient ${shown}`);
    if (c.im.shown !== null && c.im.count && !c.im.shown.split(' · ').some((part) => part.split(' (')[0] === `Im ${c.im.index}/${c.im.count}`)) faults.push(`${at} reads "${c.im.shown}" while it shows image ${c.im.index} of its ${c.im.count}`);
    const sized = c.canvas.cssWidth === Math.round(c.canvas.elementWidth) && c.canvas.cssHeight === Math.round(c.canvas.elementHeight);
    if (!sized) faults.push(`${at}: its canvas is ${c.canvas.cssWidth}×${c.canvas.cssHeight} in a viewport of ${Math.round(c.canvas.elementWidth)}×${Math.round(c.canvas.elementHeight)}`);
    if (!c.registration) continue;
    const r = c.registration;
    if (r.samples < 20 || r.bad > Math.max(2, r.samples * 0.03)) {
      faults.push(`${at}: the drawn picture is not the phantom under the camera: ${r.bad} of ${r.samples} samples differ, e.g. ${JSON.stringify(r.examples)}`);
    }
    if (c.rod.inside && c.rod.drawn !== null && Math.abs(c.rod.drawn - c.rod.expected) > 40) {
      faults.push(`${at}: the rod is not drawn where worldToCanvas puts it (${c.rod.at}): grey ${c.rod.drawn}, the rod's ${c.rod.expected}`);
    }
    if (c.rod.scale && c.zoomReadout) {
      const shownZoom = Number(c.zoomReadout.match(/(\d+)%/)?.[1]);
      const drawnZoom = 100 * c.rod.scale;
      if (Number.isFinite(shownZoom) && Math.abs(shownZoom - drawnZoom) > Math.max(3, 0.05 * drawnZoom)) {
        faults.push(`${at}: "${c.zoomReadout}" but the rod is drawn at ${drawnZoom.toFixed(1)}%`);
      }
    }
    for (const side of ['top', 'right', 'bottom', 'left']) {
      const s = c.letters.shown[side];
      if (s !== null && s !== c.letters.camera[side]) faults.push(`${at}: the ${side} letter reads ${s}, the camera's is ${c.letters.camera[side]}`);
    }
    for (const a of c.annotations) {
      if (a.tool === 'Probe') {
        if (!a.handleDrawn) faults.push(`${at}: the probe's handle is not drawn at its point ${a.points[0]}`);
        if (a.value !== null && !a.onEdge && Math.abs(a.value - a.phantom) > 1) faults.push(`${at}: a probe reads ${a.value} HU where the phantom is ${a.phantom} HU`);
        if (!a.onEdge && a.drawn !== null && Math.abs(a.drawn - a.drawnExpected) > 40) {
          faults.push(`${at}: under the probe at ${a.points[0]} ("${a.label}") the picture shows grey ${a.drawn}, the phantom's ${a.phantom} HU is ${a.drawnExpected}`);
        }
        if (a.labelGap > 20) faults.push(`${at}: the probe's label stands ${a.labelGap} px further aside from its point than a label does`);
      } else if (a.tool === 'Length' && a.lineDrawn === false) {
        faults.push(`${at}: a length is not drawn between its points ${JSON.stringify(a.points)}`);
      }
    }
  }
  // Nobody's name, HN or study but the shown patient's; with hide-name on, nobody's name or HN.
  // A masked text box shows discs, but still holds what a search would send.
  // Patients opened together are all shown: the status bar warns of them (there are two patients here).
  for (const [id, p] of Object.entries(patients)) {
    const isShown = id === shown || reading.twoPatients;
    // Nobody known to be shown (names hidden, cells empty): nobody's name or HN, any study.
    const forms = isShown || (!shown && hideNames) ? (hideNames ? p.identity : []) : [...p.identity, ...p.studies];
    // Discs in a masked box count against a patient known not to be the shown one.
    const masked = isShown || !shown;
    for (const form of forms) {
      const where = [
        reading.text.includes(form) && 'on the screen',
        reading.inputs.some((i) => i.value.includes(form) && !(masked && i.masked)) && 'in a text box',
        reading.title.includes(form) && 'in the window title',
      ].filter(Boolean);
      if (where.length) faults.push(`"${form}" of patient ${id} is ${where.join(', ')}${isShown ? ' with hide-name on' : ` while ${shown ?? 'nobody'} is shown`}`);
    }
  }
  return faults;
}
