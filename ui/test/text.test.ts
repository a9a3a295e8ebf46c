import { describe, expect, it } from 'vitest';
import {
  decodeText,
  firstNumber,
  fixThai,
  formatDate,
  formatTime,
  formatValue,
  setImageCharset,
  textFormatter,
} from '../viewer/text';

const somchaiTis620 = Uint8Array.from([0xca, 0xc1, 0xaa, 0xd2, 0xc2]);
const latin1 = (b: Uint8Array) => String.fromCharCode(...b);
const latinBytes = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0));

describe('fixThai', () => {
  it.each([
    ['TIS-620 bytes read as latin1 become Thai', latin1(somchaiTis620), 'สมชาย'],
    ['plain ASCII stays', 'SMITH JOHN', 'SMITH JOHN'],
    ['real Unicode (above U+00FF) stays', 'สมชาย Ê', 'สมชาย Ê'],
  ])('%s', (_n, input, want) => expect(fixThai(input)).toBe(want));
});

describe('decodeText', () => {
  it.each([
    ['no charset is windows-874', somchaiTis620, '', 'สมชาย'],
    ['ISO_IR 166 is windows-874', somchaiTis620, 'ISO_IR 166', 'สมชาย'],
    ['ISO 2022 IR 166 with extensions', somchaiTis620, 'ISO 2022 IR 6\\ISO 2022 IR 166', 'สมชาย'],
    ['ISO_IR 192 is UTF-8', new TextEncoder().encode('สมชาย'), 'ISO_IR 192', 'สมชาย'],
    ['ISO_IR 100 is latin1', Uint8Array.from([0x4a, 0xe9]), 'ISO_IR 100', 'Jé'],
    ['NULs and padding removed', Uint8Array.from([0x41, 0x00, 0x42, 0x20]), '', 'AB'],
    // ISO 2022: the "^" and "=" bytes inside JIS X 0208 are kanji, not delimiters.
    ['IR 87 kanji and kana groups', latinBytes('Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B'), '\\ISO 2022 IR 87', 'Yamada^Tarou=山田^太郎'],
    ['IR 87 with IR 159', latinBytes('\x1b$B;3\x1b(B^\x1b$(D0s\x1b(B'), '\\ISO 2022 IR 87\\ISO 2022 IR 159', '山^佬'],
    ['IR 149 Korean in G1', latinBytes('Hong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7'), '\\ISO 2022 IR 149', 'Hong=洪^吉洞'],
    ['IR 13 katakana with IR 87', latinBytes('\xd4\xcf\xc0\xde=\x1b$B;3ED\x1b(J'), 'ISO 2022 IR 13\\ISO 2022 IR 87', 'ﾔﾏﾀﾞ=山田'],
    ['IR 100 in G1 after an escape', latinBytes('Buc^\x1b-AJ\xe9r\xf4me'), 'ISO 2022 IR 6\\ISO 2022 IR 100', 'Buc^Jérôme'],
  ])('%s', (_n, bytes, cs, want) => expect(decodeText(bytes, cs)).toBe(want));
});

describe('formatValue and textFormatter', () => {
  it.each([
    ['missing', undefined, ''],
    ['list with empties', ['A', '', ' B '], 'A\\B'],
    ['person name', { Alphabetic: 'SMITH^^JOHN' }, 'SMITH JOHN'],
    ['ideographic fallback', { Ideographic: '山田^太郎' }, '山田 太郎'],
    ['number', 12.5, '12.5'],
    ['NUL padding', 'HN0042\0', 'HN0042'],
    ['NUL and space padding', ' 0042 \0\0', '0042'],
    ['NUL-padded values of a list', ['A\0', 'B\0'], 'A\\B'],
    ['NUL-padded person name', { Alphabetic: 'DOE^JANE\0' }, 'DOE JANE'],
  ])('%s', (_n, v, want) => expect(formatValue(v, false)).toBe(want));

  it('re-decodes Thai only for files that declared no or plain ASCII character set', () => {
    const name = { Alphabetic: latin1(somchaiTis620) };
    setImageCharset('clv:900', '');
    setImageCharset('clv:901', 'ISO_IR 100');
    setImageCharset('clv:902', 'ISO_IR 6');
    expect(textFormatter('clv:900?frame=2')(name)).toBe('สมชาย');
    expect(textFormatter('clv:901')(name)).toBe(latin1(somchaiTis620));
    expect(textFormatter('clv:902')(name)).toBe('สมชาย');
    expect(textFormatter('clv:999')(name)).toBe(latin1(somchaiTis620));
    // An empty first value followed by a code extension is not "no character set".
    setImageCharset('clv:903', '\\ISO 2022 IR 149');
    expect(textFormatter('clv:903')(name)).toBe(latin1(somchaiTis620));
    // Only texts are re-decoded, never numbers.
    expect(textFormatter('clv:900')(5)).toBe('5');
  });
});

describe('numbers, dates and times', () => {
  it.each([
    [['7', '8'], 7],
    ['3.5', 3.5],
    [undefined, -1],
    ['abc', -1],
    ['', -1],
  ])('firstNumber(%j)', (v, want) => expect(firstNumber(v, -1)).toBe(want));

  it.each([
    ['20230105', '05/01/2023'],
    ['2023-01-05', '2023-01-05'],
    ['2023010', '2023010'],
  ])('formatDate(%s)', (v, want) => expect(formatDate(v)).toBe(want));

  it.each([
    ['101530.123', '10:15'],
    ['0930', '09:30'],
    ['9:30', ''],
    ['', ''],
  ])('formatTime(%s)', (v, want) => expect(formatTime(v)).toBe(want));
});
