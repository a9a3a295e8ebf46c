// The window's toolbar over a real window state and its operations, on a
// viewport the test made, reachable as window.clvToolbar.
import type { StackViewport } from '@cornerstonejs/core';
import { createElement, useReducer } from 'react';
import { createRoot } from 'react-dom/client';
import { ViewerToolbar } from '../../app/ViewerToolbar';
import { makeViewerOps } from '../../app/viewerOps';
import { makeViewerState, type ViewerState, type ViewerView } from '../../app/viewerState';
import { useCineDsa, type CineDsa } from '../../dsa/cineDsa';
import { dsaEntry } from '../../dsa/dsaLoader';
import { initialModel, layoutFor, type SlotSeries } from '../../viewer/cells';

function viewOf(s: ViewerState): ViewerView {
  const { studies, others, model, status, loading, loadShown, pacsList, sync, ui } = s;
  return { studies, others, model, status, loading, progress: null, loadShown, pacsList, openingKeys: [], hnText: '', sync, partnerIds: null, shownImages: [], ui };
}

/** Mounts the toolbar of a one-cell window whose cell shows `series` in `viewport`. */
function mountToolbar(el: HTMLElement, viewport: StackViewport, series: SlotSeries) {
  let redraw = () => {};
  const render = new Proxy({}, { get: () => () => redraw() });
  const s = makeViewerState(render as never, initialModel(layoutFor(1, 1)));
  s.viewports.set(0, viewport);
  s.setModel((m) => ({ ...m, cells: [series] }));
  const ops = makeViewerOps(s);
  const handle: { s: ViewerState; ops: typeof ops; cineDsa: CineDsa | null } = { s, ops, cineDsa: null };
  function Host() {
    const [, bump] = useReducer((n: number) => n + 1, 0);
    redraw = bump;
    const { ops: cineDsa, cine } = useCineDsa(s, s.model);
    handle.cineDsa = cineDsa;
    return createElement(ViewerToolbar, {
      state: s,
      view: viewOf(s),
      ops,
      hasImage: true,
      cineDsa,
      cinePlaying: cine?.cell === s.model.active,
      onFiles() {},
    });
  }
  createRoot(el).render(createElement(Host));
  return handle;
}

Object.assign(window, { clvToolbar: { mountToolbar, dsaEntry } });
