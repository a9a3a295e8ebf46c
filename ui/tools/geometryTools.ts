// Provides the linked cursor, the cross-reference lines and one-click sizing
// to the tool registration; the cursor tool shows the crosshairs' mouse cursor.
import { cursors } from '@cornerstonejs/tools';
import { AutoSizeTool } from './AutoSizeTool';
import { CrossReferenceLinesTool } from './CrossReferenceLinesTool';
import { LinkedCursorTool } from './LinkedCursorTool';
import { provideToolClass } from './registry';

provideToolClass('LinkedCursor', LinkedCursorTool as never);
provideToolClass('CrossReferenceLines', CrossReferenceLinesTool as never);
provideToolClass('AutoSize', AutoSizeTool as never);

const crosshairs = cursors.CursorSVG.Crosshairs as { iconContent: string; viewBox: { x: number; y: number } } | undefined;
if (crosshairs) cursors.registerCursor('LinkedCursor', crosshairs.iconContent, crosshairs.viewBox);
