// The grid of a window's cells and the cell that turns one slot into a live
// stack viewport: its events, mouse handling, slice bar and corner overlay.
import { Enums, type StackViewport, type Types } from '@cornerstonejs/core';
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { flushSync } from 'react-dom';
import { getPrefs } from '../chrome/prefs';
import { madeBeforeLastKeyCommand, noteMove, notePress, noteRelease } from '../chrome/inputOrder';
import { useDisplay } from '../tools/display';
import type { OverlayData } from '../tools/overlayText';
import { buildOverlay, currentWindow, panBy, startDragAction, zoomBy, type DragAction } from '../tools/view';
import {
  disableViewport,
  enableViewport,
  growStack,
  markCameraSource,
  relayoutViewports,
  rememberImageIndex,
  sendCamera,
  sendScroll,
  sendVoi,
  showStack,
} from '../app/viewports';
import { mark_viewed } from '../app/pacs';
import { trackLinkedCursor } from '../app/cursorLink';
import { viewerHooks } from '../app/viewerHooks';
import { cancelDrawing, clearSelection } from '../tools/measurements';
import { restoreCellView, type CellView } from './cellViews';
import { syncViewportCalibration } from './calibration';
import type { Layout, Slot } from './cells';
import { CineBar } from '../dsa/CineBar';
import { DsaBar, type DsaAction } from '../dsa/DsaBar';
import { imageShown } from './imagesFirst';

/** The DSA bar's values, for the cell that shows the subtracted run. */
export interface CellDsa {
  mask: number;
  dx: number;
  dy: number;
}

export interface ViewerCellProps {
  index: number;
  viewportId: string;
  series: Slot;
  active: boolean;
  multi: boolean;
  prior: string | null;
  otherPatient: boolean;
  place: CSSProperties;
  maximizedFrom: string | null;
  hideNames?: boolean;
  onViewport(index: number, vp: StackViewport | null): void;
  onImage(index: number, imageId: string | null): void;
  onActivate(index: number): void;
  onMaximize(index: number): void;
  onMenu(index: number, x: number, y: number): void;
  onWindow(index: number): void;
  onError(text: string): void;
  onViewing?(imageId: string): void;
  /** The view kept for this cell's viewport and series while MPR was shown, handed over once. */
  takeView?(viewportId: string, seriesKey: string): CellView | null;
  /** The rate while this cell plays cine, else none. */
  cineFps?: number | null;
  dsa?: CellDsa | null;
  onDsa?(index: number, action: DsaAction): void;
  onCineFps?(index: number, direction: 1 | -1): void;
  onCineStop?(index: number): void;
}

const CORNER_LINE = /^W -?[\d.]+ · L /;

function CornerOverlay(props: { data: OverlayData; prior: string | null; otherPatient: boolean; note: string | null; hideNames: boolean; onWindow(): void; narrow: boolean }) {
  const { data } = props;
  const { text } = useDisplay();
  const patient = props.hideNames ? [] : data.patient;
  const trustShown = data.trust && (text || data.trust.level === 'approx' || data.trust.level === 'none');
  const [firstBottom, ...restBottom] = data.bottomLeft;
  return (
    <div className={props.narrow ? 'corner-overlay small' : 'corner-overlay'}>
      <div className="corner tl">
        {text &&
          [...patient, ...data.topLeft].map((l, i) => (
            <div key={i} className={i === 0 && patient.length ? 'strong' : undefined}>
              {l}
            </div>
          ))}
      </div>
      <div className="corner tr">
        {props.otherPatient && <div className="tag warn">⚠ คนละคนไข้กับช่องที่เลือก</div>}
        {props.prior && <div className="tag prior">{props.prior}</div>}
        {text && data.series && <div>{data.series}</div>}
        {text && data.topRight.map((l, i) => <div key={i}>{l}</div>)}
        {text && !props.hideNames && data.institution && <div>{data.institution}</div>}
      </div>
      <div className="corner bl">
        {text && firstBottom && (
          <div className="im-line">
            {data.se ? <span className="se">{data.se} </span> : null}
            <span className="im">{firstBottom}</span>
          </div>
        )}
        {text && restBottom.map((l, i) => <div key={i}>{l}</div>)}
        {props.note && <div className="note">{props.note}</div>}
      </div>
      <div className="corner br">
        {text &&
          data.bottomRight.map((l, i) =>
            CORNER_LINE.test(l) ? (
              <button key={i} type="button" className="wl-line" title="กำหนด W/L เอง (⇧W)" onClick={props.onWindow}>
                {l}
              </button>
            ) : (
              <div key={i}>{l}</div>
            ),
          )}
        {trustShown && <div className={`trust ${data.trust!.level}`}>{data.trust!.text}</div>}
        {data.flags.map((l, i) => (
          <div key={i} className="approx">
            {l}
          </div>
        ))}
      </div>
      {data.markers && (
        <>
          <div className="marker top">{data.markers.top}</div>
          <div className="marker right">{data.markers.right}</div>
          <div className="marker bottom">{data.markers.bottom}</div>
          <div className="marker left">{data.markers.left}</div>
        </>
      )}
    </div>
  );
}

