import { describe, expect, it } from 'vitest';
import {
  badgeText,
  emptySheet,
  formatPercent,
  isEmptySheet,
  linkLabels,
  nextFollowUp,
  parseSheet,
  parseTypedMm,
  summarize,
  summaryText,
  withStatus,
  type Lesion,
  type Measure,
  type NonTarget,
  type Sheet,
} from '../clinical/recist';

type L = { base?: number | Measure; now?: number | Measure; node?: boolean; site?: string };
const m = (v: number | Measure | undefined): Measure | undefined => (typeof v === 'number' ? { mm: v } : v);

function sheet(lesions: L[], more: Partial<Sheet> = {}): Sheet {
  const s = emptySheet();
  lesions.forEach((l, i) => {
    const x: Lesion = { site: l.site ?? '', node: !!l.node };
    if (l.base !== undefined) x.base = m(l.base);
    if (l.now !== undefined) x.now = m(l.now);
    s.lesions[i] = x;
  });
  return { ...s, ...more };
}

const hist = (...sums: number[]) => sums.map((sum) => ({ date: '', sum }));
const gone: Measure = { mm: 0, note: 'gone' };

describe('RECIST sums and responses on worked examples', () => {
  const cases: [string, Sheet, { base: number | null; now: number | null; nadir: number | null; fromBase: string | null; target: string | null; overall: string | null }][] = [
    [
      // B = 200 + 300 = 500 tenths, C = 140 + 200 = 340; (340 − 500) / 500 = −32.0 %; (500 − 340) × 10 = 1600 ≥ 500 × 3 = 1500 → PR
      'PR at −32 %',
      sheet([{ base: 20, now: 14 }, { base: 30, now: 20 }]),
      { base: 50, now: 34, nadir: 50, fromBase: '−32.0%', target: 'PR', overall: 'PR' },
    ],
    [
      // B = 500, C = 350: (500 − 350) × 10 = 1500 ≥ 1500 → PR exactly at −30 %
      'PR at exactly −30 %',
      sheet([{ base: 20, now: 15 }, { base: 30, now: 20 }]),
      { base: 50, now: 35, nadir: 50, fromBase: '−30.0%', target: 'PR', overall: 'PR' },
    ],
    [
      // B = 500, C = 351: 1490 < 1500 → SD at −29.8 %
      'SD just short of −30 %',
      sheet([{ base: 20, now: 15.1 }, { base: 30, now: 20 }]),
      { base: 50, now: 35.1, nadir: 50, fromBase: '−29.8%', target: 'SD', overall: 'SD' },
    ],
    [
      // N = 500, C = 550: C − N = 50 ≥ 50 but 50 × 5 = 250 < 500 → not PD; SD at +10 %
      'SD at +10 % and +5.0 mm',
      sheet([{ base: 50, now: 55 }]),
      { base: 50, now: 55, nadir: 50, fromBase: '+10.0%', target: 'SD', overall: 'SD' },
    ],
    [
      // N = 200, C = 250: 50 ≥ 50 and 250 ≥ 200 → PD at +25 %
      'PD at +25 % and +5.0 mm',
      sheet([{ base: 20, now: 25 }]),
      { base: 20, now: 25, nadir: 20, fromBase: '+25.0%', target: 'PD', overall: 'PD' },
    ],
    [
      // N = 200, C = 249: 49 < 50 → SD
      'SD at +4.9 mm',
      sheet([{ base: 20, now: 24.9 }]),
      { base: 20, now: 24.9, nadir: 20, fromBase: '+24.5%', target: 'SD', overall: 'SD' },
    ],
    [
      // N = 250, C = 300: 50 ≥ 50 and 250 ≥ 250 → PD exactly at +20 %
      'PD at exactly +20 % and +5.0 mm',
      sheet([{ base: 25, now: 30 }]),
      { base: 25, now: 30, nadir: 25, fromBase: '+20.0%', target: 'PD', overall: 'PD' },
    ],
    [
      // N = min(500, 400, 350) = 350, C = 420: 70 ≥ 50 and 350 ≥ 350 → PD, though −16 % from baseline
      'PD from the nadir below baseline',
      sheet([{ base: 20, now: 17 }, { base: 30, now: 25 }], { history: hist(40, 35) }),
      { base: 50, now: 42, nadir: 35, fromBase: '−16.0%', target: 'PD', overall: 'PD' },
    ],
    [
      // every target gone (0 mm) → target CR; non-target Non-CR/Non-PD → overall PR
      'CR of the targets with non-CR non-targets',
      sheet([{ base: 20, now: gone }, { base: 30, now: gone }], { nonTarget: 'nonCR' }),
      { base: 50, now: 0, nadir: 50, fromBase: '−100.0%', target: 'CR', overall: 'PR' },
    ],
    [
      // node at 9.5 mm (< 10) and the other 0 → CR; no non-target choice → CR
      'CR with a node below 10 mm',
      sheet([{ base: 20, now: 9.5, node: true }, { base: 30, now: 0 }]),
      { base: 50, now: 9.5, nadir: 50, fromBase: '−81.0%', target: 'CR', overall: 'CR' },
    ],
    [
      // node at exactly 10 mm is not normal: C = 100, B = 500 → (400 × 10) ≥ 1500 → PR
      'a node at 10 mm is not CR',
      sheet([{ base: 20, now: 10, node: true }, { base: 30, now: 0 }]),
      { base: 50, now: 10, nadir: 50, fromBase: '−80.0%', target: 'PR', overall: 'PR' },
    ],
    [
      // target CR with non-target NE → overall PR
      'CR with non-targets not evaluated',
      sheet([{ base: 20, now: 0 }], { nonTarget: 'NE' }),
      { base: 20, now: 0, nadir: 20, fromBase: '−100.0%', target: 'CR', overall: 'PR' },
    ],
    [
      // a new lesion makes the overall response PD whatever the targets
      'a new lesion',
      sheet([{ base: 20, now: 10 }], { newLesion: true }),
      { base: 20, now: 10, nadir: 20, fromBase: '−50.0%', target: 'PR', overall: 'PD' },
    ],
    [
      // unequivocal non-target progression → PD
      'non-target progression',
      sheet([{ base: 20, now: 20 }], { nonTarget: 'PD' }),
      { base: 20, now: 20, nadir: 20, fromBase: '0.0%', target: 'SD', overall: 'PD' },
    ],
    [
      // T1 and T3 are targets, only T1 measured now → NE, no current sum
      'partly measured',
      sheet([{ base: 20, now: 18 }, {}, { base: 30 }]),
      { base: 50, now: null, nadir: 50, fromBase: null, target: 'NE', overall: 'NE' },
    ],
    [
      // baseline only
      'baseline only',
      sheet([{ base: 32 }, { base: 32 }]),
      { base: 64, now: null, nadir: 64, fromBase: null, target: null, overall: null },
    ],
    [
      // a new lesion with baselines only: overall PD, target none
      'a new lesion before any follow-up',
      sheet([{ base: 32 }], { newLesion: true }),
      { base: 32, now: null, nadir: 32, fromBase: null, target: null, overall: 'PD' },
    ],
    [
      // "small" counts 5 mm: B = 200, C = 50 → (150 × 10) ≥ 600 → PR
      'too small counts 5 mm',
      sheet([{ base: 20, now: { mm: 5, note: 'small' } }]),
      { base: 20, now: 5, nadir: 20, fromBase: '−75.0%', target: 'PR', overall: 'PR' },
    ],
    [
      // no targets at all
      'nothing',
      emptySheet(),
      { base: null, now: null, nadir: null, fromBase: null, target: null, overall: null },
    ],
  ];
  it.each(cases)('%s', (_n, s, want) => {
    const r = summarize(s);
    expect({
      base: r.baseSum,
      now: r.nowSum,
      nadir: r.nadir,
      fromBase: r.fromBase === null ? null : formatPercent(r.fromBase),
      target: r.target,
      overall: r.overall,
    }).toEqual(want);
  });

  it('the nadir change reads +20.0 % for 42 against 35', () => {
    // (420 − 350) / 350 = 0.2
    const r = summarize(sheet([{ base: 20, now: 17 }, { base: 30, now: 25 }], { history: hist(40, 35) }));
    expect(formatPercent(r.fromNadir!)).toBe('+20.0%');
  });
});

