// The ASPECTS score of the middle cerebral artery territory: the ten regions,
// the score (10 minus the marked regions), the texts that list them and the
// schematic diagram the panel and the summary image draw. The program only
// counts, draws and documents what the physician marks.
import type { SummaryRequest } from './summaryImage';

export type Side = 'R' | 'L';

export const REGIONS = [
  { code: 'C', name: 'caudate' },
  { code: 'L', name: 'lentiform' },
  { code: 'IC', name: 'internal capsule' },
  { code: 'I', name: 'insular ribbon' },
  { code: 'M1', name: 'anterior MCA cortex' },
  { code: 'M2', name: 'MCA cortex lateral to the insula' },
  { code: 'M3', name: 'posterior MCA cortex' },
  { code: 'M4', name: 'anterior MCA, above the ganglia' },
  { code: 'M5', name: 'lateral MCA, above the ganglia' },
  { code: 'M6', name: 'posterior MCA, above the ganglia' },
] as const;

export type RegionCode = (typeof REGIONS)[number]['code'];

const CODES = new Set<string>(REGIONS.map((r) => r.code));

export function isRegionCode(code: string): code is RegionCode {
  return CODES.has(code);
}

export function aspectsScore(marked: ReadonlySet<string>): number {
  return REGIONS.length - REGIONS.filter((r) => marked.has(r.code)).length;
}

/** The marked regions in region order, as "{code} ({name})" joined with ", ". */
export function markedRegionsText(marked: ReadonlySet<string>): string {
  return REGIONS.filter((r) => marked.has(r.code))
    .map((r) => `${r.code} (${r.name})`)
    .join(', ');
}

export function markedLine(side: Side | null, marked: ReadonlySet<string>): string {
  if (!side) return 'ASPECTS ประเมินซีกที่สงสัยว่าขาดเลือด (MCA) ทีละซีก';
  const n = REGIONS.filter((r) => marked.has(r.code)).length;
  if (n === 0) return 'ยังไม่ได้เลือก: คลิกบริเวณที่เห็น hypoattenuation ให้เป็นสีแดง';
  return `หัก ${n} บริเวณ: ${markedRegionsText(marked)}`;
}

export const ASPECTS_SERIES_NUMBER = 9901;
export const ASPECTS_FILE_NAME = 'ASPECTS';
export const ASPECTS_NO_IMAGE = 'เปิดภาพ CT สมองในช่องที่เลือกก่อน';

/** The summary image's request for a side and its marks. */
export function aspectsSummaryRequest(side: Side, marked: ReadonlySet<string>): SummaryRequest {
  const listed = markedRegionsText(marked);
  return {
    title: `ASPECTS (${side === 'R' ? 'ซีกขวา' : 'ซีกซ้าย'}) = ${aspectsScore(marked)} / 10`,
    lines: [listed ? `บริเวณที่หักคะแนน: ${listed}` : 'ไม่มีบริเวณที่หักคะแนน', 'หัก 1 คะแนนต่อบริเวณที่เห็น hypoattenuation จาก 10 บริเวณของ MCA'],
    svg: aspectsDiagram(side, marked),
    credit: 'แพทย์เป็นผู้ประเมินแต่ละบริเวณ · Calvora รวมคะแนนและสร้างภาพนี้',
    description: 'Calvora ASPECTS (generated)',
    seriesNumber: ASPECTS_SERIES_NUMBER,
  };
}

// ---- diagram ----------------------------------------------------------------

const CX = 110;
const CY = 80;
const HEAD = { rx: 100, ry: 72 };
const CORTEX_OUTER = { rx: 100, ry: 72 };
const CORTEX_INNER = { rx: 80, ry: 56 };
const CORTEX_LABEL = { rx: 90, ry: 64 };
const RIBBON_OUTER = { rx: 75, ry: 52 };
const RIBBON_INNER = { rx: 69, ry: 47 };
const MIRROR = 'translate(220,0) scale(-1,1)';

/** One decimal, never "-0.0". */
export function num(n: number): string {
  const r = Math.round(n * 10) / 10;
  return (r === 0 ? 0 : r).toFixed(1);
}

type Pt = [number, number];

function onEllipse(deg: number, rx: number, ry: number): Pt {
  const t = (deg * Math.PI) / 180;
  return [CX + rx * Math.cos(t), CY - ry * Math.sin(t)];
}

function band(from: number, to: number, steps: number, outer: { rx: number; ry: number }, inner: { rx: number; ry: number }): string {
  const pts: Pt[] = [];
  for (let k = 0; k <= steps; k++) pts.push(onEllipse(from + ((to - from) * k) / steps, outer.rx, outer.ry));
  for (let k = steps; k >= 0; k--) pts.push(onEllipse(from + ((to - from) * k) / steps, inner.rx, inner.ry));
  return `M${pts.map(([x, y]) => `${num(x)},${num(y)}`).join('L')}Z`;
}

