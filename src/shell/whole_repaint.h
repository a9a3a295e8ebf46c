// Repaints of a window's web view that always cover the whole view.
#pragma once

typedef struct _GtkWidget GtkWidget;

namespace clv::shell {

// WebKitGTK (GTK 3, frames in shared memory, as without a GPU device) paints
// a partial redraw into the clip mirrored top to bottom, so an area uncovered
// by a tooltip, a menu or another window keeps the window's background until
// the page draws a new frame. A redraw of the whole view is painted right:
// from now on every redraw of `window` that touches its web view (its one
// child) covers the whole view.
void repaint_view_whole(GtkWidget* window);

}  // namespace clv::shell
