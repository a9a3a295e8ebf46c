// The viewer's commands, called by the toolbar, the keyboard map, the study
// bar, the cells and the context menu. Each acts on the active cell's viewport
// (or on the MPR views while MPR is shown) and reports its outcome as the
// window's status message; none throws.
import type { StackViewport } from '@cornerstonejs/core';
import { failureText, invokeCommand } from '../chrome/bridge';
import { ask, confirmAction } from '../chrome/dialogs';
import { getPrefs } from '../chrome/prefs';
import { getDisplay, setDisplay, subscribeDisplay, type Display } from '../tools/display';
import { CT_PRESETS } from '../tools/presets';
import {
  applyWindow,
  currentWindow,
  deleteUserPreset,
  naturalOf,
  presetList,
  saveUserPreset,
  setFilter,
} from '../tools/view';
import type { PresetEntry } from '../tools/presets';
import type { SummaryStep } from '../clinical/summaryStep';
import { stepSeries as stepCellSeries, viewportId } from '../viewer/cells';
import { captureCellView, type CellView } from '../viewer/cellViews';
import type { SeriesGroup } from '../viewer/records';
import { deleteLastMeasurement, measurementCount, removeAllMeasurements } from './measurementCommands';
import { sendLinkMessage } from './links';
import { countUsage, viewerHooks } from './viewerHooks';
import { TOOL_NAMES, selectTool as selectGroupTool, setSyncFlags } from './viewports';
import { setStudyBarExpanded, type SettingsTab, type SyncFlags, type ViewerState } from './viewerState';

/** The tools MPR views carry; any other choice is ignored while MPR is shown. */
export const MPR_TOOLS: readonly string[] = ['scroll', 'wl', 'pan', 'zoom', 'length', 'angle', 'roi'];
const MPR_MODALITIES = new Set(['CT', 'MR', 'PT', 'NM']);
const MPR_MIN_IMAGES = 5;
/** The ASPECTS panel's stroke window. */
const STROKE_WINDOW = { ww: 40, wl: 40 };

export const HIDDEN_MEASUREMENTS = 'เส้นวัดซ่อนอยู่: กด แสดง › เส้นวัด ก่อน แล้วค่อยลบ';
export const BAD_LENGTH = 'ใส่ความยาวเป็นตัวเลข mm เช่น 25';

export type ViewAction = 'text' | 'measurements' | 'overlays' | 'patient' | 'lines' | 'tags';

/** A typed length in mm: "," reads as "."; null unless a number above 0. */
export function parseLengthMm(text: string): number | null {
  const t = text.trim().replace(',', '.');
  if (!/^[0-9]*\.?[0-9]+$/.test(t)) return null;
  const v = Number(t);
  return Number.isFinite(v) && v > 0 ? v : null;
}

/** Up to `n` decimals without trailing zeros. */
function fixed(v: number, n: number): string {
  return String(Number(v.toFixed(n)));
}

export type CommandOps = ReturnType<typeof makeCommandOps>;

