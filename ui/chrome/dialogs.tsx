// The window's one modal prompt (text, number, secret, confirmation, choice),
// the W/L dialog and the progress bar.
import { useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import { parseWindowNumber, validWindow, windowFieldText } from '../tools/presets';

export interface Choice {
  value: string;
  label: string;
}

export interface PromptRequest {
  label: string;
  initial: string;
  numeric?: boolean;
  /** A password: typed into a password field and answered exactly as typed. */
  secret?: boolean;
  confirm?: string;
  choices?: Choice[];
  resolve: (answer: string | null) => void;
}

let current: PromptRequest | null = null;
const listeners = new Set<() => void>();

function publish(next: PromptRequest | null): void {
  current = next;
  for (const l of listeners) l();
}

function open(req: Omit<PromptRequest, 'resolve'>): Promise<string | null> {
  // One prompt at a time: a request still open is answered as cancelled.
  current?.resolve(null);
  return new Promise((resolve) => {
    const r: PromptRequest = {
      ...req,
      resolve: (answer) => {
        if (current === r) publish(null);
        resolve(answer);
      },
    };
    publish(r);
  });
}

export function usePrompt(): PromptRequest | null {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => current,
  );
}

export function ask(label: string, initial = '', numeric = false): Promise<string | null> {
  return open({ label, initial, numeric });
}

export function askSecret(label: string): Promise<string | null> {
  return open({ label, initial: '', secret: true });
}

export async function confirmAction(label: string, confirming: string): Promise<boolean> {
  return (await open({ label, initial: '', confirm: confirming })) !== null;
}

export function choose(label: string, choices: Choice[]): Promise<string | null> {
  return open({ label, initial: '', choices });
}

function stopEscape(e: KeyboardEvent, cancel: () => void): void {
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    cancel();
  }
}

export function PromptDialog() {
  const req = usePrompt();
  const [text, setText] = useState('');
  useEffect(() => setText(req?.initial ?? ''), [req]);
  if (!req) return null;
  const cancel = () => req.resolve(null);
  const statement = req.confirm !== undefined || req.choices !== undefined;
  const submit = () => req.resolve(req.secret ? text : text.trim());
  return (
    <div className="modal-backdrop" onMouseDown={cancel} onKeyDown={(e) => stopEscape(e, cancel)}>
      <form
        className="modal prompt"
        role="dialog"
        aria-modal="true"
        onMouseDown={(e) => e.stopPropagation()}
        onSubmit={(e) => {
          e.preventDefault();
          if (!req.choices) submit();
        }}
      >
        {statement ? (
          <p className="prompt-text">{req.label}</p>
        ) : (
          <label className="prompt-field">
            <span className="prompt-text">{req.label}</span>
            <input
              autoFocus
              type={req.secret ? 'password' : 'text'}
              autoComplete={req.secret ? 'current-password' : 'off'}
              inputMode={req.numeric ? 'decimal' : undefined}
              value={text}
              onChange={(e) => setText(e.target.value)}
            />
          </label>
        )}
        <div className="modal-actions">
          <button type="button" autoFocus={req.confirm !== undefined} onClick={cancel}>
            Cancel
          </button>
          {req.choices ? (
            req.choices.map((c, i) => (
              <button
                key={c.value}
                type="button"
                className={i === req.choices!.length - 1 ? 'on' : undefined}
                autoFocus={i === req.choices!.length - 1}
                onClick={() => req.resolve(c.value)}
              >
                {c.label}
              </button>
            ))
          ) : (
            <button type="submit" className={req.confirm !== undefined ? 'danger' : 'on'}>
              {req.confirm ?? 'OK'}
            </button>
          )}
        </div>
      </form>
    </div>
  );
}

// ---- W/L dialog -----------------------------------------------------------------

const DIGIT_CODES: Record<string, string> = {
  Minus: '-',
  NumpadSubtract: '-',
  NumpadDecimal: '.',
};
for (let d = 0; d <= 9; d++) {
  DIGIT_CODES[`Digit${d}`] = String(d);
  DIGIT_CODES[`Numpad${d}`] = String(d);
}

