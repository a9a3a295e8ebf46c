// The cell model of one viewer window: the layout, what each slot shows, the
// active and maximised cell and which slots the system filled by itself. Every
// operation is a pure step from one model to the next; what it asks of the rest
// of the page (usage counts, the status line, the report viewer) goes through
// the effects object.
import { compareLayout, compareRow, fillCells, isCompareGrid, isXrayModality, partnerSeries, type Cell } from './priors';
import type { SeriesGroup, StudyGroup } from './records';
import { firstStackSeries, keepSplitKeys, mainSeries } from './series';
import { formatDate } from './text';

export interface Layout {
  key: string;
  label: string;
  title: string;
  icon: string;
  rows: number;
  cols: number;
}

export const LAYOUTS: readonly Layout[] = [
  { key: '1x1', label: '1', title: '1 ช่อง', icon: 'layout-1', rows: 1, cols: 1 },
  { key: '1x2', label: '1×2', title: '2 ช่อง ซ้าย-ขวา', icon: 'layout-1x2', rows: 1, cols: 2 },
  { key: '2x1', label: '2×1', title: '2 ช่อง บน-ล่าง', icon: 'layout-2x1', rows: 2, cols: 1 },
  { key: '1x3', label: '1×3', title: '3 ช่อง ซ้าย-ขวา (เช่น CT หลาย phase)', icon: 'layout-1x3', rows: 1, cols: 3 },
  { key: '2x2', label: '2×2', title: '4 ช่อง (เช่น CT non-contrast, arterial, venous, delayed)', icon: 'layout-2x2', rows: 2, cols: 2 },
];

export const MAX_ROWS = 4;
export const MAX_COLS = 6;

export function layoutFor(rows: number, cols: number): Layout {
  const fixed = LAYOUTS.find((l) => l.rows === rows && l.cols === cols);
  if (fixed) return fixed;
  return {
    key: `${rows}x${cols}`,
    label: `${rows}×${cols}`,
    title: `${rows * cols} ช่อง (${rows} แถว × ${cols} คอลัมน์)`,
    icon: 'layout-more',
    rows,
    cols,
  };
}

export function isCustomLayout(layout: Layout): boolean {
  return !LAYOUTS.some((l) => l.key === layout.key);
}

export function defaultLayout(extendedDesktop: boolean): Layout {
  return layoutFor(extendedDesktop ? 2 : 1, extendedDesktop ? 2 : 2);
}

export type SlotSeries = SeriesGroup & { start?: number };
export type Slot = SlotSeries | null;

export interface CellModel {
  layout: Layout;
  cells: Slot[];
  active: number;
  maximized: number | null;
  autoFilled: ReadonlySet<number>;
  generation: number;
}

export interface CellEffects {
  count?(key: string): void;
  status?(text: string | null): void;
  openReport?(study: StudyGroup): void;
  /** Removes the small marks a double-click leaves with a shape tool just started. */
  dropClickMarks?(): void;
}

const NO_FX: CellEffects = {};

export function emptyCells(layout: Layout): Slot[] {
  return Array<Slot>(layout.rows * layout.cols).fill(null);
}

export function initialModel(layout: Layout): CellModel {
  return { layout, cells: emptyCells(layout), active: 0, maximized: null, autoFilled: new Set(), generation: 0 };
}

export function viewportId(model: CellModel, index: number): string {
  return `cell-${model.generation}-${index}` + (model.cells[index] ? '' : '-empty');
}

function allEmpty(cells: Slot[]): boolean {
  return cells.every((c) => !c);
}

function filledIndexes(cells: Slot[]): number[] {
  const out: number[] = [];
  cells.forEach((c, i) => c && out.push(i));
  return out;
}

function givenSeries(model: CellModel): SeriesGroup | null {
  return model.cells[model.active] ?? model.cells.find((c) => !!c) ?? null;
}

/** Keeps a slot's own record (with its start image) where the arrangement leaves the same series. */
function keepRecords(old: Slot[], next: Cell[]): Slot[] {
  return next.map((c) => {
    if (!c) return null;
    const same = old.find((o) => o && o.key === c.key);
    return same ?? c;
  });
}

interface CompareOptions {
  priorKey?: string;
}

/** The compare arrangement: current study above, its prior below. */
function tryCompare(
  model: CellModel,
  layout: Layout,
  studies: StudyGroup[],
  given: SeriesGroup | null,
  opts: CompareOptions = {},
): CellModel | undefined {
  if (!given || !isCompareGrid(layout)) return undefined;
  const userChosen = filledIndexes(model.cells).filter((i) => !model.autoFilled.has(i));
  if (userChosen.length > 1) return undefined;
  let topRow: Cell[] | undefined;
  if (opts.priorKey !== undefined) {
    if (model.maximized !== null) return undefined;
    const bottomStart = layout.cols;
    if (model.active >= bottomStart && model.cells[model.active]) return undefined;
    topRow = model.cells.slice(0, layout.cols);
  }
  const r = compareLayout(layout, studies, given, topRow);
  if (!r) return undefined;
  if (opts.priorKey !== undefined && r.prior.key !== opts.priorKey) return undefined;
  const cells = keepRecords(model.cells, r.cells);
  const auto = new Set(filledIndexes(cells).filter((i) => i !== r.at));
  return { ...model, layout, cells, active: r.at, maximized: null, autoFilled: auto };
}

