// A settings text field that keeps its own text while the user types: text
// that is neither empty nor valid is marked and never saved. Each change is
// saved while the whole text is valid; once it is not (or is empty where empty
// is not saved), the value the field held when editing began is stored again,
// so typing 99999 into a port leaves the old port, not the 9999 on the way.
import { useEffect, useRef, useState } from 'react';
import { isInvalidFieldText, type FieldRule } from './fieldRules';

interface Props {
  label: string;
  rule: FieldRule;
  value: string;
  placeholder?: string;
  width?: number;
  /** Whether the empty text is stored (else clearing the field keeps the stored value). */
  emptySaved?: boolean;
  /** Called with every change that is valid (or empty, when that is saved). */
  onSave(text: string): void;
}

export function SettingsField({ label, rule, value, placeholder, width, emptySaved = true, onSave }: Props) {
  const [text, setText] = useState(value);
  // The stored text when editing began, and whether this editing saved anything since.
  const editing = useRef<{ from: string; saved: boolean } | null>(null);
  // Another window (or a reset) changed the stored value; while the user edits, the text is theirs.
  useEffect(() => {
    if (!editing.current) setText((t) => (isInvalidFieldText(rule, t) ? t : value));
  }, [value, rule]);
  const invalid = isInvalidFieldText(rule, text);
  return (
    <label className="settings-row">
      <span>{label}</span>
      <input
        type="text"
        className={invalid ? 'invalid' : undefined}
        aria-invalid={invalid}
        value={text}
        placeholder={placeholder}
        style={width ? { width } : undefined}
        spellCheck={false}
        onFocus={() => {
          editing.current = { from: value, saved: false };
        }}
        onBlur={() => {
          editing.current = null;
        }}
        onChange={(e) => {
          const next = e.target.value;
          setText(next);
          const edit = (editing.current ??= { from: value, saved: false });
          if (!isInvalidFieldText(rule, next) && (next !== '' || emptySaved)) {
            onSave(next);
            edit.saved = true;
          } else if (edit.saved) {
            onSave(edit.from);
            edit.saved = false;
          }
        }}
      />
    </label>
  );
}
