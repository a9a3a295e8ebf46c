// The panes of the MPR view: one cell per plane with its coloured top border
// and overlay texts, and the 3D element with its own texts.
import type { RefObject } from 'react';
import type { PlaneOverlay } from './planeOverlay';
import { MPR_BUILDING, PLANES, VIEW_3D_BUILDING, presetsFor, type PlaneKey } from './tables';

const noMenu = (e: { preventDefault(): void }) => e.preventDefault();

export function PlaneCell({ plane, element, overlay, text, slab, building }: { plane: (typeof PLANES)[number]; element: RefObject<HTMLDivElement | null>; overlay: PlaneOverlay; text: boolean; slab: string | null; building: boolean }) {
  const m = overlay.markers;
  return (
    <div className="mpr-cell" style={{ borderTopColor: plane.colour }} data-plane={plane.key}>
      <div className="mpr-viewport" ref={element} onContextMenu={noMenu} />
      <div className="mpr-label" style={{ color: plane.colour }}>
        {plane.label}
      </div>
      {building && <div className="mpr-building">{MPR_BUILDING}</div>}
      <div className="mpr-bottom-left">
        {text && overlay.slice && <div>{overlay.slice}</div>}
        {text && overlay.window && <div>{overlay.window}</div>}
        {slab && <div className="mpr-slab-note">{slab}</div>}
      </div>
      {m && (
        <>
          <div className="mpr-marker top">{m.top}</div>
          <div className="mpr-marker bottom">{m.bottom}</div>
          <div className="mpr-marker left">{m.left}</div>
          <div className="mpr-marker right">{m.right}</div>
        </>
      )}
    </div>
  );
}

export function View3dPane({ element, shown, building, preset, modality }: { element: RefObject<HTMLDivElement | null>; shown: boolean; building: boolean; preset: string; modality: string }) {
  const label = presetsFor(modality).find((p) => p.name === preset)?.label ?? preset;
  return (
    <div className="mpr-3d" style={{ visibility: shown ? 'visible' : 'hidden' }} aria-hidden={!shown}>
      <div className="mpr-viewport" ref={element} onContextMenu={noMenu} />
      <div className="mpr-label">{`3D · ${label}`}</div>
      {building && <div className="mpr-building">{VIEW_3D_BUILDING}</div>}
      <div className="mpr-bottom-left">ลากซ้าย = หมุน · ลากขวา / scroll = ซูม · ลากปุ่มกลาง = เลื่อน</div>
    </div>
  );
}

export type { PlaneKey };
