import './viewer.css';
// The main component of every viewer window. It composes the window's state
// (viewerState), its operations (one module per concern, viewerOps), the
// listeners it keeps while it lives and the parts of the screen.
import { useEffect, useMemo } from 'react';
import { failureText, inDesktopShell } from '../chrome/bridge';
import { PromptDialog, WindowDialog, usePrompt } from '../chrome/dialogs';
import { activate as activateCell, toggleMaximize, viewportId } from '../viewer/cells';
import { otherPatientFlags, priorLabel } from '../viewer/series';
import { ViewerGrid } from '../viewer/ViewerCell';
import { HostedDialogs, RecistRow, StagePanels } from './HostedPanels';
import { chooseDicomFiles, chooseDicomFolder } from './sources';
import { BusyOverlay, DropHint, LoadProgressView, StartHint } from './StageHints';
import { StatusBar } from './StatusBar';
import { mark, useShellEvents } from './useShellEvents';
import { usePartnerSync } from './usePartnerSync';
import { useKeyboardMap } from '../chrome/keyboardMap';
import { getPrefs } from '../chrome/prefs';
import { keyboardMapEnabled, useWindowCommands } from './useWindowCommands';
import { countUsage, viewerHooks } from './viewerHooks';
import { useShownDownloads } from './useShownDownloads';
import { useViewerOps } from './viewerOps';
import { useViewerState } from './viewerState';
import { ViewerToolbar } from './ViewerToolbar';
import { currentToolId } from './viewports';
import { dropClickDrawing } from '../tools/measurements';
import { useExportHooks } from '../export/install';
import { useFileDrop } from './useFileDrop';
import { StudyBar } from '../studybar/StudyBar';
import { useStudyBarProps } from '../studybar/useStudyBar';
import { useCineDsa } from '../dsa/cineDsa';

