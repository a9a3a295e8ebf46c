// Tells the other windows when this window wrote a file's measurements, and
// reloads a file's measurements when another window wrote them.
import { getRenderingEngine, type StackViewport } from '@cornerstonejs/core';
import { ENGINE_ID } from '../viewer/engine';
import { recheckCalibration } from '../viewer/calibration';
import { STORE_PREFIX, reloadFile, setStoreCallbacks } from '../viewer/measureStore';
import { listenLinkMessages, sendLinkMessage } from './links';

let stop: (() => void) | null = null;

function stackViewports(): StackViewport[] {
  const engine = getRenderingEngine(ENGINE_ID);
  return (engine?.getViewports() ?? []).filter((v) => typeof (v as StackViewport).getImageIds === 'function') as StackViewport[];
}

/** Applies another window's `measured` notice; answers the reloaded image ids. */
export function takeMeasuredNotice(sop: string, viewports: StackViewport[] = stackViewports()): string[] | undefined {
  const ids = reloadFile(sop);
  if (!ids?.length) return ids;
  recheckCalibration(ids, viewports);
  for (const vp of viewports) vp.render();
  return ids;
}

export function installMeasurementLink(): () => void {
  if (stop) return stop;
  setStoreCallbacks({ onStoreChanged: (sop) => sendLinkMessage({ type: 'measured', sop }) });
  const link = listenLinkMessages((m) => {
    if (m.type === 'measured' && typeof m.sop === 'string' && m.sop) takeMeasuredNotice(m.sop);
  });
  // The notice and the change itself travel apart: a notice that came first
  // found the record unchanged, and the change is taken when it arrives here.
  const stored = (e: StorageEvent) => {
    if (e.key?.startsWith(STORE_PREFIX)) takeMeasuredNotice(e.key.slice(STORE_PREFIX.length));
  };
  window.addEventListener('storage', stored);
  stop = () => {
    link.stop();
    window.removeEventListener('storage', stored);
    stop = null;
  };
  return stop;
}
