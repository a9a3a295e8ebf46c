// The hospital-number box of the toolbar: digits only, at most nine, Thai
// digits read as ASCII, and the digit row typing digits even with a Thai
// keyboard layout.
import { useRef, type KeyboardEvent } from 'react';
import { ToolButton } from './ToolButton';

const HN_DIGITS = 9;
const THAI_ZERO = 0x0e50;

function isThaiDigit(ch: string): boolean {
  const c = ch.codePointAt(0) ?? 0;
  return ch.length === 1 && c >= THAI_ZERO && c <= THAI_ZERO + 9;
}

/** Thai digits become ASCII digits, everything else that is not a digit goes, nine at most. */
export function normalizeHn(text: string): string {
  let out = '';
  for (const ch of text) {
    if (isThaiDigit(ch)) out += String((ch.codePointAt(0) ?? THAI_ZERO) - THAI_ZERO);
    else if (ch >= '0' && ch <= '9') out += ch;
  }
  return out.slice(0, HN_DIGITS);
}

export interface HnSearchProps {
  hn: string;
  onHn(hn: string): void;
  onSearch(hn: string): void;
  disabled?: boolean;
  masked?: boolean;
}

export function HnSearch({ hn, onHn, onSearch, disabled, masked }: HnSearchProps) {
  const input = useRef<HTMLInputElement>(null);
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.metaKey || e.ctrlKey || e.altKey) return;
    if (/^[0-9]$/.test(e.key)) return;
    if (isThaiDigit(e.key) && e.shiftKey) return;
    const physical = /^(?:Digit|Numpad)([0-9])$/.exec(e.code);
    const el = e.currentTarget;
    if (physical) {
      // A Thai layout puts letters on the digit row: type the key's digit instead.
      e.preventDefault();
      const start = el.selectionStart ?? el.value.length;
      const end = el.selectionEnd ?? start;
      onHn(normalizeHn(el.value.slice(0, start) + physical[1] + el.value.slice(end)));
      requestAnimationFrame(() => el.setSelectionRange(start + 1, start + 1));
      return;
    }
    if (e.key.length === 1 && !isThaiDigit(e.key)) e.preventDefault();
  };
  return (
    <form
      className="group pacs-search hn-search"
      onSubmit={(e) => {
        e.preventDefault();
        if (!hn) return;
        onSearch(hn);
        (document.activeElement as HTMLElement | null)?.blur?.();
      }}
    >
      <input
        ref={input}
        aria-label="HN"
        placeholder="HN"
        inputMode="numeric"
        autoComplete="off"
        spellCheck={false}
        title="ค้นหาภาพใน PACS ด้วย HN แล้วกด Enter"
        className={masked ? 'masked' : undefined}
        value={hn}
        onChange={(e) => onHn(normalizeHn(e.target.value))}
        onKeyDown={onKeyDown}
        onMouseDown={(e) => {
          if (e.button !== 0 || document.activeElement === input.current) return;
          e.preventDefault();
          input.current?.focus();
          input.current?.select();
        }}
      />
      <ToolButton type="submit" icon="pacs" label="PACS" title="ค้นหาการตรวจทั้งหมดของ HN นี้ใน PACS (Enter)" disabled={disabled || !hn} />
    </form>
  );
}