export function makeCommandOps(s: ViewerState) {
  const hooks = viewerHooks;
  const activeViewport = (): StackViewport | null => s.viewports.get(s.model.active) ?? null;
  const activeSeries = (): SeriesGroup | null => s.model.cells[s.model.active] ?? null;
  const modalityOfViewport = (vp: StackViewport): string => {
    const id = vp.getCurrentImageId();
    return id ? String(naturalOf(id).Modality ?? '') : '';
  };

  /** Runs `fn` on the active viewport when it shows images. */
  const withImage = (fn: (vp: StackViewport) => void): boolean => {
    const vp = activeViewport();
    if (!vp || !vp.getCurrentImageId?.()) return false;
    fn(vp);
    return true;
  };

  // ---- tools ----
  /** Until the tool table plugs in: the shortcut letters of the tools the stack group carries. */
  const FALLBACK_KEYS: Record<string, string> = { wl: 'w', pan: 'p', zoom: 'z', length: 'l' };
  const toolForKey = (letter: string): string | null => {
    const fromTable = hooks().toolForKey;
    if (fromTable) return fromTable(letter);
    const own = getPrefs().keys;
    for (const id of Object.keys(TOOL_NAMES)) {
      const key = id in own ? own[id] : FALLBACK_KEYS[id];
      if (key === letter) return id;
    }
    return null;
  };
  const isTool = (id: string) => (hooks().isTool ? hooks().isTool!(id) : id in TOOL_NAMES);

  const selectTool = (id: string, follower = false, quiet = false) => {
    if (!isTool(id)) return;
    if (s.ui.mpr && !MPR_TOOLS.includes(id)) return;
    if (!follower && !quiet) countUsage(`tool.${id}`);
    if (!follower) sendLinkMessage({ type: 'tool', id });
    hooks().cancelDrawing?.();
    if (hooks().selectLeftTool) hooks().selectLeftTool!(id);
    else selectGroupTool(id);
    if (s.ui.mpr) hooks().mprSelectTool?.(id);
    s.setUi({ tool: id, mprCrosshair: false });
  };

  /** The side-button event's tool; a second press of the same button returns to the default tool. */
  const sideButton = (button: number) => {
    const prefs = getPrefs();
    const action = button === 3 ? prefs.back : prefs.forward;
    if (action === 'none') return;
    countUsage('use.side-button');
    selectTool(s.ui.tool === action ? prefs.left : action);
  };

  // ---- sync and the study bar ----
  const applySync = (flags: SyncFlags, send: boolean) => {
    s.setSync(flags);
    setSyncFlags(flags);
    if (send) sendLinkMessage({ type: 'sync', ...flags });
  };

  const toggleSync = (which: keyof SyncFlags) => {
    const next = { ...s.sync, [which]: !s.sync[which] };
    if (next[which]) countUsage(which === 'slice' ? 'use.sync-scroll' : 'use.sync-wl');
    applySync(next, true);
  };

  const toggleSidebar = (): boolean => {
    if (!s.studies.length && !s.others.length && !s.pacsList) return false;
    setStudyBarExpanded(s, !s.ui.studyBarExpanded);
    return true;
  };

  // ---- presets, W/L and filters ----
  const presets = (): PresetEntry[] => {
    const mpr = s.ui.mpr;
    if (mpr) {
      const series = s.studies.flatMap((st) => st.series).find((x) => x.key === mpr.seriesKey);
      return series?.modality === 'CT' ? CT_PRESETS.map((p, i) => ({ group: 'CT', ...p, key: i + 1 })) : [];
    }
    const vp = activeViewport();
    return vp ? presetList(vp, activeSeries()?.modality ?? modalityOfViewport(vp)) : [];
  };

  const applyWindowHere = (ww: number, wl: number) => {
    if (s.ui.mpr) hooks().mprApplyWindow?.(ww, wl);
    else withImage((vp) => applyWindow(vp, ww, wl));
  };

  const applyPreset = (key: number): boolean => {
    const entry = presets().find((p) => p.key === key);
    if (!entry) return false;
    countUsage('use.preset');
    applyWindowHere(entry.ww, entry.wl);
    return true;
  };

  const savePresetNamed = (vp: StackViewport, name: string) => {
    const modality = activeSeries()?.modality ?? modalityOfViewport(vp);
    if (!saveUserPreset(vp, modality, name)) return;
    s.setUi((ui) => ({ presetsVersion: ui.presetsVersion + 1 }));
    s.setStatus(`บันทึก preset "${name}" แล้ว · อยู่ในเมนู Presets`);
  };

  const savePreset = async () => {
    const vp = activeViewport();
    if (!vp || !vp.getCurrentImageId?.()) return;
    const modality = activeSeries()?.modality || modalityOfViewport(vp);
    const name = (await ask(`ชื่อ preset (W/L ที่เห็นตอนนี้ · ใช้กับภาพ ${modality || 'ชนิดนี้'})`))?.trim();
    if (name) savePresetNamed(vp, name);
  };

  const deletePreset = (index: number) => {
    deleteUserPreset(index);
    s.setUi((ui) => ({ presetsVersion: ui.presetsVersion + 1 }));
  };

  const applyFilter = (name: string) => {
    countUsage('use.filter');
    withImage((vp) => setFilter(vp, name));
    s.setUi((ui) => ({ presetsVersion: ui.presetsVersion + 1 }));
  };

  /** Opens the W/L dialog on the active viewport's window; false without one. */
  const askWindow = (cell = s.model.active): boolean => {
    const vp = s.viewports.get(cell);
    const w = s.ui.mpr ? (hooks().mprWindow?.() ?? null) : vp ? currentWindow(vp) : null;
    if (!w) return false;
    s.setUi({ windowDialog: { ...w, index: cell, mpr: !!s.ui.mpr } });
    return true;
  };

  /** A preset chosen in the Presets selector. */
  const applyTypedPreset = (p: PresetEntry) => {
    countUsage('use.preset');
    applyWindowHere(p.ww, p.wl);
  };

  /** The W/L dialog's answer, for the cell it was opened on. */
  const applyTypedWindow = (ww: number, wl: number, name?: string, cell = s.model.active) => {
    countUsage('use.window-typed');
    if (s.ui.mpr) {
      hooks().mprApplyWindow?.(ww, wl);
      return;
    }
    const vp = s.viewports.get(cell);
    if (!vp || !vp.getCurrentImageId?.()) return;
    applyWindow(vp, ww, wl);
    if (name) savePresetNamed(vp, name);
  };

  // ---- measurements and calibration ----
  const measurementsHidden = (): boolean => {
    if (getDisplay().measurements) return false;
    s.setStatus(HIDDEN_MEASUREMENTS);
    return true;
  };

  const deleteMeasurement = () => {
    if (measurementsHidden()) return;
    const inMpr = s.ui.mpr ? hooks().mprDeleteMeasurements?.() : undefined;
    const vp = activeViewport();
    if (!inMpr && !vp) return;
    const r = inMpr ? (inMpr.removed ? inMpr : null) : deleteLastMeasurement(vp!);
    if (!r) s.setStatus('ไม่มีเส้นที่วัดบนภาพนี้ให้ลบ');
    else if (r.left > 0) s.setStatus(`ลบเส้นที่วัดแล้ว · เหลือบนภาพนี้ ${r.left} · เส้นสีเขียวหนา = เส้นถัดไปที่จะลบ`);
    else s.setStatus('ลบเส้นที่วัดบนภาพนี้หมดแล้ว');
  };

  const clearAllMeasurements = async () => {
    if (measurementsHidden()) return;
    const n = measurementCount();
    if (!n) {
      s.setStatus('ไม่มีเส้นที่วัดให้ลบ');
      return;
    }
    const yes = await confirmAction(`ลบเส้นที่วัดทั้งหมด ${n} รายการ บนทุกภาพที่เปิดอยู่? ที่บันทึกไว้ในเครื่องจะถูกลบด้วย กู้คืนไม่ได้`, 'Clear all');
    if (!yes) return;
    hooks().removeBleedOverlays?.();
    removeAllMeasurements();
  };

  const calibrate = async () => {
    const vp = activeViewport();
    const calibrateBy = hooks().calibrate;
    if (!vp || !vp.getCurrentImageId?.() || !calibrateBy) return;
    const answer = calibrateBy(vp);
    if (typeof answer === 'string') {
      s.setStatus(answer);
      return;
    }
    const typed = await ask(`เส้นนี้วัดได้ ${answer.length.toFixed(1)} ${answer.unit} · ความยาวจริงกี่ mm?`, '', true);
    if (typed === null) return;
    const mm = parseLengthMm(typed);
    if (mm === null) {
      s.setStatus(BAD_LENGTH);
      return;
    }
    countUsage('use.calibrate');
    answer.apply(mm);
    s.setStatus(`เทียบขนาดแล้ว: การวัดบนภาพนี้คิดจากวัตถุอ้างอิง ${fixed(mm, 2)} mm · ยกเลิก: คลิกขวา → Remove calibration`);
  };

  const removeCalibration = () => {
    const vp = activeViewport();
    if (!vp || !hooks().removeCalibration) return;
    hooks().removeCalibration!(vp);
    s.setStatus('ลบค่า calibrate ของภาพนี้แล้ว: กลับไปใช้ขนาดจากไฟล์');
  };

  // ---- view actions ----
  const setHideNames = (on: boolean, fromOtherWindow = false) => {
    if (s.ui.hideNames === on) return;
    s.setUi({ hideNames: on });
    hooks().setHideNames?.(on);
    if (fromOtherWindow) return;
    if (on) countUsage('use.hide');
    sendLinkMessage({ type: 'hidden', on });
  };

  const view = (action: ViewAction | string) => {
    if (action === 'text' || action === 'measurements' || action === 'overlays') {
      const key = action as keyof Display;
      setDisplay({ [key]: !getDisplay()[key] });
      return;
    }
    if (action === 'patient') {
      setHideNames(!s.ui.hideNames);
      return;
    }
    if (action === 'lines') {
      if (s.model.cells.length < 2) return;
      const on = !s.ui.referenceLines;
      if (on) countUsage('use.lines');
      s.setUi({ referenceLines: on });
      return;
    }
    const vp = activeViewport();
    if (!vp || !vp.getCurrentImageId?.()) return;
    const open = !s.ui.tagsOpen;
    if (open) countUsage('use.tags');
    s.setUi({ tagsOpen: open, report: null });
  };

  /** The curve opens (closing tags and report) only once its values are read. */
  const timeCurve = async () => {
    const curve = hooks().timeCurve;
    const vp = activeViewport();
    if (!curve || !vp || !vp.getCurrentImageId?.()) return;
    s.setStatus(null);
    const message = await curve(vp);
    if (message) {
      s.setStatus(message);
      return;
    }
    countUsage('use.curve');
    s.setUi({ curveOpen: true, tagsOpen: false, report: null });
  };

  // ---- MPR ----
  const canMpr = (): boolean => {
    const series = activeSeries();
    return !!series && MPR_MODALITIES.has(series.modality) && series.imageIds.length >= MPR_MIN_IMAGES;
  };

  const enterMpr = async () => {
    const series = activeSeries();
    if (!series || !canMpr()) return;
    const vp = activeViewport();
    const voi = vp?.getProperties?.().voiRange ?? null;
    const pacsIds = series.imageIds.filter((id) => id.startsWith('pacs:'));
    const download = hooks().downloadSeriesFirst;
    if (pacsIds.length && download) {
      s.mprPreloadCancelled = false;
      s.setUi({ mprPreload: { done: 0, total: pacsIds.length } });
      // A cancelled wait shows no more progress; a download that throws failed as a whole.
      const failed = await download(
        pacsIds,
        (done, total) => {
          if (!s.mprPreloadCancelled) s.setUi({ mprPreload: { done, total } });
        },
        () => s.mprPreloadCancelled,
      ).catch(() => pacsIds.length);
      s.setUi({ mprPreload: null });
      const stillLoaded = s.studies.some((st) => st.series.some((x) => x.key === series.key));
      if (failed === null || s.mprPreloadCancelled || !stillLoaded) return;
      if (failed > 0) {
        countUsage('fail.mpr');
        s.setStatus(`ทำ MPR ไม่ได้: โหลดจาก PACS ไม่สำเร็จ ${failed} ภาพ (ลองใหม่ได้)`);
        return;
      }
    }
    countUsage('mpr');
    hooks().stopCine?.();
    const before = s.ui.tool;
    if (!MPR_TOOLS.includes(before)) {
      const left = getPrefs().left;
      selectTool(MPR_TOOLS.includes(left) ? left : 'scroll', true, true);
    }
    holdCellViews();
    s.setUi({
      toolBeforeMpr: before,
      mprCrosshair: true,
      mprReady: false,
      mpr: { seriesKey: series.key, voi: voi ? { lower: voi.lower, upper: voi.upper } : null },
    });
    hooks().enterMpr?.(series, voi ? { lower: voi.lower, upper: voi.upper } : null);
  };

  /** The grid gives way to MPR: each cell's view is kept to be put back when the cells are built again. */
  const holdCellViews = () => {
    s.heldViews.clear();
    for (const [i, vp] of s.viewports) {
      const series = s.model.cells[i];
      const view = series ? captureCellView(vp, series.key) : null;
      if (view) s.heldViews.set(viewportId(s.model, i), view);
    }
  };

  /** A cell built again takes its kept view, once, when it shows the same series. */
  const takeCellView = (id: string, seriesKey: string): CellView | null => {
    const view = s.heldViews.get(id);
    s.heldViews.delete(id);
    return view?.seriesKey === seriesKey ? view : null;
  };

  const leaveMpr = () => {
    if (!s.ui.mpr) return;
    const before = s.ui.toolBeforeMpr;
    s.setUi({ mpr: null, mprCrosshair: false, toolBeforeMpr: null });
    hooks().leaveMpr?.();
    if (before) selectTool(before, true, true);
  };

  /** A failure the MPR view reports. */
  const mprFailed = (text: string) => {
    countUsage('fail.mpr');
    s.setStatus(text);
    leaveMpr();
  };

  // ---- reports and panels ----
  const openReport = (sopUid: string) => {
    countUsage('use.report');
    s.setUi({ tagsOpen: false, report: sopUid });
  };

  const openAspects = () => {
    countUsage('use.aspects');
    s.setUi({ aspectsOpen: true });
  };

  const strokeWindow = () => {
    if (!withImage((vp) => applyWindow(vp, STROKE_WINDOW.ww, STROKE_WINDOW.wl))) s.setStatus('เปิดภาพ CT ในช่องที่เลือกก่อน');
  };

  // The window's summary step (generated summary images), given when the window's operations are made.
  let summaryStep: SummaryStep | null = null;
  const setSummaryStep = (step: SummaryStep) => {
    summaryStep = step;
  };

  /** The More menu's Bleed summary of the active cell. */
  const bleedSummary = async () => {
    const run = hooks().bleedSummary;
    if (run && summaryStep) await run(activeViewport(), (text) => s.setStatus(text), summaryStep);
  };

  const toggleRecist = () => {
    const open = !s.ui.recistOpen;
    if (open) countUsage('use.recist');
    s.setUi({ recistOpen: open });
  };

  const openSettings = (tab: SettingsTab = 'mouse') => s.setUi({ settings: tab });
  const openFeedback = () => s.setUi({ settings: null, feedbackOpen: true });

  /** The next or previous series into the active cell. */
  const stepSeries = (delta: number): boolean => {
    if (s.ui.mpr) return false;
    const next = stepCellSeries(s.model, delta, s.studies);
    if (!next) return false;
    s.setModel(next);
    return true;
  };

  const toggleCine = (): boolean => hooks().toggleCine?.() ?? false;

  // ---- windows ----
  const newWindow = async () => {
    countUsage('use.window-new');
    try {
      await invokeCommand('new_window');
    } catch (e) {
      s.setStatus(failureText(e));
    }
  };

  const secondWindow = async () => {
    countUsage('use.window-second');
    try {
      await invokeCommand('second_window');
    } catch (e) {
      s.setStatus(`เปิดหน้าต่างที่ 2 ไม่ได้: ${failureText(e)}`);
    }
  };

  // Showing the measurements again ends the message that they are hidden.
  subscribeDisplay(() => {
    if (getDisplay().measurements && s.status === HIDDEN_MEASUREMENTS) s.setStatus(null);
  });

  // Emptied cells close the views and panels of their images; when one study
  // closes, only its MPR series and its report go.
  s.cellsCleared.add((only) => {
    if (s.ui.mpr && (!only || only.series.some((x) => x.key === s.ui.mpr?.seriesKey))) leaveMpr();
    if (s.ui.report && (!only || only.reports.some((r) => r.sopUID === s.ui.report))) s.setUi({ report: null });
    if (only) return;
    s.mprPreloadCancelled = true;
    s.setUi({ tagsOpen: false, curveOpen: false, aspectsOpen: false, recistOpen: false, mprPreload: null, contextMenu: null });
  });

  // Close All gives the left button its default tool again.
  s.afterCloseAll.add(() => selectTool(getPrefs().left, true, true));

  return {
    withImage,
    activeViewport,
    toolForKey,
    stepSeries,
    toggleCine,
    selectTool,
    sideButton,
    applySync,
    toggleSync,
    toggleSidebar,
    presets,
    applyPreset,
    savePreset,
    deletePreset,
    applyFilter,
    askWindow,
    applyTypedWindow,
    applyTypedPreset,
    say: (text: string | null) => s.setStatus(text),
    deleteMeasurement,
    clearAllMeasurements,
    calibrate,
    removeCalibration,
    setHideNames,
    view,
    timeCurve,
    canMpr,
    enterMpr,
    leaveMpr,
    takeCellView,
    mprFailed,
    openReport,
    openAspects,
    bleedSummary,
    setSummaryStep,
    strokeWindow,
    toggleRecist,
    openSettings,
    openFeedback,
    newWindow,
    secondWindow,
  };
}
