// Plugs the tool table and the measurement store into the loader and the engine
// set-up. Imported once, before the first image registers.
import { setImagingHooks } from '../viewer/hooks';
import { correctMagnification } from '../viewer/calibration';
import { attachFile, forgetAllFiles, forgetFiles, installMeasurementListeners } from '../viewer/measureStore';
import { baseId } from '../viewer/text';
import { registerTools } from './registry';

setImagingHooks({
  registerTools,
  installMeasurementListeners,
  applyMagnification: correctMagnification,
  attachFile: (fileKey, imageIds) => {
    if (imageIds.length) attachFile(baseId(imageIds[0]), fileKey, imageIds);
  },
  forgetFiles: (imageIds) => forgetFiles([...new Set(imageIds.map(baseId))]),
  forgetAllFiles,
});