function SliceBar(props: { index: number; count: number; onScrollTo(target: number): void }) {
  const strip = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<number | null>(null);
  const frame = useRef(0);
  const shown = drag ?? props.index;
  const p = props.count > 1 ? (shown / (props.count - 1)) * 100 : 0;
  const targetAt = (y: number) => {
    const r = strip.current!.getBoundingClientRect();
    const f = Math.max(0, Math.min(1, (y - r.top) / (r.height || 1)));
    return Math.round(f * (props.count - 1));
  };
  const go = (t: number) => {
    setDrag(t);
    cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => props.onScrollTo(t));
  };
  return (
    <div
      ref={strip}
      className="slice-bar"
      role="slider"
      aria-label="ตำแหน่งภาพใน series"
      aria-valuemin={1}
      aria-valuemax={props.count}
      aria-valuenow={shown + 1}
      onMouseDown={(e) => e.stopPropagation()}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.stopPropagation();
        e.currentTarget.setPointerCapture(e.pointerId);
        go(targetAt(e.clientY));
      }}
      onPointerMove={(e) => {
        if (drag !== null) go(targetAt(e.clientY));
      }}
      onPointerUp={() => setDrag(null)}
    >
      <div className="slice-thumb" style={{ height: `max(14px, ${100 / props.count}%)`, top: `${p}%`, transform: `translateY(-${p}%)` }} />
    </div>
  );
}

function overlayOf(vp: StackViewport): OverlayData | null {
  const w = currentWindow(vp);
  try {
    return buildOverlay(vp, w?.ww, w?.wl);
  } catch {
    return null;
  }
}

/** Cells no wider than this show their overlay text smaller. */
const NARROW_CELL_PX = 380;

