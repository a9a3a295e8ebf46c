// The standard data dictionary, read from the dcmjs the metadata package
// bundles: the page's only dcmjs. Its tables give the same name, VR and tag
// as the newer dcmjs the page read them from before, except that it also
// answers odd (private) groups from the repeating 50xx/60xx/7Fxx ranges; the
// page keeps those private, as the newer release does.
import { utilities as metadataUtilities } from '@cornerstonejs/metadata';

export interface DictionaryEntry {
  vr: string;
  name: string;
}

const tags = metadataUtilities.Tags as unknown as {
  dictionaryLookup(tag: string): { vr?: string; name?: string } | undefined;
  resolveHexFromKeyword(keyword: string): string | undefined;
};

const HEX8 = /^[0-9A-Fa-f]{8}$/;

/** The entry of a tag given as 8 hex digits ("00100010"); undefined for a private or unknown tag. */
export function dictionaryEntry(hex8: string): DictionaryEntry | undefined {
  if (!HEX8.test(hex8) || parseInt(hex8.slice(0, 4), 16) & 1) return undefined;
  const entry = tags.dictionaryLookup(`(${hex8.slice(0, 4)},${hex8.slice(4)})`);
  return entry?.vr !== undefined && entry.name !== undefined ? { vr: entry.vr, name: entry.name } : undefined;
}

/** The tag of a standard keyword as 8 upper-case hex digits, or undefined. */
export function keywordTag(keyword: string): string | undefined {
  const hex = tags.resolveHexFromKeyword(keyword);
  return hex && HEX8.test(hex) ? hex.toUpperCase() : undefined;
}
