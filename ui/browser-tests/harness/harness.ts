// The page's loader and engine, reachable from the browser tests.
import * as cornerstone from '@cornerstonejs/core';
import { Enums, cache, imageLoader, metaData, type Types } from '@cornerstonejs/core';
import dicomParser from 'dicom-parser';
import { utilities as metadataUtilities } from '@cornerstonejs/metadata';
import { wadouri } from '@cornerstonejs/dicom-image-loader';
import { keepFileBytes, readHeaderInfo } from '../../viewer/header';
import { decodeWorkerCount, imagingEngine, initImaging } from '../../viewer/engine';
import {
  fileBytesForExport,
  forgetAllImages,
  forgetImages,
  guardSumsWaiting,
  hasFileBytes,
  registerDicomFile,
  registerImageBytes,
  setOverlaysShown,
  refreshOverlayView,
} from '../../viewer/loader';
import { groupStudies } from '../../viewer/series';
import { warmImaging } from '../../viewer/warmup';
import { warmCodecs } from '../../viewer/codecWarmup';
import { setImagingHooks } from '../../viewer/hooks';
import { setDecodeTimeLimit } from '../../viewer/decodeWorkers';
import * as tools from '@cornerstonejs/tools';
import { applyButtonBindings, selectPrimaryTool } from '../../chrome/bindings';
import { getPrefs, setPrefs } from '../../chrome/prefs';
import * as view from '../../tools/view';
import { filePlane } from '../../tools/planes';
import * as viewports from '../../app/viewports';
import { saveFileAs } from '../../app/saveFiles';
import { makeViewerState } from '../../app/viewerState';
import { makeCommandOps } from '../../app/commandOps';
import { setViewerHooks } from '../../app/viewerHooks';
import { getDisplay, setDisplay } from '../../tools/display';
import { initialModel, layoutFor } from '../../viewer/cells';
import './measure';
import './bleed';
import { viewportPixels } from './canvasPixels';
import { drawnAt } from './drawnPixels';
import './pacs';
import './clinical';
import './mpr';
import './toolbar';
import './app';
import { createElement, useState } from 'react';
import { CrashScreen } from '../../chrome/CrashScreen';
import { ContextMenu } from '../../app/ContextMenu';
import { createRoot } from 'react-dom/client';
import { exportPicture, captureViewport } from '../../export/capture';
import { runExport } from '../../export/exportActions';
import { setHideNames } from '../../export/hideNames';
import { TagsPanel } from '../../panels/TagsPanel';
import * as dsa from '../../dsa/dsaLoader';
import { ReportPanel } from '../../reports/ReportPanel';

/** Shows the report viewer of a record in an element. */
function mountReportPanel(el: HTMLElement, report: unknown): () => void {
  const root = createRoot(el);
  root.render(createElement(ReportPanel, { report, onClose() {} } as never));
  return () => root.unmount();
}

/** Shows the tags panel of a viewport in an element; answers its unmount. */
function mountTagsPanel(el: HTMLElement, viewport: unknown): () => void {
  const root = createRoot(el);
  root.render(createElement(TagsPanel, { viewport, onClose() {}, setStatus() {} } as never));
  return () => root.unmount();
}

/** A tree under the crash screen whose child throws once `fail` is called. */
function mountCrashScreen(el: HTMLElement): { fail(message: string): void } {
  let failWith: ((m: string) => void) | null = null;
  function Child() {
    const [message, setMessage] = useState<string | null>(null);
    failWith = setMessage;
    if (message) throw new Error(message);
    return createElement('p', { className: 'alive' }, 'alive');
  }
  createRoot(el).render(createElement(CrashScreen, null, createElement(Child)));
  return { fail: (m) => failWith?.(m) };
}

/** The context menu of a command set, opened at (x, y). */
function mountContextMenu(el: HTMLElement, commands: unknown, tool: string, x: number, y: number): { closed(): number } {
  let closed = 0;
  const root = createRoot(el);
  const onClose = () => {
    closed++;
    root.unmount();
  };
  root.render(createElement(ContextMenu, { at: { cell: 0, x, y }, commands, tool, mpr: false, onClose, setStatus() {}, viewport: null } as never));
  return { closed: () => closed };
}

async function fetchBytes(url: string): Promise<ArrayBuffer> {
  const r = await fetch(url);
  if (!r.ok) throw new Error(`fetch ${url}: ${r.status}`);
  return r.arrayBuffer();
}

async function sha256(buf: ArrayBuffer | undefined): Promise<string | null> {
  if (!buf) return null;
  const d = await crypto.subtle.digest('SHA-256', buf);
  return [...new Uint8Array(d)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

let shown = 0;
async function show(imageIds: string[], index = 0): Promise<Types.IStackViewport> {
  const engine = imagingEngine();
  const element = document.getElementById('vp') as HTMLDivElement;
  const id = `vp${shown++}`;
  for (const v of engine.getViewports()) engine.disableElement(v.id);
  engine.enableElement({ viewportId: id, type: Enums.ViewportType.STACK, element });
  const vp = engine.getViewport(id) as Types.IStackViewport;
  const rendered = new Promise<void>((resolve) =>
    element.addEventListener(Enums.Events.IMAGE_RENDERED, () => resolve(), { once: true }),
  );
  await vp.setStack(imageIds, index);
  vp.render();
  await rendered;
  return vp;
}

/** Statistics of the canvas the viewport drew into. */
function canvasStats(): { nonBlack: number; distinct: number; width: number; height: number } {
  const { data: d, width, height } = viewportPixels();
  let nonBlack = 0;
  const values = new Set<number>();
  for (let i = 0; i < d.length; i += 4) {
    if (d[i] || d[i + 1] || d[i + 2]) nonBlack++;
    values.add(d[i]);
  }
  return { nonBlack, distinct: values.size, width, height };
}

const loaded: string[] = [];
setImagingHooks({ imageLoaded: (id) => loaded.push(id) });

Object.assign(window, {
  clv: {
    initImaging,
    warmImaging,
    warmCodecs,
    decodeWorkerCount,
    setDecodeTimeLimit,
    setImagingHooks,
    fetchBytes,
    sha256,
    show,
    canvasStats,
    viewportPixels,
    drawnAt,
    loaded,
    registerDicomFile,
    registerImageBytes,
    forgetImages,
    forgetAllImages,
    hasFileBytes,
    guardSumsWaiting,
    fileBytesForExport,
    setOverlaysShown,
    refreshOverlayView,
    groupStudies,
    cache,
    imageLoader,
    wadouri,
    dicomParser,
    metadataUtilities,
    keepFileBytes,
    readHeaderInfo,
    tools,
    applyButtonBindings,
    selectPrimaryTool,
    getPrefs,
    setPrefs,
    metaData,
    cornerstone,
    view,
    filePlane,
    viewports,
    saveFileAs,
    makeViewerState,
    makeCommandOps,
    setViewerHooks,
    getDisplay,
    setDisplay,
    initialModel,
    layoutFor,
    exportPicture,
    captureViewport,
    runExport,
    setHideNames,
    mountTagsPanel,
    mountReportPanel,
    dsa,
    mountCrashScreen,
    mountContextMenu,
  },
});
document.documentElement.dataset.ready = '1';
