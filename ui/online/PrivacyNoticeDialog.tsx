// The privacy notice served with the page, in a frame over everything else.
// It takes Escape first, so the dialogs under it stay open.
import { useEffect, useRef } from 'react';
import { useMakerHost } from './makerHost';
import { useEscapeFirst } from './useEscapeFirst';

export const PRIVACY_PATH = '/PRIVACY.html';
/** Where the maker's web server keeps the same notice. */
const PRIVACY_WEB_PATH = '/calvora/license/PRIVACY.html';

export function PrivacyNoticeDialog({ onClose }: { onClose(): void }) {
  const closeRef = useRef<HTMLButtonElement>(null);
  const host = useMakerHost();
  useEffect(() => closeRef.current?.focus(), []);
  useEscapeFirst(() => {
    onClose();
    return true;
  });
  return (
    <div className="doc-backdrop privacy-backdrop" onMouseDown={(e) => e.stopPropagation()}>
      <div className="eula-card privacy-card" role="dialog" aria-label="ประกาศความเป็นส่วนตัว">
        <div className="eula-head">
          <strong>ประกาศความเป็นส่วนตัว</strong>
          <button type="button" className="privacy-close" aria-label="ปิด" title="ปิด" onClick={onClose}>
            ✕
          </button>
        </div>
        <iframe className="eula-frame" src={`.${PRIVACY_PATH}`} title="Privacy notice" />
        <div className="eula-foot">
          <span className="settings-note">{host && `อ่านฉบับเดียวกันได้ที่ ${host}${PRIVACY_WEB_PATH}`}</span>
          <div className="eula-buttons">
            <button type="button" ref={closeRef} onClick={onClose}>
              ปิด
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
