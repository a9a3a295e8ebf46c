// Settings › ปุ่มลัด: the shortcut letter of every tool of the tool table.
import { useState } from 'react';
import { setPrefs, usePrefs } from '../chrome/prefs';
import { TOOL_TABLE } from '../tools/toolTable';
import { assignShortcut, currentLetter } from './shortcutLetters';

export function KeysTab() {
  const { keys } = usePrefs();
  const [message, setMessage] = useState<string | null>(null);
  const press = (toolId: string, e: React.KeyboardEvent) => {
    if (e.key === 'Tab' || e.key === 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    const change = assignShortcut(TOOL_TABLE, keys, toolId, e.code);
    if (change.keys) setPrefs({ keys: change.keys });
    setMessage(change.message);
  };
  return (
    <div>
      <div className="keys-grid">
        {TOOL_TABLE.map((tool) => (
          <label key={tool.id} className="keys-entry">
            <span>{tool.label}</span>
            <input
              readOnly
              value={currentLetter(tool, keys).toUpperCase()}
              placeholder="–"
              aria-label={`ปุ่มลัดของ ${tool.label}`}
              onKeyDown={(e) => press(tool.id, e)}
            />
          </label>
        ))}
      </div>
      <p className="settings-note">
        คลิกช่องแล้วกดตัวอักษรที่ต้องการ · Delete = ไม่ใช้ปุ่มลัด · ใช้แล้ว: S แถบบน · H ซ่อนชื่อ · I กลับสี · R หมุน · F / V พลิก · 1–9 W/L preset · Esc กลับไปเครื่องมือเริ่มต้น
      </p>
      {message && <p className="settings-warn">{message}</p>}
      <button
        type="button"
        onClick={() => {
          setPrefs({ keys: {} });
          setMessage(null);
        }}
      >
        คืนค่าเริ่มต้น
      </button>
    </div>
  );
}
