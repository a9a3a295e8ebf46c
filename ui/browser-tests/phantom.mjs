// A CT phantom of known geometry for checks of what the screen shows: an
// elliptical body of soft tissue in air, a bright rod along the whole length on
// the patient's right, and a cube anterior-left in the middle slices. Each
// patient has a phantom of its own (other values, the cube elsewhere), so a
// picture of one patient drawn for another shows. Written as 16-bit axial
// slices with square pixels; the geometry goes to the page as plain data.
import { CT_IMAGE, part10, uid } from '../test/fixtures/dicom.mjs';

/**
 * The phantom of one patient. Voxel (i, j, k): column i towards the patient's
 * left, row j towards the back, slice k towards the head; its world point is
 * origin + (i·pixel, j·pixel, k·gap).
 */
export function phantomGeometry({ size = 256, slices = 60, pixel = 0.9, gap = 2, rodHu = 1000, cubeHu = 500, cubeJ = [64, 96] } = {}) {
  const half = ((size - 1) * pixel) / 2;
  return {
    size,
    slices,
    pixel,
    gap,
    origin: [-half, -half, -((slices - 1) * gap) / 2],
    air: -1000,
    body: { ci: size / 2, cj: size / 2, ri: size * 0.4, rj: size * 0.33, hu: 0 },
    rod: { ci: size * 0.25, cj: size / 2, r: size * 0.04, hu: rodHu },
    cube: { i: [size * 0.64, size * 0.77], j: cubeJ.map((v) => (v * size) / 256), k: [Math.round(slices * 0.3), Math.round(slices * 0.7)], hu: cubeHu },
  };
}

/** The phantom's value at voxel (i, j, k); the page has its own copy of this rule. */
export function phantomValue(g, i, j, k) {
  const { rod, cube, body } = g;
  if ((i - rod.ci) ** 2 + (j - rod.cj) ** 2 <= rod.r ** 2) return rod.hu;
  if (i >= cube.i[0] && i <= cube.i[1] && j >= cube.j[0] && j <= cube.j[1] && k >= cube.k[0] && k <= cube.k[1]) return cube.hu;
  if (((i - body.ci) / body.ri) ** 2 + ((j - body.cj) / body.rj) ** 2 <= 1) return body.hu;
  return g.air;
}

/** Slice k of a series of the phantom, as a Part 10 file (instance k + 1 unless told: a series may run head first). */
export function phantomSlice(g, { k, study, series, sop = uid(), who, description, seriesNumber = 1, studyDescription = '', studyDate = '20250301', frame = `${study}.9`, instance = k + 1 }) {
  const { size } = g;
  const px = new Int16Array(size * size);
  for (let j = 0; j < size; j++) for (let i = 0; i < size; i++) px[j * size + i] = phantomValue(g, i, j, k);
  const [x, y, z] = g.origin;
  return part10({
    sopClass: CT_IMAGE,
    sopInstance: sop,
    elements: [
      [0x00080020, 'DA', studyDate],
      [0x00080030, 'TM', '093000'],
      [0x00080060, 'CS', 'CT'],
      [0x00081030, 'LO', studyDescription],
      [0x0008103e, 'LO', description],
      [0x00100010, 'PN', who.name],
      [0x00100020, 'LO', who.id],
      [0x00100030, 'DA', who.birth],
      [0x00100040, 'CS', who.sex ?? 'F'],
      [0x00180050, 'DS', String(g.gap)],
      [0x0020000d, 'UI', study],
      [0x0020000e, 'UI', series],
      [0x00200011, 'IS', String(seriesNumber)],
      [0x00200013, 'IS', String(instance)],
      [0x00200032, 'DS', [x, y, z + k * g.gap].map((v) => String(Number(v.toFixed(3))))],
      [0x00200037, 'DS', ['1', '0', '0', '0', '1', '0']],
      [0x00200052, 'UI', frame],
      [0x00280002, 'US', 1],
      [0x00280004, 'CS', 'MONOCHROME2'],
      [0x00280010, 'US', size],
      [0x00280011, 'US', size],
      [0x00280030, 'DS', [String(g.pixel), String(g.pixel)]],
      [0x00280100, 'US', 16],
      [0x00280101, 'US', 16],
      [0x00280102, 'US', 15],
      [0x00280103, 'US', 1],
      [0x00281050, 'DS', '40'],
      [0x00281051, 'DS', '400'],
      [0x00281052, 'DS', '0'],
      [0x00281053, 'DS', '1'],
      [0x7fe00010, 'OW', new Uint8Array(px.buffer)],
    ],
  });
}

/**
 * One study of a patient: the full series of the phantom and a second series
 * of every third slice (so a 1×2 window fills both cells; `every` 0: none). Answers the files
 * (named for the browser's file input) and the study's identifiers.
 */
export function phantomStudy(g, who, { description, studyDescription, studyDate = '20250301', every = 3 } = {}) {
  const study = uid();
  const frame = `${study}.9`;
  const full = uid();
  const thin = uid();
  const files = [];
  const sops = [];
  for (let k = 0; k < g.slices; k++) {
    const sop = uid();
    sops.push(sop);
    files.push({ name: `${who.id}-${description}-${k + 1}.dcm`, mimeType: 'application/dicom', buffer: phantomSlice(g, { k, study, series: full, sop, who, description, seriesNumber: 1, studyDescription, studyDate, frame }) });
  }
  for (let k = 0; every && k < g.slices; k += every) {
    files.push({
      name: `${who.id}-${description}-S${k + 1}.dcm`,
      mimeType: 'application/dicom',
      buffer: phantomSlice(g, { k, study, series: thin, who, description: `${description} ${every * g.gap}MM`, seriesNumber: 2, studyDescription, studyDate, frame }),
    });
  }
  return { files, study, sops, series: [full, thin] };
}