/** The character a key types into a number field, read by its physical position. */
export function physicalNumberKey(key: string, code: string, modifiers: boolean): string | null {
  if (modifiers || key.length !== 1 || /[0-9.,-]/.test(key)) return null;
  return DIGIT_CODES[code] ?? null;
}

function NumberField(props: { label: string; value: string; onChange: (v: string) => void; autoFocus?: boolean }) {
  const ref = useRef<HTMLInputElement>(null);
  const invalid = Number.isNaN(parseWindowNumber(props.value));
  return (
    <label className="prompt-field">
      <span>{props.label}</span>
      <input
        ref={ref}
        autoFocus={props.autoFocus}
        autoComplete="off"
        inputMode="decimal"
        aria-invalid={invalid}
        value={props.value}
        onFocus={(e) => e.currentTarget.select()}
        onChange={(e) => props.onChange(e.target.value)}
        onKeyDown={(e) => {
          const ch = physicalNumberKey(e.key, e.code, e.ctrlKey || e.metaKey || e.altKey);
          if (!ch) return;
          e.preventDefault();
          const el = e.currentTarget;
          const s = el.selectionStart ?? el.value.length;
          const t = el.selectionEnd ?? s;
          const next = el.value.slice(0, s) + ch + el.value.slice(t);
          props.onChange(next);
          requestAnimationFrame(() => ref.current?.setSelectionRange(s + 1, s + 1));
        }}
      />
    </label>
  );
}

export interface WindowDialogProps {
  ww: number;
  wl: number;
  offerPreset: boolean;
  onApply: (ww: number, wl: number, name: string) => void;
  onClose: () => void;
}

export function WindowDialog(props: WindowDialogProps) {
  const [wl, setWl] = useState(windowFieldText(props.wl));
  const [ww, setWw] = useState(windowFieldText(props.ww));
  const [name, setName] = useState('');
  const w = parseWindowNumber(ww);
  const l = parseWindowNumber(wl);
  const ok = validWindow(w, l);
  return (
    <div className="modal-backdrop" onMouseDown={props.onClose} onKeyDown={(e) => stopEscape(e, props.onClose)}>
      <form
        className="modal window-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="กำหนด W/L"
        onMouseDown={(e) => e.stopPropagation()}
        onSubmit={(e) => {
          e.preventDefault();
          if (!ok) return;
          props.onApply(w, l, name.trim());
          props.onClose();
        }}
      >
        <NumberField label="WL (level)" value={wl} onChange={setWl} autoFocus />
        <NumberField label="WW (width)" value={ww} onChange={setWw} />
        {props.offerPreset && (
          <label className="prompt-field">
            <span>เก็บเป็น preset ชื่อ (ไม่ใส่ = ใช้ครั้งนี้)</span>
            <input maxLength={40} placeholder="เช่น Temporal bone" value={name} onChange={(e) => setName(e.target.value)} />
          </label>
        )}
        <div className="modal-actions">
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="submit" className="on" disabled={!ok}>
            OK
          </button>
        </div>
      </form>
    </div>
  );
}

// ---- progress bar -----------------------------------------------------------------

export interface ProgressBarProps {
  label: string;
  done: number;
  total: number;
  failed?: number;
  title?: string;
  large?: boolean;
}

export function progressPercent(done: number, total: number): number {
  return total ? Math.min(100, Math.round((done / total) * 100)) : 0;
}

export function ProgressBar({ label, done, total, failed = 0, title, large = false }: ProgressBarProps) {
  const pct = progressPercent(done, total);
  return (
    <div
      className={large ? 'progress large' : 'progress'}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={total}
      aria-valuenow={done}
      title={title}
    >
      <span className="progress-label">{label}</span>
      <span className="progress-track">
        <span className="progress-fill" style={{ width: `${pct}%` }} />
      </span>
      <span className="progress-text">
        {`${pct}% · ${done}/${total}`}
        {failed > 0 ? ` · ไม่สำเร็จ ${failed}` : ''}
      </span>
    </div>
  );
}
