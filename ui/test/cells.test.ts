import { describe, expect, it } from 'vitest';
import {
  assignSeries,
  clearCells,
  defaultLayout,
  initialModel,
  layoutFor,
  openStudy,
  placePrior,
  reconcile,
  resetCells,
  setLayout,
  stepSeries,
  toggleMaximize,
  viewportId,
  type CellModel,
} from '../viewer/cells';
import { series, study } from './viewer-fixtures';

const keys = (m: CellModel) => m.cells.map((c) => c?.key ?? null);

describe('layoutFor', () => {
  it('returns the fixed record when one exists, else a custom one', () => {
    expect(layoutFor(2, 2)).toMatchObject({ key: '2x2', title: '4 ช่อง (เช่น CT non-contrast, arterial, venous, delayed)' });
    expect(layoutFor(4, 6)).toEqual({
      key: '4x6',
      label: '4×6',
      title: '24 ช่อง (4 แถว × 6 คอลัมน์)',
      icon: 'layout-more',
      rows: 4,
      cols: 6,
    });
    expect(defaultLayout(true).key).toBe('2x2');
    expect(defaultLayout(false).key).toBe('1x2');
  });
});

describe('cell operations', () => {
  const five = [
    series('a', 'NC', 40, { thickness: 5 }),
    series('b', 'C+', 40, { thickness: 5 }),
    series('c', 'THIN', 200, { thickness: 1 }),
    series('d', 'SCOUT', 1, { thickness: 5 }),
    series('e', 'DELAY', 40, { thickness: 5 }),
  ];
  const st = study('s', '20240101', five);

  it('opens a study into 1×2: main series active, the next stack beside it', () => {
    const m = openStudy(initialModel(layoutFor(1, 2)), st, 0, [st]);
    expect(keys(m)).toEqual(['b', 'a']);
    expect(m.active).toBe(0);
    expect([...m.autoFilled]).toEqual([1]);
  });

  it('with a second study of the patient open, 1×2 puts its main series beside', () => {
    const old = study('o', '20200101', [series('o1', 'C+', 40)]);
    const m = openStudy(initialModel(layoutFor(1, 2)), st, 0, [st, old]);
    expect(keys(m)).toEqual(['b', 'o1']);
  });

  it('a study with only reports opens the report viewer and leaves the cells', () => {
    const onlyReports = study('r', '20240101', []);
    let opened = '';
    const m0 = initialModel(layoutFor(1, 2));
    const m = openStudy(m0, onlyReports, 0, [onlyReports], { openReport: (s) => (opened = s.key) });
    expect(m).toBe(m0);
    expect(opened).toBe('r');
  });

  it('2×2 → 1×2 keeps slots 0 and 1, the active index follows', () => {
    let m = openStudy(initialModel(layoutFor(2, 2)), st, 0, [st]);
    m = { ...m, active: 3 };
    const counted: string[] = [];
    const small = setLayout(m, layoutFor(1, 2), [st], { count: (k) => counted.push(k) });
    expect(keys(small)).toEqual(keys(m).slice(0, 2));
    expect(small.active).toBe(1);
    expect(counted).toEqual(['layout.1x2']);
  });

  it('1×2 → 1×3 fills the new slot with the next unshown stack of the same thickness', () => {
    const m = openStudy(initialModel(layoutFor(1, 2)), st, 0, [st]);
    const wide = setLayout(m, layoutFor(1, 3), [st]);
    expect(keys(wide)).toEqual(['b', 'a', 'e']);
    expect(wide.autoFilled.has(2)).toBe(true);
  });

  it('maximise needs two slots, a series and a grid tool; a second call restores', () => {
    const m = openStudy(initialModel(layoutFor(1, 2)), st, 0, [st]);
    expect(toggleMaximize(m, 0, 'polygon').maximized).toBeNull();
    expect(toggleMaximize(openStudy(initialModel(layoutFor(1, 1)), st, 0, [st]), 0, 'scroll').maximized).toBeNull();
    const empty = clearCells(m);
    expect(toggleMaximize(empty, 0, 'scroll').maximized).toBeNull();
    const max = toggleMaximize(m, 1, 'scroll');
    expect(max.maximized).toBe(1);
    expect(toggleMaximize(max, 1, 'scroll').maximized).toBeNull();
  });

  it('steps through the series of all studies', () => {
    let m = assignSeries(initialModel(layoutFor(1, 1)), 0, five[0]);
    m = stepSeries(m, 1, [st])!;
    expect(keys(m)).toEqual(['b']);
    expect(stepSeries(assignSeries(m, 0, five[0]), -1, [st])).toBeUndefined();
  });

  it('a split series takes its largest part in the same slot', () => {
    const m = assignSeries(initialModel(layoutFor(1, 1)), 0, five[2]);
    const split = study('s', '20240101', [series('c#1', 'THIN · Axial', 120), series('c#2', 'THIN · Coronal', 80)]);
    expect(keys(reconcile(m, [split]))).toEqual(['c#1']);
    expect(reconcile(m, [st])).toBe(m);
  });

  it('Close All raises the generation and brings back the default layout', () => {
    const m = openStudy(initialModel(layoutFor(1, 3)), st, 0, [st]);
    const r = resetCells(m, false, layoutFor(1, 2));
    expect(viewportId(r, 0)).toBe('cell-1-0-empty');
    expect(r.layout.key).toBe('1x2');
  });

  it('a prior replaces an auto-filled right cell, not a chosen one', () => {
    const prior = study('p', '20200101', [series('p1', 'CHEST', 1, { modality: 'CR' })]);
    const cr = study('n', '20240101', [series('n1', 'CHEST', 1, { modality: 'CR' }), series('n2', 'LAT', 1, { modality: 'CR' })]);
    const opened = openStudy(initialModel(layoutFor(1, 2)), cr, 0, [cr]);
    let status = '';
    const placed = placePrior(opened, prior, 'here', [cr, prior], { modality: 'CR', partnerKnown: false }, { status: (t) => (status = t ?? '') });
    expect(keys(placed)).toEqual(['n1', 'p1']);
    expect(status).toBe('โหลดผลเก่า 01/01/2020 มาเทียบแล้ว');
    const chosen = assignSeries(opened, 1, cr.series[1]);
    const kept = placePrior(chosen, prior, 'here', [cr, prior], { modality: 'CR', partnerKnown: false }, { status: (t) => (status = t ?? '') });
    expect(keys(kept)).toEqual(['n1', 'n2']);
    expect(status).toBe('โหลดผลเก่า 01/01/2020 มาเทียบแล้ว · อยู่ในแถบบน (กด 1×2 เพื่อดูคู่กัน)');
  });
});
