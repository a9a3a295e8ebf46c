// The window's toolbar: the HN search, Folder and Files, the tools and image
// actions (layouts, sync switches, Close All and the View menu are the study bar's).
import { useRef } from 'react';
import { HnSearch } from '../chrome/HnSearch';
import { ToolButton, ToolbarGroups } from './ToolbarGroups';
import type { ViewerOps } from './viewerOps';
import type { ViewerState, ViewerView } from './viewerState';
import { ExportMenu } from '../export/ExportMenu';
import type { CineDsa } from '../dsa/cineDsa';
import { countUsage } from './viewerHooks';
import { inDesktopShell } from '../chrome/bridge';
import { usePrefs } from '../chrome/prefs';

export interface ViewerToolbarProps {
  state: ViewerState;
  view: ViewerView;
  ops: ViewerOps;
  onFiles(folder: boolean, input: HTMLInputElement | null): void;
  hasImage: boolean;
  cineDsa: CineDsa;
  /** Cine plays in the active cell. */
  cinePlaying: boolean;
}

export function ViewerToolbar({ state: s, view, ops, onFiles, hasImage, cineDsa, cinePlaying }: ViewerToolbarProps) {
  const fileInput = useRef<HTMLInputElement>(null);
  const { loading, hnText, model } = view;
  const prefs = usePrefs();
  return (
    <header className="toolbar">
      <input
          ref={fileInput}
          type="file"
          multiple
          hidden
          data-testid="file-input"
          onChange={(e) => {
            const list = [...(e.currentTarget.files ?? [])];
            e.currentTarget.value = '';
            void ops.opening.openBrowserFiles(list);
          }}
        />
      <HnSearch
        hn={hnText}
        onHn={s.setHnText}
        masked={view.ui.hideNames}
        onSearch={(hn) => {
          countUsage('open.hn');
          void ops.pacs.searchPacs(hn);
        }}
      />
      <span className="group">
        <ToolButton icon="open-folder" label="Folder" title="เปิดโฟลเดอร์ หรือแผ่น CD/USB" onClick={() => onFiles(true, fileInput.current)} disabled={loading} />
        <ToolButton icon="open-files" label="Files" title="เปิดไฟล์ DICOM" onClick={() => onFiles(false, fileInput.current)} disabled={loading} />
      </span>
      <ToolbarGroups
        view={view}
        commands={ops.commands}
        hasImage={hasImage}
        cinePlaying={cinePlaying}
        onCine={() => void cineDsa.toggleCine()}
        onDsa={cineDsa.toggleDsa}
        onBleedSummary={() => void ops.commands.bleedSummary()}
        exportMenu={
          <ExportMenu
            viewport={ops.commands.activeViewport}
            series={model.cells[model.active] ?? null}
            studies={view.studies}
            state={s}
            disabled={!hasImage || !!view.ui.mpr}
            canSend={inDesktopShell && !!prefs.pacs.node.aet && !!prefs.pacs.node.host}
          />
        }
      />
    </header>
  );
}