export function ViewerCell(props: ViewerCellProps) {
  const host = useRef<HTMLDivElement>(null);
  const element = useRef<HTMLDivElement>(null);
  const vpRef = useRef<StackViewport | null>(null);
  const [overlay, setOverlay] = useState<OverlayData | null>(null);
  const [slice, setSlice] = useState<{ index: number; count: number } | null>(null);
  const [narrow, setNarrow] = useState(false);
  const cb = useRef(props);
  cb.current = props;

  // Viewport life: made with the cell, gone with it (before the series below, which needs it).
  useLayoutEffect(() => {
    const el = element.current!;
    const vp = enableViewport(el, props.viewportId);
    vpRef.current = vp;
    cb.current.onViewport(props.index, vp);
    // The overlay and slice bar of a new image change in the frame that draws
    // it: a page change in a frame of its own costs a whole composite in
    // WebKitGTK, and a fast wheel moves the index more often than it draws.
    let unshown = false;
    let frame = 0;
    const rebuild = () => setOverlay(overlayOf(vp));
    const rebuildSoon = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (!unshown) rebuild();
      });
    };
    let fallback = 0;
    const showImage = () => {
      unshown = false;
      cancelAnimationFrame(fallback);
      rebuild();
      setSlice({ index: vp.getCurrentImageIdIndex(), count: vp.getImageIds().length });
    };
    const onRendered = () => {
      if (unshown) flushSync(showImage);
      else rebuildSoon();
    };
    const onNewImage = () => {
      syncViewportCalibration(vp);
      rememberImageIndex(vp);
      unshown = true;
      // A viewport that draws nothing (hidden, no size) still shows the new image's values.
      cancelAnimationFrame(fallback);
      fallback = requestAnimationFrame(() => (fallback = requestAnimationFrame(() => unshown && showImage())));
      const id = vp.getCurrentImageId() ?? null;
      cb.current.onImage(cb.current.index, id);
      // Stable marks for the page and desktop suites.
      const d = document.documentElement.dataset;
      d.clvImagesShown = String(Number(d.clvImagesShown ?? '0') + 1);
      d.firstImage = 'shown';
      performance.mark('clv-image-shown');
      imageShown();
    };
    const onScroll = (e: Event) => {
      const detail = (e as CustomEvent).detail as { newImageIdIndex?: number; imageId?: string; direction?: number } | undefined;
      const index = typeof detail?.newImageIdIndex === 'number' ? detail.newImageIdIndex : vp.getCurrentImageIdIndex();
      const id = vp.getImageIds()[index];
      if (id) {
        mark_viewed(id);
        cb.current.onViewing?.(id);
      }
      sendScroll(vp, index, typeof detail?.direction === 'number' ? detail.direction : undefined);
    };
    const onPreNew = (e: Event) => {
      const id = ((e as CustomEvent).detail as { imageId?: string } | undefined)?.imageId;
      if (id) {
        mark_viewed(id);
        cb.current.onViewing?.(id);
      }
    };
    const onVoi = () => {
      rebuild();
      sendVoi(vp);
    };
    const onCamera = () => {
      rebuildSoon();
      sendCamera(vp);
    };
    const E = Enums.Events;
    el.addEventListener(E.STACK_NEW_IMAGE, onNewImage);
    el.addEventListener(E.STACK_VIEWPORT_SCROLL, onScroll);
    el.addEventListener(E.PRE_STACK_NEW_IMAGE, onPreNew);
    el.addEventListener(E.VOI_MODIFIED, onVoi);
    el.addEventListener(E.CAMERA_MODIFIED, onCamera);
    el.addEventListener(E.IMAGE_RENDERED, onRendered);
    el.addEventListener(E.IMAGE_SPACING_CALIBRATED, rebuildSoon);
    const noMenu = (e: Event) => e.preventDefault();
    host.current!.addEventListener('contextmenu', noMenu);
    const ro = new ResizeObserver(() => {
      setNarrow((host.current?.clientWidth ?? 400) <= NARROW_CELL_PX);
      relayoutViewports();
      // The zoom read-out follows the cell's size even when its camera stays.
      rebuildSoon();
    });
    ro.observe(el);
    return () => {
      cancelAnimationFrame(frame);
      cancelAnimationFrame(fallback);
      ro.disconnect();
      el.removeEventListener(E.STACK_NEW_IMAGE, onNewImage);
      el.removeEventListener(E.STACK_VIEWPORT_SCROLL, onScroll);
      el.removeEventListener(E.PRE_STACK_NEW_IMAGE, onPreNew);
      el.removeEventListener(E.VOI_MODIFIED, onVoi);
      el.removeEventListener(E.CAMERA_MODIFIED, onCamera);
      el.removeEventListener(E.IMAGE_RENDERED, onRendered);
      el.removeEventListener(E.IMAGE_SPACING_CALIBRATED, rebuildSoon);
      host.current?.removeEventListener('contextmenu', noMenu);
      viewerHooks().clearBleed?.(vp);
      cb.current.onViewport(cb.current.index, null);
      cb.current.onImage(cb.current.index, null);
      vpRef.current = null;
      disableViewport(props.viewportId);
    };
    // The viewport id is the cell's identity: a new id mounts a new cell.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A new series in the slot reloads the stack in the same viewport; the same
  // series grown by arriving files (or re-ordered) keeps the image on screen.
  // Its image is asked for as the cell is committed, not a painted frame later.
  const seriesKey = props.series?.key ?? null;
  const imageIds = props.series?.imageIds;
  const stackShown = useRef<{ key: string; done: Promise<void> } | null>(null);
  const shownSeries = useRef<string | null>(null);
  useLayoutEffect(() => {
    const vp = vpRef.current;
    // Another series (or none) ends the viewport's Bleed-volume result, and what was being drawn and selected;
    // the same series grown by arrivals or rebuilt when its study gains a series keeps them.
    if (vp && seriesKey !== shownSeries.current) {
      viewerHooks().clearBleed?.(vp);
      cancelDrawing(vp);
      clearSelection();
    }
    shownSeries.current = seriesKey;
    if (!vp || !props.series || !seriesKey || !imageIds?.length) {
      stackShown.current = null;
      return;
    }
    const fail = (e: unknown) => cb.current.onError(`เปิดภาพไม่ได้: ${e instanceof Error ? e.message : String(e)}`);
    const shown = stackShown.current;
    if (shown?.key === seriesKey) {
      const start = props.series.start ?? 0;
      shown.done = shown.done.then(() => {
        if (stackShown.current !== shown || vpRef.current !== vp) return;
        if (!growStack(vp, imageIds)) return showStack(vp, imageIds, start).catch(fail);
        rememberImageIndex(vp);
        setSlice({ index: vp.getCurrentImageIdIndex(), count: imageIds.length });
        setOverlay(overlayOf(vp));
      });
      return;
    }
    setOverlay(null);
    setSlice(null);
    const held = cb.current.takeView?.(props.viewportId, seriesKey) ?? null;
    const done = showStack(vp, imageIds, held?.index ?? props.series.start ?? 0).then(() => {
      if (held && vpRef.current === vp) restoreCellView(vp, held);
    });
    stackShown.current = { key: seriesKey, done: done.catch(fail) };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [seriesKey, imageIds]);

  // Mouse and touch-pad input of the cell.
  useEffect(() => {
    const el = host.current!;
    const hasImages = () => !!cb.current.series?.imageIds.length;
    let menuPress: { x: number; y: number } | null = null;
    let side: { button: number; x: number; y: number; action: DragAction | null } | null = null;
    const canvasPoint = (e: MouseEvent): Types.Point2 => {
      const r = element.current!.getBoundingClientRect();
      return [e.clientX - r.left, e.clientY - r.top];
    };
    const onWheel = (e: WheelEvent) => {
      const vp = vpRef.current;
      if (!vp || !hasImages()) return;
      markCameraSource(vp);
      if (e.ctrlKey) {
        zoomBy(vp, Math.exp(-0.01 * e.deltaY));
      } else if (cb.current.series!.imageIds.length === 1) {
        panBy(vp, -e.deltaX, -e.deltaY);
      } else {
        return;
      }
      e.preventDefault();
      e.stopPropagation();
    };
    const onDown = (e: MouseEvent) => {
      // A press that a key typed after it has overtaken reaches no tool: the
      // tool or view it was made under is gone.
      if (e.button < 3 && madeBeforeLastKeyCommand(e)) {
        e.stopImmediatePropagation();
        e.preventDefault();
        return;
      }
      if (e.button < 3) notePress(e);
      const vp = vpRef.current;
      if (vp) markCameraSource(vp);
      if (e.button === 3 || e.button === 4) {
        // Side buttons never reach the page's tools.
        e.preventDefault();
        e.stopPropagation();
        if (!vp || !hasImages()) return;
        cb.current.onActivate(cb.current.index);
        const prefs = getPrefs();
        const name = e.button === 3 ? prefs.back : prefs.forward;
        side = { button: e.button, x: e.clientX, y: e.clientY, action: startDragAction(vp, name, canvasPoint(e)) };
        return;
      }
      cb.current.onActivate(cb.current.index);
      // A press on a bar of the cell only makes the cell active.
      if ((e.target as Element | null)?.closest?.('.cell-bar')) return;
      if (e.button === 2 || (e.button === 0 && e.ctrlKey)) menuPress = { x: e.clientX, y: e.clientY };
    };
    const onMove = (e: MouseEvent) => {
      noteMove(e);
      if (!side) return;
      const dx = e.clientX - side.x;
      const dy = e.clientY - side.y;
      side.x = e.clientX;
      side.y = e.clientY;
      side.action?.move(canvasPoint(e), dx, dy);
    };
    const onUp = (e: MouseEvent) => {
      if (e.button < 3) noteRelease();
      if (side && e.button === side.button) {
        side.action?.end();
        side = null;
        return;
      }
      if (!menuPress) return;
      const moved = Math.hypot(e.clientX - menuPress.x, e.clientY - menuPress.y);
      menuPress = null;
      if (moved < 4 && hasImages()) cb.current.onMenu(cb.current.index, e.clientX, e.clientY);
    };
    const onDouble = (e: MouseEvent) => {
      if (!hasImages() || !element.current?.contains(e.target as Node)) return;
      cb.current.onMaximize(cb.current.index);
    };
    el.addEventListener('wheel', onWheel, { capture: true, passive: false });
    el.addEventListener('mousedown', onDown, true);
    el.addEventListener('dblclick', onDouble);
    window.addEventListener('mousemove', onMove, true);
    window.addEventListener('mouseup', onUp, true);
    const stopCursor = trackLinkedCursor(el, () => (hasImages() ? vpRef.current : null), canvasPoint);
    return () => {
      stopCursor();
      el.removeEventListener('wheel', onWheel, { capture: true } as EventListenerOptions);
      el.removeEventListener('mousedown', onDown, true);
      el.removeEventListener('dblclick', onDouble);
      window.removeEventListener('mousemove', onMove, true);
      window.removeEventListener('mouseup', onUp, true);
    };
  }, []);

  const classes = ['cell', props.active ? 'active' : '', props.maximizedFrom ? 'max' : ''].filter(Boolean).join(' ');
  const note = props.maximizedFrom ? `ขยายจาก ${props.maximizedFrom} · ดับเบิลคลิกเพื่อกลับ` : null;
  return (
    <div ref={host} className={classes} style={props.maximizedFrom ? undefined : props.place} data-cell={props.index}>
      <div ref={element} className="viewport" />
      {props.active && props.multi && <div className="cell-frame" />}
      {props.series && overlay && (
        <CornerOverlay
          data={overlay}
          prior={props.prior}
          otherPatient={props.otherPatient}
          note={note}
          hideNames={!!props.hideNames}
          narrow={narrow}
          onWindow={() => cb.current.onWindow(cb.current.index)}
        />
      )}
      {props.series && slice && slice.count > 1 && (
        <SliceBar
          index={slice.index}
          count={slice.count}
          onScrollTo={(t) => {
            const vp = vpRef.current;
            if (vp) vp.scroll(t - vp.getCurrentImageIdIndex());
          }}
        />
      )}
      {props.series && props.cineFps != null && (
        <CineBar fps={props.cineFps} element={element} onStep={(d) => cb.current.onCineFps?.(cb.current.index, d)} onStop={() => cb.current.onCineStop?.(cb.current.index)} />
      )}
      {props.series && props.dsa && <DsaBar mask={props.dsa.mask} dx={props.dsa.dx} dy={props.dsa.dy} onAction={(a) => cb.current.onDsa?.(cb.current.index, a)} />}
      {!props.series && props.multi && <div className="cell-empty">ลาก series จากแถบบนมาวางที่ช่องนี้</div>}
    </div>
  );
}

