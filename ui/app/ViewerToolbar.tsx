// The window's toolbar: the HN search, Folder and Files, the tools and image
// actions, and (until the study bar holds them) layouts, sync toggles, Close
// All and the View menu.
import { useRef } from 'react';
import { HnSearch } from '../chrome/HnSearch';
import { ViewMenu } from '../chrome/ViewMenu';
import { LAYOUTS, setLayout } from '../viewer/cells';
import { ToolButton, ToolbarGroups } from './ToolbarGroups';
import type { ViewerOps } from './viewerOps';
import type { ViewerState, ViewerView } from './viewerState';
import { ExportMenu } from '../export/ExportMenu';
import type { CineDsa } from '../dsa/cineDsa';
import { countUsage } from './viewerHooks';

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
  const { loading, hnText, model, sync } = view;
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
          <ExportMenu viewport={ops.commands.activeViewport} series={model.cells[model.active] ?? null} studies={view.studies} state={s} />
        }
      />
      <span className="layouts">
        {LAYOUTS.map((l) => (
          <button
            key={l.key}
            type="button"
            title={l.title}
            aria-pressed={model.layout.key === l.key}
            className={model.layout.key === l.key ? 'on' : undefined}
            onClick={() => {
              countUsage(`layout.${l.rows}x${l.cols}`);
              s.setModel((m) => setLayout(m, l, s.studies));
            }}
          >
            {l.label}
          </button>
        ))}
      </span>
      <button
        type="button"
        aria-pressed={sync.slice}
        className={sync.slice ? 'on' : undefined}
        onClick={() => ops.commands.applySync({ ...sync, slice: !sync.slice }, true)}
      >
        Sync scroll
      </button>
      <button
        type="button"
        aria-pressed={sync.voi}
        className={sync.voi ? 'on' : undefined}
        onClick={() => ops.commands.applySync({ ...sync, voi: !sync.voi }, true)}
      >
        Sync W/L
      </button>
      <button type="button" onClick={ops.closing.closeAllButton} disabled={loading}>
        Close All
      </button>
      {/* The View menu belongs to the study bar; it stands here until the bar exists. */}
      <ViewMenu
        refLines={view.ui.referenceLines}
        canLines={model.cells.length > 1}
        hasImage={hasImage}
        tags={view.ui.tagsOpen}
        hideNames={view.ui.hideNames}
        onAction={(a) => ops.commands.view(a)}
      />
    </header>
  );
}
