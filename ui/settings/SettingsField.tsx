// A settings text field that keeps its own text while the user types: text
// that is neither empty nor valid is marked and never saved.
import { useEffect, useState } from 'react';
import { isInvalidFieldText, type FieldRule } from './fieldRules';

interface Props {
  label: string;
  rule: FieldRule;
  value: string;
  placeholder?: string;
  width?: number;
  /** Called with every change that is empty or valid. */
  onSave(text: string): void;
}

export function SettingsField({ label, rule, value, placeholder, width, onSave }: Props) {
  const [text, setText] = useState(value);
  // Another window (or a reset) changed the stored value.
  useEffect(() => setText((t) => (isInvalidFieldText(rule, t) ? t : value)), [value, rule]);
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
        onChange={(e) => {
          const next = e.target.value;
          setText(next);
          if (!isInvalidFieldText(rule, next)) onSave(next);
        }}
      />
    </label>
  );
}
