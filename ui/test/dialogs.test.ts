import { describe, expect, it } from 'vitest';
import { physicalNumberKey, progressPercent } from '../chrome/dialogs';
import { buttonsBit } from '../chrome/sideButtons';

describe('W/L fields under other keyboard layouts', () => {
  it.each([
    ['ๅ', 'Digit1', false, '1'],
    ['จ', 'Digit0', false, '0'],
    ['ข', 'Minus', false, '-'],
    ['ฃ', 'NumpadDecimal', false, '.'],
    ['ๅ', 'Digit1', true, null],
    ['1', 'Digit1', false, null],
    ['ก', 'KeyD', false, null],
    ['Enter', 'Enter', false, null],
  ])('%s on %s (modifier %s) types %s', (key, code, mod, out) => expect(physicalNumberKey(key, code, mod)).toBe(out));
});

describe('synthetic side-button events', () => {
  it.each([
    [0, 1],
    [1, 4],
    [2, 2],
    [3, 8],
    [4, 16],
    [7, 0],
  ])('DOM button %i carries buttons bit %i', (b, bit) => expect(buttonsBit(b)).toBe(bit));
});

describe('progress', () => {
  it.each([
    [0, 0, 0],
    [1, 3, 33],
    [5, 4, 100],
  ])('%i of %i is %i%%', (d, t, p) => expect(progressPercent(d, t)).toBe(p));
});
