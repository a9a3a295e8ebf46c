// Measurements as a reader sees them: each text box where it is drawn in the
// SVG layer against the drawings around it (beside its own drawing's outline,
// and no nearer any other drawing's lines than to that outline), and, where the page's engine is
// at hand (window.clv, the harness), each drawing against the annotation it
// stands for. With no link line drawn (its width is 0) nothing but nearness
// ties a text to its drawing, so a text must lie beside its own drawing and
// nearer to it than to any other; and a finished drawing shows what is
// stored, not an earlier pointer position. `readMarks` runs in the page (it
// uses only the DOM and, when present, window.clv); `marksFaults` judges it.

/**
 * The gap (CSS px) a text box may leave between itself and its drawing: a
 * text set beyond a line's end stands 25-32 px off it (WebKit's boxes a few
 * px taller than Chromium's); one pushed off by other texts stood 35-140 px.
 */
export const TEXT_GAP_MAX = 40;
/** How much nearer (CSS px) another drawing must come to a text than its own before the text reads as the other's. */
const NEARER_MARGIN = 10;
/** How far (CSS px) a drawn outline may lie from the stored points' outline. */
const DRAWN_TOLERANCE = 3;

/** Runs in the page: per shown viewport (cells and MPR planes), its texts, drawings and stored measurements. */
export function readMarks() {
  const MEASURES = ['Length', 'Angle', 'CobbAngle', 'CTR', 'EllipticalROI', 'Bidirectional', 'Probe', 'ArrowAnnotate', 'Polygon', 'Polyline', 'Deviation', 'Pencil'];
  const clv = window.clv;
  const engine = clv?.cornerstone?.getRenderingEngine?.('clv-engine');
  const cache = clv?.tools?.state?.svgNodeCache;
  const all = clv?.tools?.annotation?.state?.getAllAnnotations?.() ?? [];
  const round = (v) => Math.round(v * 10) / 10;
  const views = [];
  for (const element of document.querySelectorAll('.cell .viewport, .mpr-cell .mpr-viewport')) {
    const host = element.closest('.cell, .mpr-cell');
    const rect = element.getBoundingClientRect();
    if (rect.width < 8 || rect.height < 8 || !host.offsetParent || getComputedStyle(host).visibility === 'hidden') continue;
    const svg = element.querySelector('svg');
    if (!svg) continue;
    const rel = (r) => ({ left: round(r.left - rect.left), top: round(r.top - rect.top), right: round(r.right - rect.left), bottom: round(r.bottom - rect.top) });
    const view = { name: host.classList.contains('cell') ? `cell ${host.dataset.cell}` : `the ${host.dataset.plane} plane`, texts: [], drawn: {}, stored: null };
    views.push(view);
    // A line as its two ends; any other outline (ellipse, path, circle) as the short segments along it, as drawn.
    const add = (uid, el, type) => {
      const list = (view.drawn[uid] ??= []);
      if (el.tagName === 'line') {
        list.push({ type, segment: ['x1', 'y1', 'x2', 'y2'].map((a) => round(Number(el.getAttribute(a)))) });
        return;
      }
      const total = el.getTotalLength?.() ?? 0;
      const ctm = el.getScreenCTM?.();
      if (!total || !ctm) {
        list.push({ type, box: rel(el.getBoundingClientRect()) });
        return;
      }
      const n = Math.min(400, Math.max(8, Math.ceil(total / 4)));
      let last = null;
      for (let i = 0; i <= n; i++) {
        const q = el.getPointAtLength((total * i) / n).matrixTransform(ctm);
        const here = [round(q.x - rect.left), round(q.y - rect.top)];
        if (last) list.push({ type, segment: [...last, ...here] });
        last = here;
      }
    };
    if (cache) {
      // The drawing helper's own record of which node it drew for which annotation.
      for (const nodes of Object.values(cache)) {
        for (const [key, entry] of Object.entries(nodes ?? {})) {
          const el = entry?.domRef;
          if (!el?.isConnected || !svg.contains(el)) continue;
          const [uid, type, node = ''] = key.split('::');
          if (type === 'text' || node.startsWith('link-')) continue;
          add(uid, el, type);
        }
      }
    } else {
      // Without the engine: the nodes cornerstone3D names after their annotation (lines, ellipses).
      for (const el of svg.querySelectorAll('[data-id]')) {
        const m = el.getAttribute('data-id').match(/^(.+)-(line(?:-\d)?|ellipse|rect|circle)$/);
        if (m) add(m[1], el, m[2]);
      }
    }
    for (const g of svg.querySelectorAll('g[data-annotation-uid]')) {
      const r = g.getBoundingClientRect();
      if (r.width < 1 || !g.textContent.trim()) continue;
      view.texts.push({ uid: g.getAttribute('data-annotation-uid'), text: g.textContent, box: rel(r) });
    }
    const vp = engine?.getViewports().find((v) => v.element === element);
    if (!vp) continue;
    const frame = vp.getFrameOfReferenceUID?.();
    const mine = all.filter((a) => MEASURES.includes(a.metadata?.toolName) && a.isVisible !== false && (!frame || !a.metadata?.FrameOfReferenceUID || a.metadata.FrameOfReferenceUID === frame));
    const shown = clv.tools.utilities.planar.filterAnnotationsForDisplay(vp, mine);
    view.stored = shown.map((a) => {
      const canvas = (list) => (list ?? []).map((p) => vp.worldToCanvas(p).map(round));
      const world = a.data?.handles?.points ?? [];
      const stats = Object.values(a.data?.cachedStats ?? {})[0] ?? {};
      return {
        uid: a.annotationUID,
        tool: a.metadata.toolName,
        points: canvas(world),
        outline: canvas(a.data?.contour?.polyline),
        // The length the stored points make, in mm (the phantom is uncalibrated CT: world units are mm).
        worldLength: world.length === 2 ? round(Math.hypot(...world[0].map((v, i) => v - world[1][i])) * 100) / 100 : null,
        unit: stats.unit ?? null,
      };
    });
  }
  return views;
}

