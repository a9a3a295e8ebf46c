// The end-user agreement gate: until the current agreement version is
// accepted, a window shows only the agreement; afterwards it shows the
// application, which can open the agreement again for reading.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { inDesktopShell, invokeCommand } from './bridge';
import { EULA_PATH, EULA_VERSION, EULA_WEB_ADDRESS, readEulaAccepted, recordEulaAccepted } from './eula';

type EulaMode = 'accept' | 'view';

interface EulaContextValue {
  openEula: () => void;
}

const EulaContext = createContext<EulaContextValue>({ openEula: () => {} });

/** `openEula()` for any component below the gate. */
export function useEula(): EulaContextValue {
  return useContext(EulaContext);
}

export function AppGate({ children }: { children: ReactNode }) {
  // Read once when the page starts: the gate does not follow other windows.
  const [accepted, setAccepted] = useState(readEulaAccepted);
  const [viewing, setViewing] = useState(false);
  const openEula = useCallback(() => setViewing(true), []);
  const context = useMemo(() => ({ openEula }), [openEula]);

  if (!accepted) {
    return (
      <EulaScreen
        mode="accept"
        onAccept={() => {
          recordEulaAccepted();
          setAccepted(true);
        }}
      />
    );
  }
  return (
    <EulaContext.Provider value={context}>
      {children}
      {viewing && <EulaScreen mode="view" onClose={() => setViewing(false)} />}
    </EulaContext.Provider>
  );
}

interface EulaScreenProps {
  mode: EulaMode;
  onAccept?: () => void;
  onClose?: () => void;
}

export function EulaScreen({ mode, onAccept, onClose }: EulaScreenProps) {
  // Neither Escape nor a click on the backdrop closes it.
  return (
    <div className={mode === 'accept' ? 'doc-backdrop solid' : 'doc-backdrop'}>
      <div className="eula-card" role="dialog" aria-label="ข้อตกลงการใช้งาน">
        <div className="eula-head">
          <strong>ข้อตกลงการใช้งาน</strong>
          <span className="settings-note">ฉบับ {EULA_VERSION}</span>
        </div>
        <iframe className="eula-frame" src={`.${EULA_PATH}`} title="Calvora end-user licence agreement" />
        {mode === 'accept' ? <AcceptFooter onAccept={onAccept!} /> : <ViewFooter onClose={onClose!} />}
      </div>
    </div>
  );
}

function AcceptFooter({ onAccept }: { onAccept: () => void }) {
  const [ticked, setTicked] = useState(false);
  const refuse = () => {
    if (inDesktopShell) void invokeCommand('quit_app');
  };
  return (
    <div className="eula-foot">
      <label className="eula-tick">
        <input type="checkbox" checked={ticked} onChange={(e) => setTicked(e.target.checked)} />
        ฉันได้อ่านและยอมรับข้อตกลงการใช้งานนี้
      </label>
      <div className="eula-buttons">
        <button type="button" title="ไม่ยอมรับ: ปิดโปรแกรม" onClick={refuse}>
          ไม่ยอมรับ
        </button>
        <button type="button" className="on" disabled={!ticked} onClick={onAccept}>
          ยอมรับ
        </button>
      </div>
    </div>
  );
}

function ViewFooter({ onClose }: { onClose: () => void }) {
  return (
    <div className="eula-foot">
      <span className="settings-note">อ่านฉบับเดียวกันได้ที่ {EULA_WEB_ADDRESS}</span>
      <div className="eula-buttons">
        <button type="button" onClick={onClose}>
          ปิด
        </button>
      </div>
    </div>
  );
}
