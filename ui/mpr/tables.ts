// The fixed tables of the MPR and 3D views: planes, slab modes and
// thicknesses, 3D presets by modality, surface options and the turning movie.
import { Enums } from '@cornerstonejs/core';

export type PlaneKey = 'axial' | 'coronal' | 'sagittal';

export interface PlaneRow {
  key: PlaneKey;
  label: string;
  orientation: Enums.OrientationAxis;
  colour: string;
}

export const PLANES: readonly PlaneRow[] = [
  { key: 'axial', label: 'Axial', orientation: Enums.OrientationAxis.AXIAL, colour: 'rgb(255, 196, 0)' },
  { key: 'coronal', label: 'Coronal', orientation: Enums.OrientationAxis.CORONAL, colour: 'rgb(0, 200, 255)' },
  { key: 'sagittal', label: 'Sagittal', orientation: Enums.OrientationAxis.SAGITTAL, colour: 'rgb(120, 230, 90)' },
];

export const planeViewportId = (key: PlaneKey): string => `mpr-${key}`;
export const VIEWPORT_3D = 'mpr-3d';
export const PLANE_GROUP = 'clv-mpr';
export const GROUP_3D = 'clv-3d';
/** Reference lines of viewports outside the three planes. */
export const OTHER_LINE_COLOUR = 'rgb(255, 255, 255)';

export type SlabKey = 'normal' | 'mip' | 'minip' | 'avg';

export interface SlabRow {
  key: SlabKey;
  label: string;
  title: string;
  blend: Enums.BlendModes;
}

export const SLAB_MODES: readonly SlabRow[] = [
  { key: 'normal', label: 'Normal', title: 'ภาพตามระนาบ', blend: Enums.BlendModes.COMPOSITE },
  { key: 'mip', label: 'MIP', title: 'ค่าสูงสุดในความหนาที่เลือก: เส้นเลือดที่มี contrast, กระดูก', blend: Enums.BlendModes.MAXIMUM_INTENSITY_BLEND },
  { key: 'minip', label: 'MinIP', title: 'ค่าต่ำสุดในความหนาที่เลือก: หลอดลม, ถุงลม', blend: Enums.BlendModes.MINIMUM_INTENSITY_BLEND },
  { key: 'avg', label: 'Average', title: 'ค่าเฉลี่ยในความหนาที่เลือก: เหมือน slice หนาขึ้น noise น้อยลง', blend: Enums.BlendModes.AVERAGE_INTENSITY_BLEND },
];

export const SLAB_THICKNESSES: readonly number[] = [3, 5, 10, 15, 20, 30, 50];
export const DEFAULT_SLAB: SlabKey = 'normal';
export const DEFAULT_THICKNESS = 10;

export function slabRow(key: SlabKey): SlabRow {
  return SLAB_MODES.find((m) => m.key === key) ?? SLAB_MODES[0];
}

/** The slab note of a plane: none in normal mode. */
export function slabNote(key: SlabKey, thickness: number): string | null {
  return key === 'normal' ? null : `${slabRow(key).label} ${thickness} mm`;
}

export interface PresetRow {
  name: string;
  label: string;
}

const CT_3D: readonly PresetRow[] = [
  { name: 'CT-Bone', label: 'Bone' },
  { name: 'CT-Soft-Tissue', label: 'Soft tissue' },
  { name: 'CT-Chest-Contrast-Enhanced', label: 'Vessels (contrast)' },
  { name: 'CT-AAA', label: 'Aorta' },
  { name: 'CT-Lung', label: 'Lung' },
  { name: 'CT-Muscle', label: 'Muscle' },
  { name: 'CT-MIP', label: 'MIP' },
];

const MR_3D: readonly PresetRow[] = [
  { name: 'MR-Default', label: 'Default' },
  { name: 'MR-Angio', label: 'Angio' },
  { name: 'MR-T2-Brain', label: 'T2 brain' },
  { name: 'MR-MIP', label: 'MIP' },
];

/** The 3D presets offered for a modality; the first is the starting one. */
export function presetsFor(modality: string): readonly PresetRow[] {
  return modality === 'MR' ? MR_3D : CT_3D;
}

export type StlKey = 'bone' | 'skin';

export const STL_OPTIONS: readonly { key: StlKey; label: string; iso: number }[] = [
  { key: 'bone', label: 'Bone (≥ 250 HU)', iso: 250 },
  { key: 'skin', label: 'Skin (≥ −300 HU)', iso: -300 },
];

export const MOVIE_FRAMES = 90;
export const MOVIE_FPS = 30;
export const MOVIE_STEP_DEGREES = 4;

/** Tool ids of the page that the planes carry, to their tool names. */
export const PLANE_TOOLS: Readonly<Record<string, string>> = {
  scroll: 'StackScroll',
  wl: 'WindowLevel',
  pan: 'Pan',
  zoom: 'Zoom',
  length: 'Length',
  angle: 'Angle',
  roi: 'EllipticalROI',
};

export const MEASURING_TOOLS: readonly string[] = ['Length', 'Angle', 'EllipticalROI'];

/** Said by the header, the planes and the toolbar's MPR button while the volume is being built. */
export const MPR_BUILDING = 'กำลังสร้าง volume…';
export const VIEW_3D_BUILDING = 'กำลังสร้างภาพ 3D…';