/** The distance between a box and a shape (a segment or another box), 0 when they meet. */
function gapTo(box, shape) {
  if (shape.box) {
    const dx = Math.max(shape.box.left - box.right, box.left - shape.box.right, 0);
    const dy = Math.max(shape.box.top - box.bottom, box.top - shape.box.bottom, 0);
    return Math.hypot(dx, dy);
  }
  const [x1, y1, x2, y2] = shape.segment;
  const inside = (x, y) => x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
  if (inside(x1, y1) || inside(x2, y2)) return 0;
  // Along the segment, finely enough for CSS pixels.
  const n = Math.max(1, Math.ceil(Math.hypot(x2 - x1, y2 - y1) / 2));
  let best = Infinity;
  for (let s = 0; s <= n; s++) {
    const x = x1 + ((x2 - x1) * s) / n;
    const y = y1 + ((y2 - y1) * s) / n;
    const dx = Math.max(box.left - x, x - box.right, 0);
    const dy = Math.max(box.top - y, y - box.bottom, 0);
    best = Math.min(best, Math.hypot(dx, dy));
  }
  return best;
}

const outlineOf = (shapes) => {
  const o = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
  for (const s of shapes) {
    const [l, t, r, b] = s.box ? [s.box.left, s.box.top, s.box.right, s.box.bottom] : [Math.min(s.segment[0], s.segment[2]), Math.min(s.segment[1], s.segment[3]), Math.max(s.segment[0], s.segment[2]), Math.max(s.segment[1], s.segment[3])];
    o.left = Math.min(o.left, l);
    o.top = Math.min(o.top, t);
    o.right = Math.max(o.right, r);
    o.bottom = Math.max(o.bottom, b);
  }
  return o;
};

const fmt = (o) => `${Math.round(o.left)},${Math.round(o.top)}–${Math.round(o.right)},${Math.round(o.bottom)}`;

