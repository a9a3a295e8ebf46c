// The DICOM image loader's own decoders and helpers that the page uses as they
// are (12-bit JPEG in JavaScript, HTJ2K, JPEG-XL; the min/max, modality LUT and
// resampling passes), imported by file: the package's entry would bring its
// decode worker module, which answers every message of the worker it is in.
import decodeJpeg12Bit from '../../node_modules/@cornerstonejs/dicom-image-loader/dist/esm/shared/decoders/decodeJPEGBaseline12Bit-js.js';
import decodeHtj2k from '../../node_modules/@cornerstonejs/dicom-image-loader/dist/esm/shared/decoders/decodeHTJ2K.js';
import decodeJpegXl from '../../node_modules/@cornerstonejs/dicom-image-loader/dist/esm/shared/decoders/decodeJPEGXL.js';
import getMinMax from '../../node_modules/@cornerstonejs/dicom-image-loader/dist/esm/shared/getMinMax.js';
import applyModalityLut from '../../node_modules/@cornerstonejs/dicom-image-loader/dist/esm/shared/scaling/scaleArray.js';
import bilinear from '../../node_modules/@cornerstonejs/dicom-image-loader/dist/esm/shared/scaling/bilinear.js';
import replicate from '../../node_modules/@cornerstonejs/dicom-image-loader/dist/esm/shared/scaling/replicate.js';

export { decodeJpeg12Bit, decodeHtj2k, decodeJpegXl, getMinMax, applyModalityLut, bilinear, replicate };
