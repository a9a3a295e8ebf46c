// The settings dialog: six tabs over the shared preferences. Every change is
// stored at once and every window sees it; there is no OK or Cancel.
import { useEffect, useRef, useState, type ComponentType } from 'react';
import type { HostedProps } from '../app/viewerHooks';
import { AboutTab } from './AboutTab';
import { KeysTab } from './KeysTab';
import { MouseTab } from './MouseTab';
import { PacsTab } from './PacsTab';
import { useEscapeFirst } from '../online/useEscapeFirst';
import { UpdateTab } from './UpdateTab';
import { knownNewVersion, useUpdateService } from './updateService';

export type SettingsTab = 'mouse' | 'keys' | 'pacs' | 'update' | 'privacy' | 'about';

const TABS: [SettingsTab, string][] = [
  ['mouse', 'เมาส์'],
  ['keys', 'ปุ่มลัด'],
  ['pacs', 'PACS'],
  ['update', 'อัปเดต'],
  ['privacy', 'ความเป็นส่วนตัว'],
  ['about', 'เกี่ยวกับ'],
];

// The usage-statistics tab belongs to the statistics client, which registers it.
let privacyTab: ComponentType<{ onFeedback?: () => void; onPrivacy?: () => void }> | null = null;
export function registerPrivacyTab(tab: typeof privacyTab): void {
  privacyTab = tab;
}

/** Escape belongs to the update prompt or the privacy notice while either is shown. */
function escapeIsTakenElsewhere(): boolean {
  return !!document.querySelector('.privacy-card, .update-prompt');
}

export function SettingsDialog(props: HostedProps) {
  const start = (props.tab as SettingsTab | undefined) ?? 'mouse';
  const [tab, setTab] = useState<SettingsTab>(start);
  useEffect(() => setTab(start), [start]);
  const update = useUpdateService();
  const newVersion = knownNewVersion(update);
  const closeRef = useRef<HTMLButtonElement>(null);
  const { onClose } = props;

  useEffect(() => closeRef.current?.focus(), []);
  // Caught on the window ahead of every other handler of the page.
  useEscapeFirst(() => {
    if (escapeIsTakenElsewhere()) return false;
    onClose();
    return true;
  });

  const Privacy = privacyTab;
  return (
    <div className="modal-backdrop" onMouseDown={onClose}>
      <div className="modal settings" role="dialog" aria-label="Settings" onMouseDown={(e) => e.stopPropagation()}>
        <div className="settings-tabs" role="tablist">
          {TABS.map(([key, label]) => (
            <button
              key={key}
              type="button"
              role="tab"
              aria-selected={tab === key}
              className={`${tab === key ? 'on' : ''}${key === 'update' && newVersion ? ' has-badge' : ''}`}
              title={key === 'update' && newVersion ? `มีเวอร์ชันใหม่ ${newVersion}` : undefined}
              onClick={() => setTab(key)}
            >
              {label}
              {key === 'update' && newVersion && <span className="badge-dot" />}
            </button>
          ))}
        </div>
        <div role="tabpanel">
          {tab === 'mouse' && <MouseTab />}
          {tab === 'keys' && <KeysTab />}
          {tab === 'pacs' && <PacsTab />}
          {tab === 'update' && <UpdateTab />}
          {tab === 'privacy' && Privacy && (
            <Privacy onFeedback={props.onFeedback as (() => void) | undefined} onPrivacy={props.onPrivacy as (() => void) | undefined} />
          )}
          {tab === 'about' && <AboutTab newVersion={newVersion} onUpdateTab={() => setTab('update')} />}
        </div>
        <div className="modal-actions">
          <button type="button" ref={closeRef} onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