/** The faults of one `readMarks` reading, as sentences. */
export function marksFaults(views) {
  const faults = [];
  for (const v of views) {
    const storedOf = new Map((v.stored ?? []).map((s) => [s.uid, s]));
    // What each annotation draws, handles left out (they come and go with the pointer) but for a probe's point.
    // Only measurements' drawings count (not the crosshairs or reference lines): with the engine, those
    // stored; without it, those that draw a text.
    const shapes = {};
    for (const [uid, list] of Object.entries(v.drawn)) {
      if (v.stored ? !storedOf.has(uid) : !v.texts.some((t) => t.uid === uid)) continue;
      const tool = storedOf.get(uid)?.tool;
      const kept = list.filter((s) => s.type !== 'handle' || tool === 'Probe');
      if (kept.length) shapes[uid] = kept;
    }
    const what = (uid) => storedOf.get(uid)?.tool ?? 'measurement';
    for (const t of v.texts) {
      if (v.stored && !storedOf.has(t.uid)) continue;
      const own = shapes[t.uid];
      // Without the engine only some drawings are known by their annotation.
      if (!own && !v.stored) continue;
      if (!own) {
        faults.push(`${v.name}: the ${what(t.uid)} text "${t.text}" is drawn at ${fmt(t.box)} with no drawing of its own`);
        continue;
      }
      // Beside its drawing: by the drawing's outline (a text stands at the side of a slanted line's box).
      const gap = gapTo(t.box, { box: outlineOf(own) });
      if (gap > TEXT_GAP_MAX) faults.push(`${v.name}: the ${what(t.uid)} text "${t.text}" at ${fmt(t.box)} lies ${Math.round(gap)} px from its drawing (${fmt(outlineOf(own))}), beyond ${TEXT_GAP_MAX} px`);
      if (gap === 0) continue;
      for (const [uid, other] of Object.entries(shapes)) {
        if (uid === t.uid) continue;
        const near = Math.min(...other.map((s) => gapTo(t.box, s)));
        // A drawing made right beside a text may come a little nearer than the text's own: a clear margin counts.
        if (near + NEARER_MARGIN < gap) {
          faults.push(`${v.name}: the ${what(t.uid)} text "${t.text}" at ${fmt(t.box)} lies nearer a ${what(uid)} (${Math.round(near)} px, at ${fmt(outlineOf(other))}) than its own drawing (${Math.round(gap)} px)`);
          break;
        }
      }
    }
    for (const s of v.stored ?? []) {
      const points = [...s.points, ...s.outline];
      if (!points.length) continue;
      const own = shapes[s.uid];
      if (!own) {
        faults.push(`${v.name}: a ${s.tool} stored at ${JSON.stringify(s.points)} is not drawn`);
        continue;
      }
      const stored = outlineOf(points.map((p) => ({ segment: [p[0], p[1], p[0], p[1]] })));
      const drawn = outlineOf(own);
      const t = DRAWN_TOLERANCE;
      // A probe's circle lies around its point; a deviation draws beyond its points, an arrow its head.
      const grow = s.tool === 'Probe' || s.tool === 'ArrowAnnotate' ? 14 : s.tool === 'Deviation' ? Infinity : t;
      const short = ['left', 'top'].some((k) => drawn[k] > stored[k] + t) || ['right', 'bottom'].some((k) => drawn[k] < stored[k] - t);
      const long = ['left', 'top'].some((k) => drawn[k] < stored[k] - grow) || ['right', 'bottom'].some((k) => drawn[k] > stored[k] + grow);
      if (short || long) faults.push(`${v.name}: a ${s.tool} is drawn over ${fmt(drawn)} but stored over ${fmt(stored)} (${JSON.stringify(s.points)})`);
      if (s.tool === 'Length' && s.worldLength !== null) {
        const text = v.texts.find((x) => x.uid === s.uid)?.text ?? '';
        const m = text.match(/(-?\d+(?:\.\d+)?) (mm|cm)/);
        if (m) {
          const mm = Number(m[1]) * (m[2] === 'cm' ? 10 : 1);
          if (Math.abs(mm - s.worldLength) > (m[2] === 'cm' ? 0.15 : 0.1)) faults.push(`${v.name}: a length reads "${text}" while its stored points lie ${s.worldLength} mm apart`);
        }
      }
    }
  }
  return faults;
}
