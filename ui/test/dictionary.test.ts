// The page's dictionary (metadata's bundled dcmjs) answers as dcmjs 1.1.0's,
// which the ISO 2022 re-decoding and the tags panel read before: every
// standard tag and keyword, every group of the repeating ranges, odd and even,
// and private or unknown tags.
import dcmjs from 'dcmjs';
import { describe, expect, it } from 'vitest';
import { dictionaryEntry, keywordTag } from '../viewer/dictionary';
import { tagOf } from '../panels/tagRows';

interface Entry {
  tag: string;
  vr: string;
  name: string;
}
const reference = (dcmjs as { data: { DicomMetaDictionary: { dictionary: Record<string, Entry | undefined>; nameMap: Record<string, Entry> } } })
  .data.DicomMetaDictionary;
const standard = Object.values(reference.nameMap);
const hex4 = (n: number) => n.toString(16).toUpperCase().padStart(4, '0');
const groupOf = (e: Entry) => parseInt(e.tag.slice(1, 5), 16);
const elementOf = (e: Entry) => e.tag.slice(6, 10);
/** The reference's answer for "ggggeeee", as the page reads it. */
const referenceEntry = (hex8: string) => {
  const e = reference.dictionary[`(${hex8.slice(0, 4).toUpperCase()},${hex8.slice(4).toUpperCase()})`];
  return e ? { vr: e.vr, name: e.name } : undefined;
};

describe("the page's dictionary answers as dcmjs 1.1.0", () => {
  it('for every standard tag, and the same element in the next (private) group', () => {
    expect(standard.length).toBeGreaterThan(5000);
    const tags = standard.flatMap((e) => [`${hex4(groupOf(e))}${elementOf(e)}`, `${hex4(groupOf(e) + 1)}${elementOf(e)}`]);
    const differ = tags.filter((t) => JSON.stringify(dictionaryEntry(t)) !== JSON.stringify(referenceEntry(t)));
    expect(differ).toEqual([]);
  });

  it('for every group of the repeating 50xx, 60xx and 7Fxx ranges, odd groups staying private', () => {
    const ranges = [0x5000, 0x6000, 0x7f00];
    const elements = [...new Set(standard.filter((e) => ranges.includes(groupOf(e))).map((e) => elementOf(e)))];
    expect(elements.length).toBeGreaterThan(50);
    const tags = ranges.flatMap((base) => Array.from({ length: 256 }, (_, i) => hex4(base + i)).flatMap((g) => elements.map((el) => g + el)));
    const differ = tags.filter((t) => JSON.stringify(dictionaryEntry(t)) !== JSON.stringify(referenceEntry(t)));
    expect(differ).toEqual([]);
    expect(dictionaryEntry('60013000')).toBeUndefined();
    expect(dictionaryEntry('60023000')?.name).toBe('OverlayData');
  });

  it.each(['00091010', '7fe1ffff', 'ffffffff', '0010001', 'x0010001'])('for %s, neither standard nor well formed', (tag) => {
    expect(dictionaryEntry(tag)).toEqual(referenceEntry(tag));
  });

  it('for every keyword: the tags panel shows the same tag', () => {
    const differ = standard.filter((e) => tagOf(e.name) !== e.tag.toUpperCase() || keywordTag(e.name) !== e.tag.slice(1, 5) + e.tag.slice(6, 10));
    expect(differ).toEqual([]);
    expect(['constructor', '__proto__', 'NoSuchKeyword', '00091010'].map(tagOf)).toEqual(['', '', '', '(0009,1010)']);
  });
});
