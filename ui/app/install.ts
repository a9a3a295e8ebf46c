// The window's PACS loader and the measurement link between windows, set up
// once when the page starts.
import { setImagingHooks } from '../viewer/hooks';
import { installMeasurementLink } from './measurementLink';
import { installPacsLoader } from './pacs';
import './toolHooks';
import './cursorLink';

setImagingHooks({ registerImageLoaders: installPacsLoader });
installMeasurementLink();
import './ContextMenu';
import '../clinical/install';
import '../mpr/install';
