// The rows of the DICOM tags panel, built from an image's naturalized data
// set, with hide-name masking and the search filter. Values stay plain text.
import { keywordTag } from '../viewer/dictionary';
import { HIDDEN_MASK, HIDDEN_TAGS } from '../export/hideNames';

export interface TagRow {
  depth: number;
  tag: string;
  name: string;
  value: string;
}

const MAX_VALUE = 300;
const MAX_SEQUENCE_DEPTH = 3;
const BOOKKEEPING = new Set(['_vrMap', '_meta']);

const parenthesised = (hex8: string) => `(${hex8.slice(0, 4).toUpperCase()},${hex8.slice(4).toUpperCase()})`;

export function tagOf(keyword: string): string {
  const known = keywordTag(keyword);
  if (known) return parenthesised(known);
  if (/^[0-9A-Fa-f]{8}$/.test(keyword)) return parenthesised(keyword);
  return '';
}

const isBytes = (v: unknown) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
const isItem = (v: unknown) => typeof v === 'object' && v !== null && !Array.isArray(v) && !isBytes(v) && !('Alphabetic' in (v as object));

function displayText(value: unknown, format: (v: unknown) => string): string {
  if (isBytes(value)) return `<binary ${(value as ArrayBufferView | ArrayBuffer).byteLength} bytes>`;
  // Fragments come as a list, or (pixel data the loader splits into frames) a list per frame.
  const fragments = Array.isArray(value) ? value.flat() : [];
  if (fragments.some(isBytes)) return `<binary, ${fragments.length} fragments>`;
  let text: string;
  try {
    text = format(value);
  } catch {
    text = String(value ?? '');
  }
  return text.length > MAX_VALUE ? `${text.slice(0, MAX_VALUE)}…` : text;
}

/**
 * The items of a sequence value, or null for any other value. The metadata
 * reader leaves a one-item sequence as the item itself (which also reads as a
 * one-element list through hidden properties), not as a list.
 */
function sequenceItems(value: unknown): object[] | null {
  if (Array.isArray(value)) return value.length > 0 && value.every(isItem) ? value : null;
  return isItem(value) ? [value as object] : null;
}

/** Rows depth-first in the data set's order; sequences nested deeper than three levels show only their counts. */
export function tagRows(natural: Record<string, unknown>, format: (v: unknown) => string, depth = 0): TagRow[] {
  const rows: TagRow[] = [];
  for (const [name, value] of Object.entries(natural)) {
    if (BOOKKEEPING.has(name)) continue;
    const tag = tagOf(name);
    const items = sequenceItems(value);
    if (items) {
      rows.push({ depth, tag, name, value: `${items.length} item` });
      if (depth < MAX_SEQUENCE_DEPTH) {
        items.forEach((item, i) => {
          rows.push({ depth: depth + 1, tag: '', name: `— item ${i + 1}`, value: '' });
          rows.push(...tagRows(item as Record<string, unknown>, format, depth + 2));
        });
      }
      continue;
    }
    rows.push({ depth, tag, name, value: displayText(value, format) });
  }
  return rows;
}

function normal(text: string): string {
  return text.toLowerCase().replace(/[\^\s]+/g, ' ').trim();
}

export interface Identity {
  /** Every form a free text may repeat: the name as the rows show it (decoded) and as stored. */
  patientName: string | string[];
  patientId: string;
  institution: string | string[];
}

/** The distinct normalised forms of at least 3 characters. */
function forms(v: string | string[]): string[] {
  return [...new Set((Array.isArray(v) ? v : [v]).map(normal))].filter((f) => f.length >= 3);
}

/** The rows with patient-identifying values replaced by the mask. */
export function maskRows(rows: TagRow[], who: Identity): TagRow[] {
  const names = [...forms(who.patientName), ...forms(who.institution)];
  const id = who.patientId.trim().replace(/^0+/, '');
  return rows.map((r) => {
    if (!r.value) return r;
    const v = normal(r.value);
    const hit = HIDDEN_TAGS.has(r.name) || names.some((n) => v.includes(n)) || (id.length >= 4 && r.value.includes(id));
    return hit ? { ...r, value: HIDDEN_MASK } : r;
  });
}

/** Rows whose keyword, tag or (shown) value holds the query. */
export function searchRows(rows: TagRow[], query: string): TagRow[] {
  const q = query.trim().toLowerCase();
  if (!q) return rows;
  return rows.filter((r) => r.name.toLowerCase().includes(q) || r.tag.toLowerCase().includes(q) || r.value.toLowerCase().includes(q));
}