describe('RECIST warnings', () => {
  it('names an organ with more than two targets as first written', () => {
    const w = summarize(sheet([{ base: 20, site: 'Liver' }, { base: 20, site: 'liver ' }, { base: 20, site: 'LIVER' }])).warnings;
    expect(w).toEqual(['"Liver" มี 3 รอยโรค: RECIST ให้ target ไม่เกิน 2 ต่ออวัยวะ']);
  });
  it('lists lesion problems in order, then the partial measurement', () => {
    const s = sheet([
      { base: 14.9, node: true, now: 12 },
      { base: 9.9 },
      { now: 20 },
      { base: { mm: 30, date: '20240301' }, now: { mm: 28, date: '20240101' } },
      { base: { mm: 8, note: 'small' } },
    ]);
    expect(summarize(s).warnings).toEqual([
      'T1: node short axis < 15 mm ไม่ใช่ target (10–15 mm = non-target)',
      'T2: < 10 mm ไม่ใช่ measurable lesion',
      'T3: ยังไม่มีค่า baseline',
      'T4: ค่า "ตอนนี้" มาจากการตรวจที่เก่ากว่า baseline',
      'วัดครั้งนี้แล้ว 2 จาก 4 รอยโรค: ต้องวัดครบทุกตัวจึงสรุปได้',
    ]);
  });
  it('counts 1 of 2 when only T1 of T1 and T3 is measured', () => {
    expect(summarize(sheet([{ base: 20, now: 18 }, {}, { base: 30 }])).warnings).toEqual([
      'วัดครั้งนี้แล้ว 1 จาก 2 รอยโรค: ต้องวัดครบทุกตัวจึงสรุปได้',
    ]);
  });
});

