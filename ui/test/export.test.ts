import { describe, expect, it } from 'vitest';
import { bmpBytes, bmpRowSize } from '../export/bmp';
import { dicomFileName, exportBaseName, pathInside, safeFileName, safeNamePart, seriesTag } from '../export/fileNames';
import { isKeyFrame, movieBitrate, movieSize } from '../export/movie';
import { hideNames, setHideNames, setHideNamesBroadcast, subscribeHideNames } from '../export/hideNames';

describe('BMP writer', () => {
  it('writes the header and bottom-up BGR rows of a 3×2 picture', () => {
    // top row: red, green, blue; bottom row: white, black, grey
    const rgba = new Uint8Array([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 128, 128, 128, 7]);
    const b = bmpBytes(rgba, 3, 2);
    const v = new DataView(b.buffer);
    const R = 12; // 9 bytes padded to 12
    expect([v.getUint16(0, true), v.getUint32(2, true), v.getUint32(6, true), v.getUint32(10, true), v.getUint32(14, true)]).toEqual([19778, 54 + R * 2, 0, 54, 40]);
    expect([v.getInt32(18, true), v.getInt32(22, true), v.getUint16(26, true), v.getUint16(28, true), v.getUint32(30, true), v.getUint32(34, true)]).toEqual([3, 2, 1, 24, 0, R * 2]);
    expect([...b.subarray(38, 54)]).toEqual(new Array(16).fill(0));
    expect([...b.subarray(54, 54 + R)]).toEqual([255, 255, 255, 0, 0, 0, 128, 128, 128, 0, 0, 0]);
    expect([...b.subarray(54 + R, 54 + 2 * R)]).toEqual([0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0]);
  });
  it.each([
    [1, 1, 58],
    [5, 1, 54 + 16],
  ])('a %i×%i picture is %i bytes', (w, h, size) => {
    expect(bmpBytes(new Uint8Array(w * h * 4), w, h).length).toBe(size);
    expect(bmpRowSize(5)).toBe(16);
  });
});

describe('export file names', () => {
  it.each([
    ['../../x', 'x'],
    ['..\\..\\win', 'win'],
    ['.hidden', 'hidden'],
    ['a/b', 'a_b'],
    ['CT\u0000\u001f', 'CT'],
    ['', 'image'],
    ['...', 'image'],
    ['x'.repeat(500), 'x'.repeat(64)],
  ])('part %j', (input, expected) => {
    const out = safeNamePart(input, 'image');
    expect(out.replace(/_/g, '')).toBe(expected.replace(/_/g, ''));
    expect(out).not.toMatch(/[/\\\u0000-\u001f]|\.\.|^\./);
  });
  it('builds names from hostile attributes that stay one file name', () => {
    expect(exportBaseName('../../x', '3')).toMatch(/^[^/\\.][^/\\]*-series3$/);
    expect(exportBaseName('', 2 ** 60)).toBe('image-series1');
    const name = dicomFileName('../../x', '20240101', 4, 'abc-12:34.5678#dsa', 2);
    expect(name).toMatch(/-20240101-series4-12345678-image2\.dcm$/);
    expect(name).not.toMatch(/[/\\]|\.\./);
    expect(dicomFileName('MR', '2024', 1, 'k', 1)).toBe('MR-nodate-series1-k-image1.dcm');
    expect(seriesTag('abc-12:34.5678#dsa')).toBe('12345678');
    expect(safeFileName('../../etc/passwd.png')).not.toMatch(/[/\\]|\.\./);
  });
  it.each(['../x', 'a/b', '..', '.x', 'a\\b', ''])('refuses to write %j outside the folder', (name) => {
    expect(() => pathInside('/home/u/out', name)).toThrow();
  });
  it('joins a safe name inside the folder', () => {
    expect(pathInside('/home/u/out/', 'CT-series1.dcm')).toBe('/home/u/out/CT-series1.dcm');
  });
});

describe('movie parameters', () => {
  it.each([
    [2000, 1000, 1920, 960],
    [1001, 801, 1000, 800],
    [512, 512, 512, 512],
  ])('%i×%i canvas gives a %i×%i movie', (w, h, mw, mh) => {
    expect(movieSize(w, h)).toEqual({ w: mw, h: mh });
  });
  it.each([
    [1920, 1080, 30, 7_464_960],
    [320, 240, 10, 2_000_000],
    [1920, 1920, 60, 16_000_000],
  ])('bitrate of %i×%i at %i fps', (w, h, f, rate) => {
    expect(movieBitrate(w, h, f)).toBeCloseTo(rate, 3);
  });
  it('puts a key frame every two seconds', () => {
    expect([0, 1, 29, 30, 60].map((i) => isKeyFrame(i, 15))).toEqual([true, false, false, true, true]);
    expect([0, 1, 2].every((i) => isKeyFrame(i, 0.4))).toBe(true);
  });
});

describe('hide-name mode', () => {
  it('tells listeners on change and broadcasts only when not quiet', () => {
    const sent: boolean[] = [];
    let heard = 0;
    setHideNamesBroadcast((on) => sent.push(on));
    const off = subscribeHideNames(() => heard++);
    setHideNames(true);
    setHideNames(true);
    setHideNames(false, true);
    expect([hideNames(), heard, sent]).toEqual([false, 2, [true]]);
    off();
    setHideNamesBroadcast(null);
  });
});
