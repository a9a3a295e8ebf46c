// Plugs the bleed-volume tool into the tool registry and the window's seams:
// the tool class, the clearing of every result, and the summary command.
import { setViewerHooks } from '../app/viewerHooks';
import { provideToolClass } from '../tools/registry';
import { BleedVolumeTool } from './BleedVolumeTool';
import { clearAllBleeds, clearBleed, watchBleedAnnotations } from './display';
import { bleedSummary } from './summary';

provideToolClass('BleedVolume', BleedVolumeTool as never);
watchBleedAnnotations();
setViewerHooks({ removeBleedOverlays: clearAllBleeds, clearBleed, bleedSummary });
