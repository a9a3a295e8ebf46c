// The PACS study list of the window, until the study bar shows it.
import { formatDate } from '../viewer/text';
import type { ViewerOps } from './viewerOps';
import type { PacsList } from './viewerState';

export function PacsListBar({ list, openingKeys, ops }: { list: PacsList; openingKeys: string[]; ops: ViewerOps }) {
  return (
    <div className="study-bar pacs-list">
      <span className="sub">{`HN ${list.hn}`}</span>
      {list.loading && <span className="sub">กำลังค้นหา…</span>}
      {list.error && <span className="settings-warn">{list.error}</span>}
      {list.studies.map((st) => (
        <button
          key={st.studyUid}
          type="button"
          className={openingKeys.includes(st.studyUid) ? 'pacs-study opening' : 'pacs-study'}
          onClick={() => void ops.pacs.openPacsStudy(st)}
        >
          {[formatDate(st.date), st.modality, st.description].filter(Boolean).join(' · ')}
        </button>
      ))}
    </div>
  );
}