function fillWith(cells: Slot[], studies: StudyGroup[], reference: SeriesGroup | null): Slot[] {
  return fillCells(cells, studies, reference) as Slot[];
}

export function setLayout(model: CellModel, layout: Layout, studies: StudyGroup[], fx: CellEffects = NO_FX): CellModel {
  fx.count?.(`layout.${layout.rows}x${layout.cols}`);
  const given = givenSeries(model);
  const base = { ...model, layout, maximized: null };
  const compared = tryCompare(base, layout, studies, given);
  if (compared) return compared;
  const n = layout.rows * layout.cols;
  const kept: Slot[] = Array.from({ length: n }, (_, i) => model.cells[i] ?? null);
  const filled = fillWith(kept, studies, given);
  const auto = new Set([...model.autoFilled].filter((i) => i < n));
  filled.forEach((c, i) => {
    if (c && !kept[i]) auto.add(i);
  });
  return { ...base, cells: filled, autoFilled: auto, active: Math.min(model.active, n - 1) };
}

export function assignSeries(model: CellModel, index: number, series: SlotSeries, fx: CellEffects = NO_FX): CellModel {
  if (index < 0 || index >= model.cells.length) return model;
  const cells = model.cells.slice();
  cells[index] = series;
  const auto = new Set(model.autoFilled);
  auto.delete(index);
  fx.status?.(null);
  return { ...model, cells, autoFilled: auto, active: index };
}

export function openStudy(
  model: CellModel,
  study: StudyGroup,
  index: number,
  studies: StudyGroup[],
  fx: CellEffects = NO_FX,
): CellModel {
  const main = mainSeries(study);
  if (!main) {
    fx.openReport?.(study);
    return model;
  }
  fx.status?.(null);
  const n = model.cells.length;
  index = Math.max(0, Math.min(index, n - 1));
  if (allEmpty(model.cells)) {
    const compared = tryCompare(model, model.layout, studies, main);
    if (compared) return compared;
    const first = n >= 3 ? (firstStackSeries(study) ?? main) : main;
    let start: Slot[] = emptyCells(model.layout);
    const row = isCompareGrid(model.layout) ? compareRow(study, model.layout.cols) : undefined;
    if (row) row.forEach((s, i) => (start[i] = s));
    else start[index] = first;
    let cells = fillWith(start, studies, first);
    let active = cells.findIndex((c) => c?.key === main.key);
    if (active < 0) {
      start = emptyCells(model.layout);
      start[index] = main;
      cells = fillWith(start, studies, main);
      active = index;
    }
    const auto = new Set(filledIndexes(cells).filter((i) => i !== active));
    return { ...model, cells, active, autoFilled: auto };
  }
  const cells = model.cells.slice();
  cells[index] = main;
  const auto = new Set(model.autoFilled);
  auto.delete(index);
  return { ...model, cells, active: index, autoFilled: auto };
}

/** The last step of filling an empty window from the partner's opening: `partnerSeries` slot by slot. */
export function fillFromPartner(
  model: CellModel,
  study: StudyGroup,
  studies: StudyGroup[],
  partnerShown: Iterable<string>,
): CellModel {
  if (!allEmpty(model.cells)) return model;
  const list = partnerSeries(study, studies, partnerShown);
  if (!list.length) return model;
  const cells = model.cells.map((_, i) => list[i] ?? null);
  return { ...model, cells, active: 0, autoFilled: new Set(filledIndexes(cells)) };
}

export type PriorMode = 'here' | 'there' | 'beside';

export interface PriorPlacement {
  /** The prior's modality as its PACS study record gives it. */
  modality: string;
  /** Whether the other window of the pair has reported the series it shows. */
  partnerKnown: boolean;
}