describe('RECIST texts', () => {
  it.each([
    [32.46, '+32.5%'],
    [-32.46, '−32.5%'],
    [0, '0.0%'],
    [-0.04, '0.0%'],
  ])('percent %d reads %s', (p, want) => expect(formatPercent(p)).toBe(want));

  it('badges the overall response with the change, else the baseline sum', () => {
    expect(badgeText(summarize(sheet([{ base: 40 }, { base: 40 }], {})))).toBe('Σ 80.0 mm');
    // B = 400, C = 270: −32.5 %
    expect(badgeText(summarize(sheet([{ base: 20, now: 13.5 }, { base: 20, now: 13.5 }])))).toBe('PR −32.5%');
    expect(badgeText(summarize(emptySheet()))).toBeNull();
  });

  it('writes the English summary with dates, values, sums, nadir and responses', () => {
    const s = sheet(
      [
        { site: ' Liver ', base: { mm: 20, date: '20240105' }, now: { mm: 14, date: '20240405' } },
        { site: '', node: true, base: { mm: 30, date: '20240105' }, now: { ...gone, date: '20240405' } },
      ],
      { history: hist(40), nonTarget: 'nonCR' },
    );
    // B = 500, C = 140, N = 400: −72.0 % from baseline, −65.0 % from the nadir; PR
    expect(summaryText(s, summarize(s))).toBe(
      [
        'RECIST 1.1 (baseline 05/01/2024 → follow-up 05/04/2024)',
        'Target lesions:',
        '  1. Liver: 20.0 mm → 14.0 mm',
        '  2. Lesion (node, short axis): 30.0 mm → disappeared (0 mm)',
        'Sum of diameters: 50.0 mm → 14.0 mm (−72.0% from baseline; −65.0% from nadir 40.0 mm)',
        'Non-target lesions: Non-CR/Non-PD',
        'New lesions: none',
        'Target response: PR',
        'Overall response: PR (Partial response)',
      ].join('\n'),
    );
  });

  it('writes a baseline-only summary without responses', () => {
    const s = sheet([{ base: 12 }]);
    expect(summaryText(s, summarize(s))).toBe(['RECIST 1.1', 'Target lesions:', '  1. Lesion: 12.0 mm', 'Sum of diameters: 12.0 mm'].join('\n'));
  });
});

