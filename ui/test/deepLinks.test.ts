import { describe, expect, it } from 'vitest';
import { hnForSearchBox, isValidUid, parseDeepLink, splitOpened } from '../app/deepLinks';

describe('parseDeepLink', () => {
  it.each([
    ['calvora://hn/000123?study=1.2.3', { hn: '000123', study: '1.2.3' }],
    ['calvora:?hn=12', { hn: '12' }],
    ['calvora://open?hn=%2042%20', { hn: '42' }],
    ['calvora://hn//55/', { hn: '55' }],
    ['CALVORA://HN/7', { hn: '7' }],
    ['calvora://hn/12?study=1.2.x', { hn: '12' }],
    ['calvora://hn/12?study=12345', { hn: '12' }],
    ['calvora://hn/12?study=1..2', { hn: '12' }],
    [`calvora://hn/12?study=${'1.'.repeat(32)}1`, { hn: '12' }],
    ['calvora://hn/12?study=1.2%27%3B--', { hn: '12' }],
  ])('%s', (text, want) => {
    expect(parseDeepLink(text)).toEqual(want);
  });

  it.each([
    'calvora://hn/1234567890',
    'calvora://hn/12a45',
    'calvora://hn/-1',
    'calvora://hn/',
    'calvora:?hn=',
    "calvora:?hn=1' OR '1'='1",
    'calvora:?hn=1%0A2',
    'calvora://hn/%E0%A5%A7',
    'calvora://hn/%ZZ',
    'calvora://hn/１２',
    'calvora://hn/1e3',
    'calvora://hn/0x1f',
    'calvora://hn/../../etc/passwd',
    'http://hn/123',
    'calvora',
    'calvora:',
    '',
    'not a url',
  ])('%j is no link', (text) => {
    expect(parseDeepLink(text)).toBeNull();
  });
});

describe('isValidUid', () => {
  it.each([
    ['1.2', true],
    ['1.02', true],
    [`1.${'2'.repeat(62)}`, true],
    [`1.${'2'.repeat(63)}`, false],
    ['12345', false],
    ['.1.2', false],
    ['1.2.', false],
    ['1.2 ', false],
    ['1.2\u0000', false],
    ['', false],
  ])('%j → %s', (uid, ok) => {
    expect(isValidUid(uid)).toBe(ok);
  });
});

describe('splitOpened', () => {
  it('keeps paths and checks links, dropping those that fail', () => {
    const got = splitOpened(['/tmp/a.dcm', 'calvora://hn/1?study=1.2', 'calvora://hn/abc', 'calvora:?hn=2']);
    expect(got.paths).toEqual(['/tmp/a.dcm']);
    expect(got.links).toEqual([{ hn: '1', study: '1.2' }, { hn: '2' }]);
  });

  it('shows the HN without leading zeros', () => {
    expect(hnForSearchBox('000123')).toBe('123');
    expect(hnForSearchBox('000')).toBe('0');
  });
});
