// Giving a tool a shortcut letter in the settings: the rules for which keys
// may be used, and moving a letter from the tool that had it.

// Letters the viewer keeps for its own keys, with the name the message gives them.
const RESERVED: Record<string, string> = { s: 'แถบบน', h: 'ซ่อนชื่อ', i: 'กลับสี', r: 'หมุน', f: 'พลิก', v: 'พลิก' };

export interface ShortcutTool {
  id: string;
  label: string;
  /** Default letter, empty for none. */
  key: string;
}

/** The letter a tool has now: its `keys` entry when present (empty = none), else its default. */
export function currentLetter(tool: ShortcutTool, keys: Record<string, string>): string {
  return Object.prototype.hasOwnProperty.call(keys, tool.id) ? keys[tool.id] : tool.key;
}

export interface ShortcutChange {
  /** The new `keys` preference; absent when nothing changes. */
  keys?: Record<string, string>;
  /** The message to show; null clears it. */
  message: string | null;
}

/**
 * What a key press in a tool's field does. `code` is the physical key code
 * (KeyboardEvent.code), so a Thai layout gives the same letters.
 */
export function assignShortcut(
  tools: readonly ShortcutTool[],
  keys: Record<string, string>,
  toolId: string,
  code: string,
): ShortcutChange {
  const tool = tools.find((t) => t.id === toolId);
  if (!tool) return { message: null };
  if (code === 'Backspace' || code === 'Delete') return { keys: { ...keys, [toolId]: '' }, message: `${tool.label}: ไม่มีปุ่มลัด` };
  const m = /^Key([A-Z])$/.exec(code);
  if (!m) return { message: 'ใช้ได้เฉพาะตัวอักษร A–Z' };
  const letter = m[1].toLowerCase();
  if (RESERVED[letter]) return { message: `${m[1]} ใช้ไม่ได้: เป็นปุ่ม${RESERVED[letter]}` };
  const next = { ...keys, [toolId]: letter };
  const holder = tools.find((t) => t.id !== toolId && currentLetter(t, keys) === letter);
  if (!holder) return { keys: next, message: null };
  next[holder.id] = '';
  return { keys: next, message: `${m[1]} ย้ายมาจาก ${holder.label} (${holder.label} ไม่มีปุ่มลัดแล้ว)` };
}
