// The clinical panels' summary image and its DICOM writer, reachable from the
// browser tests as window.clvClinical.
import { makeSummaryImage } from '../../clinical/summaryImage';

Object.assign(window, { clvClinical: { makeSummaryImage } });
