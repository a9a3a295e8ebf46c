import { describe, expect, it } from 'vitest';
import { SLAB_MODES, SLAB_THICKNESSES, presetsFor, slabNote, DEFAULT_THICKNESS } from '../mpr/tables';
import { planVolume, textureLimitError, type SliceFacts } from '../mpr/volumeCheck';
import { stlSavedText } from '../mpr/useMprActions';
import type { Vec3 } from '../tools/planes';

const AXIAL: [Vec3, Vec3] = [[1, 0, 0], [0, 1, 0]];

function stack(zs: number[], over: Partial<SliceFacts>[] = []): SliceFacts[] {
  return zs.map((z, i) => ({ id: `clv:${i}`, rows: 64, columns: 64, row: AXIAL[0], column: AXIAL[1], position: [0, 0, z] as Vec3, ...over[i] }));
}

describe('MPR tables', () => {
  it('offers the slab modes and thicknesses in order, with the note only outside normal', () => {
    expect(SLAB_MODES.map((m) => m.label)).toEqual(['Normal', 'MIP', 'MinIP', 'Average']);
    expect(SLAB_THICKNESSES).toEqual([3, 5, 10, 15, 20, 30, 50]);
    expect(DEFAULT_THICKNESS).toBe(10);
    expect(slabNote('normal', 10)).toBeNull();
    expect(slabNote('mip', 50)).toBe('MIP 50 mm');
    expect(slabNote('avg', 3)).toBe('Average 3 mm');
  });

  it.each([
    ['CT', ['CT-Bone', 'CT-Soft-Tissue', 'CT-Chest-Contrast-Enhanced', 'CT-AAA', 'CT-Lung', 'CT-Muscle', 'CT-MIP']],
    ['MR', ['MR-Default', 'MR-Angio', 'MR-T2-Brain', 'MR-MIP']],
    ['PT', ['CT-Bone', 'CT-Soft-Tissue', 'CT-Chest-Contrast-Enhanced', 'CT-AAA', 'CT-Lung', 'CT-Muscle', 'CT-MIP']],
  ])('%s offers its 3D presets', (modality, names) => {
    expect(presetsFor(modality).map((p) => p.name)).toEqual(names);
  });

  it('reports the saved surface with digit grouping and MB', () => {
    expect(stlSavedText(1234567, 61_728_434)).toBe('บันทึก STL แล้ว: 1,234,567 สามเหลี่ยม · 61.7 MB');
  });
});

describe('volume plan', () => {
  const zs = (n: number, gap = 2) => Array.from({ length: n }, (_, i) => i * gap);

  it('takes an even, consistent series whole, in any order', () => {
    const plan = planVolume(stack([8, 0, 4, 2, 6]));
    expect(plan).toEqual({ ok: true, imageIds: ['clv:1', 'clv:3', 'clv:2', 'clv:4', 'clv:0'], note: null, spacing: 2 });
  });

  it.each<[string, SliceFacts[], RegExp]>([
    ['fewer than five', stack(zs(4)), /อย่างน้อย 5 ภาพ/],
    ['no planes', stack(zs(6)).map((s) => ({ ...s, position: undefined })), /ไม่มีตำแหน่ง/],
    ['uneven everywhere', stack([0, 1, 3, 6, 10, 15]), /ระยะห่างระหว่าง slice ไม่เท่ากัน \(1–5 mm\)/],
    ['all on one spot', stack([0, 0, 0, 0, 0, 2]), /ซ้ำตำแหน่ง/],
  ])('refuses %s', (_, slices, text) => {
    const plan = planVolume(slices);
    expect(plan.ok).toBe(false);
    if (!plan.ok) expect(plan.error).toMatch(text);
  });

  it('uses the largest consistent part and says so', () => {
    // A scout of another orientation, a repeated slice and a gap at the end.
    const slices = stack([...zs(8), 14, 30, 30], [{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, { row: [0, 1, 0], column: [0, 0, -1] }]);
    const plan = planVolume(slices);
    expect(plan.ok).toBe(true);
    if (!plan.ok) return;
    expect(plan.imageIds).toEqual(['clv:0', 'clv:1', 'clv:2', 'clv:3', 'clv:4', 'clv:5', 'clv:6', 'clv:7']);
    expect(plan.note).toBe(
      'MPR ใช้ 8 จาก 11 ภาพ: 1 ภาพมีทิศหรือขนาดต่างจากภาพอื่น · 1 ภาพซ้ำตำแหน่งกัน · ระยะห่างระหว่าง slice ไม่เท่ากัน ใช้ช่วงที่ห่างเท่ากัน 8 ภาพ',
    );
    const sizes = planVolume(stack(zs(7), [{}, {}, {}, {}, {}, {}, { rows: 32 }]));
    expect(sizes.ok && sizes.note).toBe('MPR ใช้ 6 จาก 7 ภาพ: 1 ภาพมีทิศหรือขนาดต่างจากภาพอื่น');
    const repeated = planVolume(stack([0, 2, 2, 4, 6, 8]));
    expect(repeated.ok && repeated.imageIds).toEqual(['clv:0', 'clv:1', 'clv:3', 'clv:4', 'clv:5']);
  });

  it('refuses a volume over the 3D texture limit', () => {
    expect(textureLimitError([512, 512, 600], 2048)).toBeNull();
    expect(textureLimitError([512, 512, 2400], 2048)).toBe('volume 512 × 512 × 2400 ใหญ่เกินที่การ์ดจอรับได้ (ไม่เกิน 2048 ต่อด้าน)');
  });
});
