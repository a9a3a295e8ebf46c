// One slab of a volume's surface as a binary STL file: marching cubes and the
// STL writer of vtk.js (in workers for the page, side by side, so the page
// stays responsive while a large CT is contoured).
import vtkImageData from '@kitware/vtk.js/Common/DataModel/ImageData';
import vtkDataArray from '@kitware/vtk.js/Common/Core/DataArray';
import vtkImageMarchingCubes from '@kitware/vtk.js/Filters/General/ImageMarchingCubes';
import vtkSTLWriter from '@kitware/vtk.js/IO/Geometry/STLWriter';
import { FormatTypes } from '@kitware/vtk.js/IO/Geometry/STLWriter/Constants';
import { STL_HEADER } from './stlFile';
import type { GridArray, GridType, SlabSurface, SurfaceJob } from './stlGrid';

type Extent = [number, number, number, number, number, number];

/**
 * The part of a slab that can hold triangles: the box of its voxels at or
 * above the iso-value, one voxel wider on each side (a cell with a triangle
 * has a corner in the box). Null when no voxel reaches the iso-value.
 */
export function tissueBox(grid: GridArray, dims: readonly number[], iso: number): Extent | null {
  const [x, y, z] = dims;
  let [i0, j0, k0, i1, j1, k1] = [x, y, z, -1, -1, -1];
  let n = 0;
  for (let k = 0; k < z; k++) {
    for (let j = 0; j < y; j++) {
      for (let i = 0; i < x; i++, n++) {
        if (grid[n] < iso) continue;
        if (i < i0) i0 = i;
        if (i > i1) i1 = i;
        if (j < j0) j0 = j;
        if (j > j1) j1 = j;
        if (k < k0) k0 = k;
        if (k > k1) k1 = k;
      }
    }
  }
  if (i1 < 0) return null;
  return [Math.max(0, i0 - 1), Math.min(x - 1, i1 + 1), Math.max(0, j0 - 1), Math.min(y - 1, j1 + 1), Math.max(0, k0 - 1), Math.min(z - 1, k1 + 1)];
}

function crop(grid: GridArray, dims: readonly number[], box: Extent): GridArray {
  const [x, y] = dims;
  const [i0, i1, j0, j1, k0, k1] = box;
  const w = i1 - i0 + 1;
  const out = new (grid.constructor as GridType)(w * (j1 - j0 + 1) * (k1 - k0 + 1));
  let n = 0;
  for (let k = k0; k <= k1; k++) {
    for (let j = j0; j <= j1; j++, n += w) out.set(grid.subarray(k * x * y + j * x + i0, k * x * y + j * x + i0 + w), n);
  }
  return out;
}

/**
 * Marching cubes runs on the slab's tissue box only: the cells outside hold
 * no triangle. The image's extent keeps the box's place in the whole grid, so
 * every point and the triangles' order are exactly those of the whole grid.
 */
export function slabSurface(job: SurfaceJob): SlabSurface {
  const empty = { stl: new ArrayBuffer(STL_HEADER), triangles: 0 };
  const box = tissueBox(job.grid, job.dims, job.iso);
  if (!box) return empty;
  const image = vtkImageData.newInstance();
  image.setExtent([box[0], box[1], box[2], box[3], job.first + box[4], job.first + box[5]]);
  image.setSpacing(job.spacing);
  image.setOrigin([0, 0, 0]);
  image.getPointData().setScalars(vtkDataArray.newInstance({ name: 'scalars', numberOfComponents: 1, values: crop(job.grid, job.dims, box) }));
  const mc = vtkImageMarchingCubes.newInstance({ contourValue: job.iso, computeNormals: false, mergePoints: false });
  mc.setInputData(image);
  const poly = mc.getOutputData();
  const triangles = poly.getNumberOfCells();
  if (!triangles) return empty;
  const view = vtkSTLWriter.writeSTL(poly, FormatTypes.BINARY, job.transform as never) as unknown as DataView;
  return { stl: view.buffer as ArrayBuffer, triangles };
}
