import './mpr.css';
// The MPR and 3D view that stands in for the cell grid: three planes of a
// volume built from the series, or its 3D rendering, composed of the hooks of
// one concern each.
import { useEffect, useRef, useState } from 'react';
import { ProgressBar } from '../chrome/dialogs';
import { videoSupported } from '../export/movie';
import { useDisplay } from '../tools/display';
import type { SeriesGroup } from '../viewer/records';
import { MprHeader, type MprMode } from './MprHeader';
import { PlaneCell, View3dPane } from './MprPanes';
import type { VoiRange } from './session';
import { DEFAULT_SLAB, DEFAULT_THICKNESS, PLANES, presetsFor, slabNote, type SlabKey } from './tables';
import { use3dView } from './use3dView';
import { useEngineResize } from './useEngineResize';
import { useMprActions, type Busy } from './useMprActions';
import { useMprController } from './useMprController';
import { useMprVolume, type PlaneElements } from './useMprVolume';
import { resetPlanes, useMprToolSwitch, useSlab } from './usePlaneModes';
import { usePlaneOverlays } from './usePlaneOverlays';

export interface MprViewProps {
  series: SeriesGroup;
  voiRange: VoiRange;
  crosshair: boolean;
  /** The window's selected tool id. */
  tool: string;
  onCrosshair(on: boolean): void;
  onReady(): void;
  onExit(): void;
  onError(text: string): void;
  onNote(text: string): void;
}

function BusyLayer({ busy }: { busy: Busy }) {
  return (
    <div className="busy-overlay mpr-busy">
      <div className="busy-card">
        {busy.total ? <ProgressBar label={busy.label} done={busy.done ?? 0} total={busy.total} large /> : <div>{busy.label}</div>}
        {busy.cancel && (
          <button type="button" onClick={busy.cancel}>
            ยกเลิก
          </button>
        )}
      </div>
    </div>
  );
}

/** Escape leaves MPR before the keyboard map sees it (which would select the default tool). */
function useEscapeExit(onExit: () => void): void {
  const exit = useRef(onExit);
  exit.current = onExit;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      const t = e.target as HTMLElement | null;
      if (t?.closest?.('.modal-backdrop, [role="menu"], input, select, textarea')) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      exit.current();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
}

export function MprView(props: MprViewProps) {
  const { series } = props;
  const modality = series.modality;
  const axial = useRef<HTMLDivElement>(null);
  const coronal = useRef<HTMLDivElement>(null);
  const sagittal = useRef<HTMLDivElement>(null);
  const el3d = useRef<HTMLDivElement>(null);
  const planes: PlaneElements = { axial, coronal, sagittal };
  const [mode, setMode] = useState<MprMode>('planes');
  const [slab, setSlab] = useState<SlabKey>(DEFAULT_SLAB);
  const [thickness, setThickness] = useState(DEFAULT_THICKNESS);
  const [preset, setPreset] = useState(presetsFor(modality)[0].name);
  const display = useDisplay();

  const { volumeId, building } = useMprVolume(series, props.voiRange, planes, {
    onReady: props.onReady,
    onError: props.onError,
    onNote: props.onNote,
  });
  const ready = !!volumeId;
  const overlays = usePlaneOverlays(volumeId, series.imageIds);
  useMprToolSwitch(ready, props.crosshair, props.tool);
  useSlab(ready, slab, thickness);
  useEngineResize([axial, coronal, sagittal, el3d]);
  useMprController(mode);
  useEscapeExit(props.onExit);
  const view3d = use3dView(mode === '3d', volumeId, el3d, preset, setPreset, props.onNote);
  const actions = useMprActions(view3d.viewport, volumeId, modality, props.onNote);

  const title = `MPR · ${series.description || `Series ${series.number}`} · ${series.imageIds.length} ภาพ`;
  const note = slabNote(slab, thickness);
  return (
    <div className="mpr-view">
      <MprHeader
        title={title}
        building={building}
        building3d={view3d.building}
        mode={mode}
        onMode={setMode}
        modality={modality}
        preset={preset}
        onPreset={setPreset}
        onReset3d={view3d.reset}
        onSaveView={view3d.save}
        saved={view3d.saved}
        onRestoreView={view3d.restore}
        canMovie={videoSupported() && !!view3d.viewport}
        onMovie={() => void actions.movie()}
        onStl={(key) => void actions.stl(key)}
        slab={slab}
        onSlab={setSlab}
        thickness={thickness}
        onThickness={setThickness}
        crosshair={props.crosshair}
        onCrosshair={props.onCrosshair}
        onResetPlanes={() => ready && resetPlanes(slab, thickness)}
        onExit={props.onExit}
      />
      <div className="mpr-body">
        <div className="mpr-planes" style={{ visibility: mode === 'planes' ? 'visible' : 'hidden' }}>
          {PLANES.map((p) => (
            <PlaneCell key={p.key} plane={p} element={planes[p.key]} overlay={overlays[p.key]} text={display.text} slab={note} building={building} />
          ))}
        </div>
        <View3dPane element={el3d} shown={mode === '3d'} building={view3d.building} preset={preset} modality={modality} />
      </div>
      {actions.busy && <BusyLayer busy={actions.busy} />}
    </div>
  );
}
