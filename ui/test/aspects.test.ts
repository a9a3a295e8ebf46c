import { describe, expect, it } from 'vitest';
import { aspectsDiagram, aspectsScore, aspectsSummaryRequest, cortexPath, ellipsePath, markedLine, num, REGIONS } from '../clinical/aspects';

const set = (...codes: string[]) => new Set(codes);

describe('ASPECTS score', () => {
  it.each([
    // 10 − 0 marked
    [[], 10],
    // 10 − 3 marked (C, M2, M5)
    [['M5', 'C', 'M2'], 7],
    // 10 − 1
    [['IC'], 9],
    // 10 − 10
    [REGIONS.map((r) => r.code), 0],
    // an unknown code counts for nothing: 10 − 1
    [['M1', 'X'], 9],
  ])('%j scores %i', (codes, want) => expect(aspectsScore(set(...codes))).toBe(want));
});

describe('the marked line', () => {
  it('lists marked regions in region order whatever the click order', () => {
    expect(markedLine('R', set('M5', 'M2', 'C'))).toBe(
      'หัก 3 บริเวณ: C (caudate), M2 (MCA cortex lateral to the insula), M5 (lateral MCA, above the ganglia)',
    );
  });
  it.each([
    [null, [], 'ASPECTS ประเมินซีกที่สงสัยว่าขาดเลือด (MCA) ทีละซีก'],
    [null, ['C'], 'ASPECTS ประเมินซีกที่สงสัยว่าขาดเลือด (MCA) ทีละซีก'],
    ['L', [], 'ยังไม่ได้เลือก: คลิกบริเวณที่เห็น hypoattenuation ให้เป็นสีแดง'],
  ] as const)('side %s, marks %j', (side, codes, want) => expect(markedLine(side, set(...codes))).toBe(want));
});

describe('the diagram', () => {
  it('starts M2 at (23.4, 44.0) on the outer ellipse: 110 + 100·cos150°, 80 − 72·sin150°', () => {
    expect(cortexPath(150, 210).startsWith('M23.4,44.0L')).toBe(true);
    // 13 outer + 13 inner points
    expect(cortexPath(150, 210).split('L')).toHaveLength(26);
  });

  it('writes ellipses as two arcs with one decimal', () => {
    expect(ellipsePath(63, 84, 8, 14)).toBe('M55.0,84.0A8.0,14.0 0 1 0 71.0,84.0A8.0,14.0 0 1 0 55.0,84.0Z');
    expect(num(-0.01)).toBe('0.0');
  });

  it('holds all ten regions, red when marked, mirrored for L with readable labels', () => {
    const r = aspectsDiagram('R', set('C', 'M4'));
    expect(r.match(/data-region="/g)).toHaveLength(10);
    expect(r).toContain('data-region="C" d="M80.0,55.0A7.0,9.0 0 1 0 94.0,55.0A7.0,9.0 0 1 0 80.0,55.0Z" fill="#e5484d" stroke="#ff9a9c"');
    expect(r).toContain('data-region="L" d="M55.0,84.0A8.0,14.0 0 1 0 71.0,84.0A8.0,14.0 0 1 0 55.0,84.0Z" fill="#2c3340" stroke="#8a94a3"');
    expect(r).not.toContain('scale(-1,1)');
    // The caudate's label sits at (87, 55 + 3.5) on the right side and at 220 − 87 on the left.
    expect(r).toContain('<text x="87.0" y="58.5"');
    const l = aspectsDiagram('L', set('C', 'M4'));
    expect(l.match(/translate\(220,0\) scale\(-1,1\)/g)).toHaveLength(2);
    expect(l).toContain('<text x="133.0" y="58.5"');
    expect(l.match(/fill="#e5484d"/g)).toHaveLength(2);
    // Without a side the diagram is drawn for R.
    expect(aspectsDiagram(null, set())).toBe(aspectsDiagram('R', set()));
    expect(r).toMatch(/^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" viewBox="0 0 494 190" width="494" height="190"/);
  });
});

describe('the summary request', () => {
  it('names the side, the score and the marked regions', () => {
    const q = aspectsSummaryRequest('L', set('M2', 'C'));
    expect(q.title).toBe('ASPECTS (ซีกซ้าย) = 8 / 10');
    expect(q.lines).toEqual([
      'บริเวณที่หักคะแนน: C (caudate), M2 (MCA cortex lateral to the insula)',
      'หัก 1 คะแนนต่อบริเวณที่เห็น hypoattenuation จาก 10 บริเวณของ MCA',
    ]);
    expect([q.description, q.seriesNumber]).toEqual(['Calvora ASPECTS (generated)', 9901]);
    expect(aspectsSummaryRequest('R', set()).lines[0]).toBe('ไม่มีบริเวณที่หักคะแนน');
    expect(aspectsSummaryRequest('R', set()).title).toBe('ASPECTS (ซีกขวา) = 10 / 10');
  });
});
