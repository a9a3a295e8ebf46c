// The surface of a volume as a binary STL file, marching cubes and the STL
// writer of vtk.js run by `surfaceFromGrid` (in a worker for the page, so the
// page stays responsive while a large CT is contoured).
import vtkImageData from '@kitware/vtk.js/Common/DataModel/ImageData';
import vtkDataArray from '@kitware/vtk.js/Common/Core/DataArray';
import vtkImageMarchingCubes from '@kitware/vtk.js/Filters/General/ImageMarchingCubes';
import vtkSTLWriter from '@kitware/vtk.js/IO/Geometry/STLWriter';
import { FormatTypes } from '@kitware/vtk.js/IO/Geometry/STLWriter/Constants';
import type { SurfaceAnswer, SurfaceJob } from './stlGrid';

export const NO_TISSUE = 'ไม่มีเนื้อเยื่อที่ค่าถึงระดับนี้ใน series นี้';

export function surfaceFromGrid(job: SurfaceJob): SurfaceAnswer {
  const image = vtkImageData.newInstance();
  image.setDimensions(job.dims);
  image.setSpacing(job.spacing);
  image.setOrigin([0, 0, 0]);
  image.getPointData().setScalars(vtkDataArray.newInstance({ name: 'scalars', numberOfComponents: 1, values: job.grid }));
  const mc = vtkImageMarchingCubes.newInstance({ contourValue: job.iso, computeNormals: false, mergePoints: false });
  mc.setInputData(image);
  const poly = mc.getOutputData();
  const triangles = poly.getNumberOfCells();
  if (!triangles) return { ok: false, error: NO_TISSUE };
  const view = vtkSTLWriter.writeSTL(poly, FormatTypes.BINARY, job.transform as never) as unknown as DataView;
  const stl = view.buffer as ArrayBuffer;
  return { ok: true, stl, triangles };
}