export function cortexPath(from: number, to: number): string {
  return band(from, to, 12, CORTEX_OUTER, CORTEX_INNER);
}

export function ribbonPath(from: number, to: number): string {
  return band(from, to, 10, RIBBON_OUTER, RIBBON_INNER);
}

export function ellipsePath(cx: number, cy: number, rx: number, ry: number): string {
  const a = `A${num(rx)},${num(ry)} 0 1 0`;
  return `M${num(cx - rx)},${num(cy)}${a} ${num(cx + rx)},${num(cy)}${a} ${num(cx - rx)},${num(cy)}Z`;
}

interface RegionShape {
  code: RegionCode;
  d: string;
  label: Pt;
}

const cortex = (code: RegionCode, from: number, to: number, at: number): RegionShape => ({
  code,
  d: cortexPath(from, to),
  label: onEllipse(at, CORTEX_LABEL.rx, CORTEX_LABEL.ry),
});

interface Level {
  x: number;
  title: string;
  outlines: string[];
  regions: RegionShape[];
}

const LEVELS: Level[] = [
  {
    x: 14,
    title: 'ระดับ basal ganglia',
    outlines: [ellipsePath(99, 55, 5, 9), ellipsePath(97, 92, 10, 12)],
    regions: [
      cortex('M1', 115, 150, 132),
      cortex('M2', 150, 210, 180),
      cortex('M3', 210, 245, 228),
      { code: 'I', d: ribbonPath(155, 205), label: onEllipse(180, 61, 42) },
      { code: 'L', d: ellipsePath(63, 84, 8, 14), label: [63, 84] },
      { code: 'IC', d: 'M72,64L77,62L90,84L79,108L74,106L83,84Z', label: [84, 97] },
      { code: 'C', d: ellipsePath(87, 55, 7, 9), label: [87, 55] },
    ],
  },
  {
    x: 262,
    title: 'เหนือ basal ganglia',
    outlines: [ellipsePath(100, 78, 5, 22)],
    regions: [cortex('M4', 105, 145, 125), cortex('M5', 145, 215, 180), cortex('M6', 215, 255, 235)],
  },
];

function levelSvg(level: Level, side: Side, marked: ReadonlySet<string>): string {
  const parts: string[] = [];
  parts.push(`<g transform="translate(${level.x},24)">`);
  parts.push(`<text x="110" y="-8" text-anchor="middle" font-size="11" fill="#c9ced6">${level.title}</text>`);
  parts.push(`<path d="${ellipsePath(CX, CY, HEAD.rx, HEAD.ry)}" fill="#1b1e24" stroke="#5c6470" stroke-width="1.5"/>`);
  parts.push('<line x1="110" y1="8" x2="110" y2="152" stroke="#5c6470" stroke-dasharray="3 3"/>');
  parts.push(side === 'L' ? `<g transform="${MIRROR}">` : '<g>');
  for (const d of level.outlines) parts.push(`<path d="${d}" fill="none" stroke="#4a525e"/>`);
  for (const r of level.regions) {
    const on = marked.has(r.code);
    parts.push(
      `<path data-region="${r.code}" d="${r.d}" fill="${on ? '#e5484d' : '#2c3340'}" stroke="${on ? '#ff9a9c' : '#8a94a3'}" stroke-width="1.2" style="cursor:pointer"/>`,
    );
  }
  parts.push('</g>');
  for (const r of level.regions) {
    const x = side === 'L' ? 220 - r.label[0] : r.label[0];
    parts.push(
      `<text x="${num(x)}" y="${num(r.label[1] + 3.5)}" text-anchor="middle" font-size="9.5" font-weight="700" fill="#ffffff" pointer-events="none">${r.code}</text>`,
    );
  }
  parts.push('<text x="-12" y="84" font-size="11" font-weight="700" fill="#e8c46a">R</text>');
  parts.push('<text x="216" y="84" font-size="11" font-weight="700" fill="#e8c46a">L</text>');
  parts.push('</g>');
  return parts.join('');
}

/** The SVG text of the two levels for a side (R when none is chosen) with its marks in red. */
export function aspectsDiagram(side: Side | null, marked: ReadonlySet<string>): string {
  const s: Side = side ?? 'R';
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 494 190" width="494" height="190" ' +
    'font-family="-apple-system, Helvetica, &quot;Segoe UI&quot;, sans-serif">' +
    LEVELS.map((l) => levelSvg(l, s, marked)).join('') +
    '</svg>'
  );
}
