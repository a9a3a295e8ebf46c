// Plugs the tool table, the measurement operations, calibration and the PACS
// queue into the window's command seams.
import { getRenderingEngine } from '@cornerstonejs/core';
import {
  calibrate,
  calibrationSource,
  hasUserCalibration,
  removeCalibration,
} from '../viewer/calibration';
import { returnFiles, setStoreCallbacks, withdrawFiles } from '../viewer/measureStore';
import { ENGINE_ID } from '../viewer/engine';
import { cancelDrawing, countMeasurements, deleteViewportMeasurement, discardDrawing, removeAllAnnotations } from '../tools/measurements';
import { setArrowPrompt, setToolStatus } from '../tools/registry';
import { TOOL_TABLE, toolKey, toolRow } from '../tools/toolTable';
import { download_all } from './pacs';
import { setViewerHooks } from './viewerHooks';
import { selectTool } from './viewports';

setViewerHooks({
  toolForKey: (letter) => TOOL_TABLE.find((r) => toolKey(r.id) === letter)?.id ?? null,
  isTool: (id) => !!toolRow(id),
  selectLeftTool: selectTool,
  cancelDrawing: () => {
    for (const vp of getRenderingEngine(ENGINE_ID)?.getViewports() ?? []) cancelDrawing(vp);
  },
  discardDrawing: () => {
    for (const vp of getRenderingEngine(ENGINE_ID)?.getViewports() ?? []) discardDrawing(vp);
  },
  deleteLastMeasurement: (vp) => {
    const r = deleteViewportMeasurement(vp);
    return r.removed ? { left: r.left } : null;
  },
  measurementCount: countMeasurements,
  // Removing every drawing on purpose also removes the measurements from
  // storage; each cell is drawn again without what it showed.
  removeAllMeasurements: () => {
    for (const vp of getRenderingEngine(ENGINE_ID)?.getViewports() ?? []) removeAllAnnotations(vp);
  },
  withdrawMeasurements: withdrawFiles,
  returnMeasurements: returnFiles,
  calibrate: (vp) => {
    const source = calibrationSource(vp);
    if (!source.ok) return source.text;
    return { length: source.length, unit: source.unit, apply: (mm: number) => calibrate(vp, source.length, mm) };
  },
  hasUserCalibration: (vp) => {
    const id = vp.getCurrentImageId();
    return !!id && hasUserCalibration(id);
  },
  removeCalibration,
  installToolServices: (services) => {
    setArrowPrompt((current) => services.askArrowText(current));
    setToolStatus((text) => services.status(text));
    setStoreCallbacks({ onStorageFull: services.storageFull });
  },
  downloadSeriesFirst: async (imageIds, progress, cancelled) => {
    const failed = await download_all(imageIds, progress);
    return cancelled() ? null : failed;
  },
});


