// The settings' text fields: which texts are valid, and which are saved.
import { isAeTitle, isHostText, isPort } from '../chrome/prefs';

export type FieldRule = 'aet' | 'host' | 'port';

/** A port's text: 1 to 5 digits whose number is a valid port. */
export function portOfText(text: string): number | null {
  if (!/^\d{1,5}$/.test(text)) return null;
  const n = Number(text);
  return isPort(n) ? n : null;
}

/** Valid text by the field's rule (the same rules the back end applies to its arguments). */
export function isValidFieldText(rule: FieldRule, text: string): boolean {
  if (rule === 'port') return portOfText(text) !== null;
  return rule === 'aet' ? isAeTitle(text) : isHostText(text);
}

/** Marked invalid: neither empty nor valid. */
export function isInvalidFieldText(rule: FieldRule, text: string): boolean {
  return text !== '' && !isValidFieldText(rule, text);
}
