// Where the partner window's cursor goes: the linked cursor (cursorLink) shows
// it; the window's link handler (viewports) only passes it on, so neither
// imports the other.

type Show = (msg: Record<string, unknown>) => void;

let show: Show | null = null;

export function setRemoteCursorView(fn: Show): void {
  show = fn;
}

/** Shows the partner's cursor, once the linked cursor has set up. */
export function showRemoteCursor(msg: Record<string, unknown>): void {
  show?.(msg);
}