export function ViewerApp() {
  const [s, view] = useViewerState();
  const ops = useViewerOps(s);
  useExportHooks(s);
  const { commands } = ops;
  useShellEvents(s, ops);
  useWindowCommands(s, commands, viewerHooks().checkForUpdate);
  const prompt = usePrompt();
  const keysOn = keyboardMapEnabled(view.ui, !!prompt);
  useKeyboardMap(keysOn, {
    ...commands,
    defaultTool: () => getPrefs().left,
    discardDrawing: () => viewerHooks().discardDrawing?.(),
  });
  const partnerWarning = usePartnerSync(view);
  // Paths chosen in the open dialog or dropped on the window open alike.
  const openChosen = (paths: string[]) => {
    if (!paths.length) return;
    countUsage('open.files');
    ops.opening.openPaths(paths);
  };
  const dragging = useFileDrop(openChosen, (files) => void ops.opening.openBrowserFiles(files));
  const barProps = useStudyBarProps(s, view, ops);

  const { model, studies, others, pacsList, loading, progress, loadShown, ui } = view;
  const { ops: cineDsa, cine, dsa, cellBars } = useCineDsa(s, model);
  useShownDownloads(model);
  const startState = studies.length === 0 && others.length === 0 && !pacsList;
  const priors = useMemo(() => model.cells.map((c) => (c ? priorLabel(c, studies) : null)), [model.cells, studies]);
  // Judged among every loaded patient, so that a cell holding an unshown patient's series is tagged too.
  const otherFlags = useMemo(
    () => otherPatientFlags(model.cells.map((series) => ({ series })), model.active, [...studies, ...others.flat()]),
    [model.cells, model.active, studies, others],
  );
  const ids = model.cells.map((_, i) => viewportId(model, i));
  const activeImage = view.shownImages[model.active];
  const hasImage = !!model.cells[model.active] && !!activeImage;
  useEffect(() => {
    mark('clvStudies', studies.length);
    mark('clvFilled', model.cells.filter(Boolean).length);
  }, [studies, model.cells]);
  useEffect(() => {
    mark('clvKeys', keysOn ? '1' : '0');
  }, [keysOn]);
  // The cells built again after MPR have taken their views; what is left is of cells that are gone.
  useEffect(() => {
    if (!ui.mpr) s.heldViews.clear();
  }, [ui.mpr, s]);
  // The cross-reference lines follow the switch and the active cell.
  useEffect(() => {
    if (!model.cells.some(Boolean)) return;
    viewerHooks().setReferenceLines?.(ui.referenceLines, viewportId(model, model.active));
  }, [ui.referenceLines, model.active, model.generation, model]);

  const onFiles = async (folder: boolean, input: HTMLInputElement | null) => {
    if (!inDesktopShell) {
      input?.click();
      return;
    }
    try {
      openChosen(folder ? await chooseDicomFolder() : await chooseDicomFiles());
    } catch (e) {
      s.setStatus(`เปิดไม่ได้: ${failureText(e)}`);
    }
  };

  const dialog = ui.windowDialog;
  return (
    <div className="app viewer-app">
      <ViewerToolbar
        state={s}
        view={view}
        ops={ops}
        hasImage={hasImage}
        cineDsa={cineDsa}
        cinePlaying={cine?.cell === model.active}
        onFiles={(folder, input) => void onFiles(folder, input)}
      />
      {!startState && <StudyBar {...barProps} />}
      <main className="stage">
        {!ui.mpr && <ViewerGrid
          layout={model.layout}
          start={startState}
          cells={model.cells}
          active={model.active}
          generation={model.generation}
          priors={priors}
          otherPatient={otherFlags}
          maximized={model.maximized}
          viewportIds={ids}
          hideNames={ui.hideNames}
          cine={cine}
          dsa={dsa}
          cell={{
            ...cellBars,
            onViewport: (i, vp) => {
              if (vp) s.viewports.set(i, vp);
              else s.viewports.delete(i);
            },
            onImage: (i, id) => s.setShownImage(i, id),
            onActivate: (i) => s.setModel((m) => activateCell(m, i, startState)),
            onMaximize: (i) =>
              s.setModel((m) =>
                toggleMaximize(m, i, currentToolId(), {
                  count: countUsage,
                  // The two clicks of a double-click leave no dot-sized measurement behind.
                  dropClickMarks: () => s.viewports.forEach((vp) => dropClickDrawing(vp)),
                }),
              ),
            onMenu: (i, x, y) => {
              mark('clvMenu', `${i} ${Math.round(x)} ${Math.round(y)}`);
              s.setUi({ contextMenu: { cell: i, x, y } });
            },
            onWindow: (i) => void commands.askWindow(i),
            onError: (t) => s.setStatus(t),
            takeView: commands.takeCellView,
          }}
        />}
        <StagePanels s={s} view={view} ops={ops} />
        {startState && !loading && <StartHint />}
        {loading && progress && <LoadProgressView progress={progress} overImages={loadShown && model.cells.some(Boolean)} />}
        {dragging && <DropHint />}
      </main>
      <RecistRow s={s} view={view} ops={ops} />
      <StatusBar view={view} commands={commands} partnerWarning={partnerWarning} start={startState} hasImage={hasImage} />
      {ui.mprPreload && (
        <BusyOverlay
          label="กำลังโหลดภาพทั้ง series สำหรับ MPR"
          done={ui.mprPreload.done}
          total={ui.mprPreload.total}
          onCancel={() => {
            s.mprPreloadCancelled = true;
            s.setUi({ mprPreload: null });
          }}
        />
      )}
      {ui.movieProgress && (
        <BusyOverlay
          label="กำลังสร้างวิดีโอ"
          done={ui.movieProgress.done}
          total={ui.movieProgress.total}
          onCancel={() => {
            s.movieCancelled = true;
            s.setUi({ movieProgress: null });
          }}
        />
      )}
      <PromptDialog />
      {dialog && (
        <WindowDialog
          ww={dialog.ww}
          wl={dialog.wl}
          offerPreset={!dialog.mpr}
          onClose={() => s.setUi({ windowDialog: null })}
          onApply={(ww, wl, name) => commands.applyTypedWindow(ww, wl, name || undefined, dialog.index)}
        />
      )}
      <HostedDialogs s={s} view={view} ops={ops} start={startState} />
    </div>
  );
}
