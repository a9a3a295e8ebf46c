// The order the user gave mouse and key input in. WebKitGTK hands a page its
// mouse events and its key events through two queues, each waiting for the
// page to take the one before: while the page is busy, a key typed after a
// click can reach it before the click, and a key typed before a press after
// the press. Events keep the times they were made at; by those a press never
// acts under a state that a key made after it has already changed, and a
// gesture overtaken by a key made before it starts again after that key.

interface Press {
  at: number;
  target: EventTarget;
  init: MouseEventInit;
  /** Where the pointer has moved to since, when it has. */
  moved?: MouseEventInit;
}

let lastKeyCommand = -Infinity;
let press: Press | null = null;

/** A user's press that a key made after it has overtaken: its tool or view is gone. */
export function madeBeforeLastKeyCommand(e: MouseEvent): boolean {
  return e.isTrusted && e.timeStamp < lastKeyCommand;
}

/** A user's press given to the tools; its gesture lasts until the button is let go. */
export function notePress(e: MouseEvent): void {
  if (e.isTrusted && e.target) press = { at: e.timeStamp, target: e.target, init: eventInit(e) };
}

/** A move of the pointer while the press lasts. */
export function noteMove(e: MouseEvent): void {
  if (press && e.isTrusted) press.moved = eventInit(e);
}

function eventInit(e: MouseEvent): MouseEventInit {
  const { button, buttons, clientX, clientY, screenX, screenY, ctrlKey, shiftKey, altKey, metaKey } = e;
  return { button, buttons, clientX, clientY, screenX, screenY, ctrlKey, shiftKey, altKey, metaKey, bubbles: true, cancelable: true, composed: true };
}

export function noteRelease(): void {
  press = null;
}

/**
 * Records a key the keyboard map acted on. Answers the gesture under way when
 * it was pressed after the key: it began under the state the key has changed.
 */
export function noteKeyCommand(e: KeyboardEvent): Press | null {
  if (!e.isTrusted) return null;
  lastKeyCommand = Math.max(lastKeyCommand, e.timeStamp);
  return press && e.timeStamp < press.at ? press : null;
}

/** Presses again where `p` was pressed, for the tools under the state now, and moves to where the pointer is. */
export function pressAgain(p: Press): void {
  p.target.dispatchEvent(new MouseEvent('mousedown', p.init));
  if (p.moved) p.target.dispatchEvent(new MouseEvent('mousemove', p.moved));
}
