import { describe, expect, it } from 'vitest';
import {
  compareLayout,
  compareRow,
  fillCells,
  laterality,
  matchingSeries,
  partnerSeries,
  pickPriorStudy,
  priorOf,
  readAutoPrior,
  type PriorCandidate,
} from '../viewer/priors';
import { series, study } from './viewer-fixtures';

const cand = (studyUid: string, date: string, description: string, modality = 'CT', time = '100000'): PriorCandidate => ({
  studyUid,
  date,
  time,
  description,
  modality,
});

describe('laterality', () => {
  it.each([
    ['KNEE LT', 'L'],
    ['KNEE RIGHT', 'R'],
    ['knee (r)', 'R'],
    ['L-SPINE AP/LAT', ''],
    ['C/T SPINE', ''],
    ['L-S SPINE', ''],
    ['LUMBAR L4-L5 fusion', ''],
    ['CHEST R/O PNEUMONIA', ''],
    ['เข่า ขวา', 'R'],
    ['เข่าซ้าย', 'L'],
    ['BOTH KNEE RT LT', ''],
    ['ABDOMEN', ''],
  ])('%s → %s', (d, side) => expect(laterality(d)).toBe(side));
});

describe('pickPriorStudy', () => {
  it('keeps the side: the older left knee, not the newer right one', () => {
    const cur = cand('c', '20240101', 'KNEE LT', 'CR');
    const rt = cand('a', '20231201', 'KNEE RT', 'DX');
    const left = cand('b', '20230101', 'KNEE LEFT', 'CR');
    expect(pickPriorStudy(cur, [rt, left])?.studyUid).toBe('b');
    const none = cand('d', '20231101', 'KNEE', 'CR');
    expect(pickPriorStudy(cur, [rt, left, none])?.studyUid).toBe('d');
  });

  it('prefers a shared description word over the newest', () => {
    const cur = cand('c', '20240101', 'CT ABDOMEN C+');
    const newer = cand('a', '20231201', 'CT CHEST');
    const older = cand('b', '20220101', 'CT WHOLE ABDOMEN');
    expect(pickPriorStudy(cur, [newer, older])?.studyUid).toBe('b');
    expect(pickPriorStudy(cand('c', '20240101', 'CT BRAIN'), [older, newer])?.studyUid).toBe('a');
  });

  it('needs an earlier date and time, the same modality group and another UID', () => {
    const cur = cand('c', '20240101', 'CHEST', 'CT', '120000');
    expect(pickPriorStudy(cur, [cand('a', '20240101', 'CHEST', 'CT', '090000')])?.studyUid).toBe('a');
    expect(pickPriorStudy(cur, [cand('a', '20240101', 'CHEST', 'CT', '120000')])).toBeUndefined();
    expect(pickPriorStudy(cur, [cand('a', '20230101', 'CHEST', 'MR')])).toBeUndefined();
    expect(pickPriorStudy(cur, [cand('c', '20230101', 'CHEST', 'CT')])).toBeUndefined();
  });
});

describe('matchingSeries', () => {
  it('identical words win before thickness; a tie goes to the earlier series', () => {
    const cur = series('s', 'CHEST C+ 1.25MM', 100, { thickness: 1.25 });
    const p1 = series('p1', 'CHEST C+ 1.25MM', 100, { thickness: 5 });
    const p2 = series('p2', 'CHEST C+ 1.25MM', 100, { thickness: 5 });
    const p3 = series('p3', 'ABD C+', 100, { thickness: 1.25 });
    const prior = study('p', '20200101', [p1, p2, p3]);
    expect(matchingSeries(cur, prior, new Set())?.key).toBe('p1');
    expect(matchingSeries(cur, prior, new Set(['p1']))?.key).toBe('p2');
  });

  it('falls back to the flags and name tokens', () => {
    const cur = series('s', 'AXIAL 5MM LUNG', 60, { thickness: 5 });
    const prior = study('p', '20200101', [
      series('a', 'LUNG 1MM', 200, { thickness: 1 }),
      series('b', 'BONE 5MM', 60, { thickness: 5 }),
    ]);
    expect(matchingSeries(cur, prior, new Set())?.key).toBe('a');
    const mr = series('m', 'T2 TSE', 20, { modality: 'MR' });
    const mrPrior = study('q', '20200101', [series('x', 'FLAIR', 20, { modality: 'MR' })]);
    expect(matchingSeries(mr, mrPrior, new Set())).toBeUndefined();
  });
});

