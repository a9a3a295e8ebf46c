#include "shell/whole_repaint.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace clv::shell {

namespace {

// The web view's area in `toplevel`'s coordinates, when it is shown in it.
bool view_area(GdkWindow* toplevel, cairo_rectangle_int_t& area) {
  gpointer owner = nullptr;
  gdk_window_get_user_data(toplevel, &owner);
  if (!GTK_IS_BIN(owner)) return false;
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(owner));
  if (!WEBKIT_IS_WEB_VIEW(view) || !gtk_widget_get_realized(view)) return false;
  GdkWindow* w = gtk_widget_get_window(view);
  area = {0, 0, gdk_window_get_width(w), gdk_window_get_height(w)};
  for (; w && w != toplevel; w = gdk_window_get_parent(w)) {
    int x = 0, y = 0;
    gdk_window_get_position(w, &x, &y);
    area.x += x;
    area.y += y;
  }
  return w == toplevel;
}

// GDK calls this for every invalidation of the toplevel or of a window inside
// it (an expose included), before the area is queued for drawing.
void widen_to_view(GdkWindow* toplevel, cairo_region_t* region) {
  cairo_rectangle_int_t area;
  if (!view_area(toplevel, area)) return;
  if (cairo_region_contains_rectangle(region, &area) == CAIRO_REGION_OVERLAP_PART)
    cairo_region_union_rectangle(region, &area);
}

}  // namespace

void repaint_view_whole(GtkWidget* window) {
  g_signal_connect_after(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                           gdk_window_set_invalidate_handler(gtk_widget_get_window(widget), widen_to_view);
                         }),
                         nullptr);
}

}  // namespace clv::shell