describe('RECIST input and storage', () => {
  it.each([
    ['12,34', 12.3],
    [' 7 ', 7],
    ['0', 0],
    ['999.99', 1000],
    ['', 'clear'],
    ['1000', null],
    ['abc', null],
    ['-3', null],
    ['1e2', null],
  ] as const)('typing %j gives %j', (text, want) => expect(parseTypedMm(text)).toBe(want));

  it('loads the first five lesions without links, and another version as empty', () => {
    const six = Array.from({ length: 6 }, (_, i) => ({ site: `S${i}`, node: false, base: { mm: 10 + i, uid: `u${i}` } }));
    const s = parseSheet(JSON.stringify({ v: 1, lesions: six, nonTarget: 'XX' }));
    expect(s.lesions.map((l) => l.site)).toEqual(['S0', 'S1', 'S2', 'S3', 'S4']);
    expect(s.lesions.every((l) => l.base && !('uid' in l.base))).toBe(true);
    expect([s.nonTarget, s.newLesion, s.history]).toEqual(['', false, []]);
    expect(parseSheet(JSON.stringify({ v: 2, lesions: six }))).toEqual(emptySheet());
    expect(parseSheet('{')).toEqual(emptySheet());
    expect(parseSheet(JSON.stringify({ v: 1, lesions: [{ site: 'x' }] })).lesions).toHaveLength(5);
  });

  it('an empty sheet is one with nothing in it', () => {
    expect(isEmptySheet(emptySheet())).toBe(true);
    expect(isEmptySheet({ ...emptySheet(), nonTarget: 'CR' as NonTarget })).toBe(false);
    expect(isEmptySheet(sheet([{ site: ' ' }]))).toBe(true);
    expect(isEmptySheet(sheet([{ site: 'Lung' }]))).toBe(false);
  });

  it('a follow-up keeps baselines and moves the current sum into the history', () => {
    const s = sheet([{ base: 20, now: { mm: 14, date: '20240405', uid: 'a' } }, { base: 30, now: 20 }], { newLesion: true, nonTarget: 'CR' });
    const next = nextFollowUp(s, 34);
    expect(next.history).toEqual([{ date: '20240405', sum: 34 }]);
    expect(next.lesions.every((l) => !l.now)).toBe(true);
    expect(next.lesions[0].base).toEqual({ mm: 20 });
    expect([next.newLesion, next.nonTarget]).toEqual([false, 'CR']);
  });

  it('a status note keeps the date and drops the link; measurable keeps the number', () => {
    expect(withStatus({ mm: 12, date: 'd', uid: 'u' }, 'gone')).toEqual({ mm: 0, note: 'gone', date: 'd' });
    expect(withStatus(undefined, 'small')).toEqual({ mm: 5, note: 'small' });
    expect(withStatus({ mm: 5, note: 'small' }, '')).toEqual({ mm: 5 });
  });

  it('labels each linked annotation with its lesion', () => {
    const s = sheet([{ base: { mm: 1, uid: 'a' }, now: { mm: 1, uid: 'b' } }, {}, { base: { mm: 1, uid: 'c' } }]);
    expect([...linkLabels(s)]).toEqual([
      ['a', 'T1'],
      ['b', 'T1'],
      ['c', 'T3'],
    ]);
  });
});
