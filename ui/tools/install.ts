// Plugs the tool table and the measurement store into the loader and the engine
// set-up. Imported once, before the first image registers.
import { setImagingHooks } from '../viewer/hooks';
import { correctMagnification } from '../viewer/calibration';
import { attachFile, forgetAllFiles, forgetFiles, installMeasurementListeners, withoutSaving } from '../viewer/measureStore';
import { measurementAnnotations, removeAnnotationsOf } from './measurements';
import { baseId } from '../viewer/text';
import { registerTools } from './registry';
import './geometryTools';
import './textSpots';
import '../bleed/install';

setImagingHooks({
  registerTools,
  installMeasurementListeners,
  applyMagnification: correctMagnification,
  attachFile: (fileKey, imageIds) => {
    if (imageIds.length) attachFile(baseId(imageIds[0]), fileKey, imageIds);
  },
  // Images that leave the window take their drawings along; their stored records stay.
  forgetFiles: (imageIds) => {
    withoutSaving(() => removeAnnotationsOf(imageIds));
    forgetFiles([...new Set(imageIds.map(baseId))]);
  },
  forgetAllFiles: () => {
    withoutSaving(() => removeAnnotationsOf(measurementAnnotations().map((a) => a.metadata?.referencedImageId ?? '')));
    forgetAllFiles();
  },
});
