import './viewer.css';
// The main component of every viewer window. It composes the window's state
// (viewerState), its operations (one module per concern, viewerOps), the
// listeners it keeps while it lives and the parts of the screen.
import { useEffect, useMemo, useState } from 'react';
import { failureText, inDesktopShell } from '../chrome/bridge';
import { PromptDialog, WindowDialog } from '../chrome/dialogs';
import { applyWindow, currentWindow, naturalOf, saveUserPreset } from '../tools/view';
import { activate as activateCell, toggleMaximize, viewportId } from '../viewer/cells';
import { otherPatientFlags, priorLabel } from '../viewer/series';
import { ViewerGrid } from '../viewer/ViewerCell';
import { PacsListBar } from './PacsListBar';
import { chooseDicomFiles, chooseDicomFolder } from './sources';
import { LoadProgressView, StartHint } from './StageHints';
import { StatusBar } from './StatusBar';
import { mark, useShellEvents } from './useShellEvents';
import { usePartnerSync } from './usePartnerSync';
import { usePresetKeys } from './usePresetKeys';
import { useViewerOps } from './viewerOps';
import { useViewerState } from './viewerState';
import { ViewerToolbar } from './ViewerToolbar';
import { currentToolId } from './viewports';

export function ViewerApp() {
  const [s, view] = useViewerState();
  const ops = useViewerOps(s);
  useShellEvents(s, ops);
  usePresetKeys(s);
  const partnerWarning = usePartnerSync(view);
  const [windowFor, setWindowFor] = useState<{ ww: number; wl: number; index: number } | null>(null);

  const { model, studies, others, pacsList, loading, progress } = view;
  const startState = studies.length === 0 && others.length === 0 && !pacsList;
  const priors = useMemo(() => model.cells.map((c) => (c ? priorLabel(c, studies) : null)), [model.cells, studies]);
  const otherFlags = useMemo(
    () => otherPatientFlags(model.cells.map((series) => ({ series })), model.active, studies),
    [model.cells, model.active, studies],
  );
  const ids = model.cells.map((_, i) => viewportId(model, i));
  useEffect(() => {
    mark('clvStudies', studies.length);
    mark('clvFilled', model.cells.filter(Boolean).length);
  }, [studies, model.cells]);

  const onFiles = async (folder: boolean, input: HTMLInputElement | null) => {
    if (!inDesktopShell) {
      input?.click();
      return;
    }
    try {
      const paths = folder ? await chooseDicomFolder() : await chooseDicomFiles();
      if (paths.length) ops.opening.openPaths(paths);
    } catch (e) {
      s.setStatus(`เปิดไม่ได้: ${failureText(e)}`);
    }
  };

  const openWindowDialog = (index: number) => {
    const vp = s.viewports.get(index);
    const w = vp ? currentWindow(vp) : null;
    if (w) setWindowFor({ ...w, index });
  };

  return (
    <div
      className="app viewer-app"
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => {
        e.preventDefault();
        if (!inDesktopShell && e.dataTransfer.files.length) void ops.opening.openBrowserFiles([...e.dataTransfer.files]);
      }}
    >
      <ViewerToolbar state={s} view={view} ops={ops} onFiles={(folder, input) => void onFiles(folder, input)} />
      {pacsList && <PacsListBar list={pacsList} openingKeys={view.openingKeys} ops={ops} />}
      <main className="stage">
        <ViewerGrid
          layout={model.layout}
          start={startState}
          cells={model.cells}
          active={model.active}
          generation={model.generation}
          priors={priors}
          otherPatient={otherFlags}
          maximized={model.maximized}
          viewportIds={ids}
          cell={{
            onViewport: (i, vp) => {
              if (vp) s.viewports.set(i, vp);
              else s.viewports.delete(i);
            },
            onImage: (i, id) => s.setShownImage(i, id),
            onActivate: (i) => s.setModel((m) => activateCell(m, i, startState)),
            onMaximize: (i) => s.setModel((m) => toggleMaximize(m, i, currentToolId())),
            onMenu: (i, x, y) => {
              // The viewport menu belongs to the context-menu component; mark the request for it.
              mark('clvMenu', `${i} ${Math.round(x)} ${Math.round(y)}`);
            },
            onWindow: openWindowDialog,
            onError: (t) => s.setStatus(t),
          }}
        />
        {startState && !loading && <StartHint />}
        {loading && progress && <LoadProgressView progress={progress} />}
      </main>
      <StatusBar view={view} partnerWarning={partnerWarning} />
      <PromptDialog />
      {windowFor && (
        <WindowDialog
          ww={windowFor.ww}
          wl={windowFor.wl}
          offerPreset
          onClose={() => setWindowFor(null)}
          onApply={(ww, wl, name) => {
            const vp = s.viewports.get(windowFor.index);
            if (!vp) return;
            applyWindow(vp, ww, wl);
            if (name) {
              const id = vp.getCurrentImageId();
              const modality = id ? String(naturalOf(id).Modality ?? '') : '';
              saveUserPreset(vp, modality, name);
              s.setStatus(`บันทึก preset "${name}" แล้ว · อยู่ในเมนู Presets`);
            }
          }}
        />
      )}
    </div>
  );
}