export function placePrior(
  model: CellModel,
  prior: StudyGroup,
  mode: PriorMode,
  studies: StudyGroup[],
  where: PriorPlacement,
  fx: CellEffects = NO_FX,
): CellModel {
  const main = mainSeries(prior);
  let next: CellModel | undefined;
  if (mode !== 'beside') next = tryCompare(model, model.layout, studies, givenSeries(model), { priorKey: prior.key });
  const xr = isXrayModality(where.modality);
  if (!next && main) {
    let target = -1;
    if (model.cells.length === 2 && mode !== 'beside') {
      const other = model.active === 0 ? 1 : 0;
      if (!model.cells[other] || model.autoFilled.has(other)) target = other;
    } else if (xr && mode !== 'there') {
      target = model.cells.findIndex((c) => !c);
    }
    if (target >= 0) {
      const cells = model.cells.slice();
      cells[target] = main;
      next = { ...model, cells, autoFilled: new Set([...model.autoFilled, target]) };
    }
  }
  let text = `โหลดผลเก่า ${formatDate(prior.date)} มาเทียบแล้ว`;
  if (!next) {
    if (where.partnerKnown && mode === 'there' && xr) text += ' · อยู่ในอีกหน้าต่าง';
    else text += ' · อยู่ในแถบบน (กด 1×2 เพื่อดูคู่กัน)';
  }
  fx.status?.(text);
  if (mode === 'here') fx.count?.('use.prior');
  return next ?? model;
}

/** Tools whose double-click belongs to the grid (the others finish shapes with it). */
const MAXIMIZE_TOOLS = new Set([
  'scroll', 'cursor', 'wl', 'pan', 'zoom', 'magnify', 'length', 'autosize', 'angle', 'cobb', 'ctr', 'roi', 'probe', 'deviation',
]);

export function toggleMaximize(model: CellModel, index: number, tool: string, fx: CellEffects = NO_FX): CellModel {
  if (model.cells.length < 2 || !MAXIMIZE_TOOLS.has(tool) || !model.cells[index]) return model;
  fx.dropClickMarks?.();
  fx.count?.('use.maximize');
  return { ...model, maximized: model.maximized === index ? null : index };
}

export function activate(model: CellModel, index: number, startState: boolean): CellModel {
  if (startState || index === model.active || index < 0 || index >= model.cells.length) return model;
  return { ...model, active: index };
}

/** The next or previous series of the window in the active cell; undefined when the key is not handled. */
export function stepSeries(model: CellModel, delta: number, studies: StudyGroup[]): CellModel | undefined {
  const all = studies.flatMap((st) => st.series);
  const current = model.cells[model.active];
  const p = current ? all.findIndex((s) => s.key === current.key) : -1;
  const target = p < 0 ? all[0] : all[p + delta];
  if (!target || target.key === current?.key) return undefined;
  return assignSeries(model, model.active, target);
}

export function clearCells(model: CellModel): CellModel {
  return { ...model, cells: emptyCells(model.layout), maximized: null, autoFilled: new Set(), active: 0 };
}

export function resetCells(model: CellModel, keepLayout: boolean, fallback: Layout): CellModel {
  const layout = keepLayout ? model.layout : fallback;
  return { layout, cells: emptyCells(layout), active: 0, maximized: null, autoFilled: new Set(), generation: model.generation + 1 };
}

/** Empties every slot that shows a series of the given study. */
export function dropStudy(model: CellModel, study: StudyGroup): CellModel {
  // A cell showing the DSA view derived from one of its series empties too.
  const keys = new Set(study.series.flatMap((s) => [s.key, `${s.key}#dsa`]));
  if (!model.cells.some((c) => c && keys.has(c.key))) return model;
  const cells = model.cells.map((c) => (c && keys.has(c.key) ? null : c));
  const auto = new Set([...model.autoFilled].filter((i) => cells[i]));
  return { ...model, cells, autoFilled: auto, maximized: model.maximized !== null && !cells[model.maximized] ? null : model.maximized };
}

/** After a regrouping: a slot whose series was split takes its largest part; nothing else changes. */
export function reconcile(model: CellModel, studies: StudyGroup[]): CellModel {
  const wrapped = model.cells.map((series) => ({ series }));
  const kept = keepSplitKeys(wrapped, studies);
  return kept === wrapped ? model : { ...model, cells: kept.map((c) => (c.series ?? null) as Slot) };
}

/**
 * While a load's files arrive: every slot takes the grown version of its
 * series (same key; its start stays on the same image) and the empty slots
 * fill with the series that came meanwhile.
 */
export function joinArrivals(model: CellModel, studies: StudyGroup[]): CellModel {
  const byKey = new Map(studies.flatMap((st) => st.series.map((x) => [x.key, x] as const)));
  let changed = false;
  const grown: Slot[] = model.cells.map((slot) => {
    const next = slot && byKey.get(slot.key);
    if (!slot || !next || next.imageIds.join() === slot.imageIds.join()) return slot;
    changed = true;
    const start = next.imageIds.indexOf(slot.imageIds[slot.start ?? 0] ?? '');
    return start > 0 ? { ...next, start } : next;
  });
  const filled = model.cells.some((c) => !c) ? fillWith(grown, studies, givenSeries({ ...model, cells: grown })) : grown;
  const added = filledIndexes(filled).filter((i) => !grown[i]);
  if (!changed && !added.length) return model;
  return { ...model, cells: filled, autoFilled: new Set([...model.autoFilled, ...added]) };
}