describe('compare layout and fill', () => {
  const curSeries = [
    series('c1', 'NC 5MM', 40),
    series('c2', 'C+ 5MM', 40),
    series('c3', 'LUNG 5MM', 40),
  ];
  const prSeries = [series('p1', 'NC 5MM', 40), series('p2', 'C+ 5MM', 40)];
  const cur = study('cur', '20240101', curSeries, { description: 'CT CHEST' });
  const pri = study('pri', '20230101', prSeries, { description: 'CT CHEST' });
  const grid = { rows: 2, cols: 3 };

  it('puts the current study on top and its matches below, leaving unmatched cells empty', () => {
    expect(priorOf(cur, [cur, pri])).toBe(pri);
    const r = compareLayout(grid, [cur, pri], curSeries[1]);
    expect(r?.cells.map((c) => c?.key ?? null)).toEqual(['c1', 'c2', 'c3', 'p1', 'p2', null]);
    expect(r?.at).toBe(1);
    expect(r?.prior).toBe(pri);
  });

  it('swaps roles when the given series belongs to the prior', () => {
    const r = compareLayout(grid, [cur, pri], prSeries[0]);
    expect(r?.cells.slice(0, 3).map((c) => c?.key)).toEqual(['c1', 'c2', 'c3']);
    expect(r?.at).toBe(3);
  });

  it('gives none outside a compare grid and for X-ray studies', () => {
    expect(compareLayout({ rows: 1, cols: 3 }, [cur, pri], curSeries[0])).toBeUndefined();
    const cr = study('x', '20240101', [series('x1', 'CHEST PA', 1, { modality: 'CR' })]);
    const crOld = study('y', '20230101', [series('y1', 'CHEST PA', 1, { modality: 'CR' })]);
    expect(compareRow(cr, 3)).toBeUndefined();
    expect(compareLayout(grid, [cr, crOld], cr.series[0])).toBeUndefined();
  });

  it('fillCells: a 1×2 puts another study beside; a 2×2 fills from the same study', () => {
    const one = fillCells([curSeries[1], null], [cur, pri], curSeries[1]);
    expect(one.map((c) => c?.key)).toEqual(['c2', 'p2']);
    const four = fillCells([curSeries[1], null, null, null], [cur, pri], curSeries[1]);
    expect(four.map((c) => c?.key)).toEqual(['c2', 'c1', 'c3', 'p2']);
  });

  it('partnerSeries leaves out what the other window shows', () => {
    expect(partnerSeries(cur, [cur], ['c2']).map((s) => s.key)).toEqual(['c1', 'c3']);
    expect(partnerSeries(cur, [cur], ['c1', 'c2', 'c3']).map((s) => s.key)).toEqual(['c1', 'c2', 'c3']);
    const cr = study('x', '20240101', [series('x1', 'CHEST PA', 1, { modality: 'CR' })]);
    const crOld = study('y', '20230101', [series('y1', 'CHEST PA', 1, { modality: 'CR' })]);
    expect(partnerSeries(cr, [cr, crOld], []).map((s) => s.key)).toEqual(['y1']);
  });
});

describe('clv.autoPrior', () => {
  it.each([
    [null, true],
    ['0', false],
    ['1', true],
    ['off', true],
  ])('stored %s reads %s', (v, on) => {
    const store = new Map<string, string>();
    if (v !== null) store.set('clv.autoPrior', v);
    (globalThis as { localStorage?: unknown }).localStorage = { getItem: (k: string) => store.get(k) ?? null };
    expect(readAutoPrior()).toBe(on);
  });
});