export interface ViewerGridProps {
  layout: Layout;
  start: boolean;
  cells: Slot[];
  active: number;
  generation: number;
  priors: (string | null)[];
  otherPatient: boolean[];
  maximized: number | null;
  viewportIds: string[];
  hideNames?: boolean;
  /** The window's cine and DSA, each on one cell. */
  cine?: { cell: number; fps: number } | null;
  dsa?: (CellDsa & { cell: number }) | null;
  cell: Omit<ViewerCellProps, 'index' | 'viewportId' | 'series' | 'active' | 'multi' | 'prior' | 'otherPatient' | 'place' | 'maximizedFrom' | 'cineFps' | 'dsa'>;
}

export function ViewerGrid(props: ViewerGridProps) {
  const { layout } = props;
  const multi = props.cells.length > 1 && !props.start;
  const classes = ['grid', props.start ? 'start' : '', multi ? 'multi' : '', props.maximized !== null ? 'maximized' : '']
    .filter(Boolean)
    .join(' ');
  return (
    <div
      className={classes}
      style={{
        gridTemplateRows: `repeat(${layout.rows}, minmax(0, 1fr))`,
        gridTemplateColumns: `repeat(${layout.cols}, minmax(0, 1fr))`,
      }}
    >
      {props.cells.map((series, i) => (
        <ViewerCell
          key={props.viewportIds[i]}
          {...props.cell}
          index={i}
          viewportId={props.viewportIds[i]}
          series={series}
          active={i === props.active}
          multi={multi}
          prior={props.priors[i] ?? null}
          otherPatient={props.otherPatient[i] ?? false}
          place={{ gridRow: Math.floor(i / layout.cols) + 1, gridColumn: (i % layout.cols) + 1 }}
          maximizedFrom={props.maximized === i ? layout.label : null}
          hideNames={props.hideNames}
          cineFps={props.cine?.cell === i ? props.cine.fps : null}
          dsa={props.dsa?.cell === i ? props.dsa : null}
        />
      ))}
    </div>
  );
}
