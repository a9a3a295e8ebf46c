// Texts of files with ISO 2022 code extensions: the metadata parser reads them
// with one decoder for the whole value, leaving escape sequences and JIS bytes
// in names. The page reads those elements again from the file's bytes.
import dicomParser from 'dicom-parser';
import { dictionaryEntry } from './dictionary';
import { decodeIso2022, usesCodeExtensions } from './text';

const TEXT_VRS = new Set(['PN', 'SH', 'LO', 'ST', 'LT', 'UT', 'UC']);

type Natural = Record<string, unknown>;

// dicom-parser's "xggggeeee" to the dictionary's "ggggeeee".
const entryOf = (tag: string) => dictionaryEntry(tag.slice(1));

function personName(text: string): Record<string, string> {
  const [alphabetic = '', ideographic = '', phonetic = ''] = text.split('=');
  const pn: Record<string, string> = {};
  if (alphabetic !== '') pn.Alphabetic = alphabetic;
  if (ideographic !== '') pn.Ideographic = ideographic;
  if (phonetic !== '') pn.Phonetic = phonetic;
  return pn;
}

/**
 * Replaces the naturalized text values of the top-level text elements with
 * their ISO 2022 decoding, when the file's character set uses code extensions.
 */
export function redecodeCodeExtensionTexts(natural: Natural, bytes: Uint8Array, charset: string): void {
  if (!usesCodeExtensions(charset)) return;
  let ds: dicomParser.DataSet;
  try {
    ds = dicomParser.parseDicom(bytes, { untilTag: 'x7fe00010' });
  } catch {
    return;
  }
  for (const [tag, el] of Object.entries(ds.elements)) {
    if (tag.startsWith('x0002') || el.items || el.length === undefined || el.length <= 0) continue;
    const entry = entryOf(tag);
    const vr = el.vr ?? entry?.vr;
    if (!entry || !vr || !TEXT_VRS.has(vr) || !(entry.name in natural)) continue;
    if (el.dataOffset + el.length > bytes.length) continue;
    const text = decodeIso2022(bytes.subarray(el.dataOffset, el.dataOffset + el.length), charset)
      .replace(/\0/g, '')
      .replace(/ +$/, '');
    // Multi-valued types split at backslashes; texts of ST, LT and UT keep theirs.
    const values = vr === 'ST' || vr === 'LT' || vr === 'UT' ? [text] : text.split('\\').map((v) => v.trim());
    const decoded = vr === 'PN' ? values.map(personName) : values;
    const before = natural[entry.name];
    natural[entry.name] = Array.isArray(before) || decoded.length > 1 ? decoded : decoded[0];
  }
}
