import { describe, expect, it } from 'vitest';
import { applyOverlayPlanes, setOverlayPlanes, setOverlaysShownIn, type OverlayImage } from '../viewer/overlays';

function grey(rows: number, columns: number, fill = 10): OverlayImage & { px: Int16Array } {
  const px = new Int16Array(rows * columns).fill(fill);
  return { rows, columns, color: false, minPixelValue: -50, maxPixelValue: 900, getPixelData: () => px, px };
}

describe('overlay planes', () => {
  it('burns set bits in white, skips bits outside the image, and restores on hide', () => {
    // A 2×3 plane at row 1, column 2 of a 4×4 image: its third column falls outside.
    setOverlayPlanes('clv:500', [{ rows: 2, columns: 3, top: 1, left: 2, frames: 1, bits: Uint8Array.from([0b111111]) }]);
    const img = grey(4, 4);
    applyOverlayPlanes('clv:500', img);
    expect(Array.from(img.px)).toEqual([10, 10, 10, 10, 10, 10, 900, 900, 10, 10, 900, 900, 10, 10, 10, 10]);
    expect(Array.from(img.overlayPixels!.at)).toEqual([6, 7, 10, 11]);
    const cache = (id: string) => (id === 'clv:500' ? img : undefined);
    setOverlaysShownIn(false, cache);
    expect(Array.from(img.px).every((v) => v === 10)).toBe(true);
    setOverlaysShownIn(true, cache);
    expect(img.px[6]).toBe(900);
  });

  it('uses 255 for colour and the frame of a multi-frame overlay', () => {
    setOverlayPlanes('clv:501', [{ rows: 1, columns: 2, top: 0, left: 0, frames: 2, bits: Uint8Array.from([0b0110]) }]);
    const second = grey(1, 2);
    applyOverlayPlanes('clv:501?frame=2', second);
    expect(Array.from(second.px)).toEqual([900, 10]);

    setOverlayPlanes('clv:502', [{ rows: 1, columns: 2, top: 0, left: 0, frames: 1, bits: Uint8Array.from([0b10]) }]);
    const rgb = new Uint8Array([1, 2, 3, 4, 5, 6]);
    const colour: OverlayImage = { rows: 1, columns: 2, color: true, minPixelValue: 0, maxPixelValue: 0, getPixelData: () => rgb };
    applyOverlayPlanes('clv:502', colour);
    expect(Array.from(rgb)).toEqual([1, 2, 3, 255, 255, 255]);
    expect(Array.from(colour.overlayPixels!.was)).toEqual([4, 5, 6]);
  });
});
