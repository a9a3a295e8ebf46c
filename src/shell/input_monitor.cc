// The input monitor: every GDK event passes here before GTK hands it to a
// widget, so input the monitor takes never reaches a web view.
#include <gtk/gtk.h>

#include "shell/application.h"

namespace clv::shell {

namespace {

double last_swipe_dx = 0;  // main thread only: the swipe being made
// A finished swipe reports its travel in swipes: about 100 pixels make one.
constexpr double kPixelsPerSwipe = 100;

// The viewer window an event belongs to, or none.
Window* viewer_window_of(Application& app, GdkEvent* event) {
  GtkWidget* widget = gtk_get_event_widget(event);
  if (!widget) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  const char* label = top ? static_cast<const char*>(g_object_get_data(G_OBJECT(top), "clv-label")) : nullptr;
  return label ? app.window(label) : nullptr;
}

// Where the pointer is in the window (keys carry no position of their own).
void pointer_in(GtkWidget* window, double& x, double& y) {
  GdkWindow* w = gtk_widget_get_window(window);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(w));
  gdouble px = 0, py = 0;
  gdk_window_get_device_position_double(w, gdk_seat_get_pointer(seat), &px, &py, nullptr);
  x = px;
  y = py;
}

// The event's position in the toplevel window's coordinates.
void position_in(GtkWidget* window, GdkEvent* event, double& x, double& y) {
  gdouble ex = 0, ey = 0;
  gdk_event_get_coords(event, &ex, &ey);
  GdkWindow* from = gdk_event_get_window(event);
  GdkWindow* to = gtk_widget_get_window(window);
  while (from && from != to) {
    gint dx = 0, dy = 0;
    gdk_window_get_position(from, &dx, &dy);
    ex += dx;
    ey += dy;
    from = gdk_window_get_parent(from);
  }
  x = ex;
  y = ey;
}

// A point of the toplevel window in its web view's coordinates: the window
// holds the menu bar above the view, and the page counts from the view's top.
void into_view(const Window& w, double& x, double& y) {
  gint dx = 0, dy = 0;
  if (!gtk_widget_translate_coordinates(w.widget(), GTK_WIDGET(w.view()), 0, 0, &dx, &dy)) return;
  x += dx;
  y += dy;
}

bool to_window_input(Window& w, GdkEvent* event, InputEvent& in) {
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
      in.kind = event->type == GDK_KEY_PRESS ? InputEvent::KeyDown : InputEvent::KeyUp;
      in.keycode = event->key.hardware_keycode;
      in.ctrl = event->key.state & GDK_CONTROL_MASK;
      in.alt = event->key.state & GDK_MOD1_MASK;
      pointer_in(w.widget(), in.x, in.y);
      return true;
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      in.kind = event->type == GDK_BUTTON_PRESS ? InputEvent::ButtonDown : InputEvent::ButtonUp;
      in.button = event->button.button;
      position_in(w.widget(), event, in.x, in.y);
      return true;
    case GDK_MOTION_NOTIFY:
      in.kind = InputEvent::Motion;
      position_in(w.widget(), event, in.x, in.y);
      return true;
    case GDK_FOCUS_CHANGE:
      if (event->focus_change.in) return false;
      in.kind = InputEvent::FocusOut;
      return true;
    case GDK_TOUCHPAD_SWIPE:
      if (event->touchpad_swipe.phase == GDK_TOUCHPAD_GESTURE_PHASE_BEGIN) last_swipe_dx = 0;
      last_swipe_dx += event->touchpad_swipe.dx;
      if (event->touchpad_swipe.phase != GDK_TOUCHPAD_GESTURE_PHASE_END) return false;
      in.kind = InputEvent::Swipe;
      in.swipe_dx = last_swipe_dx / kPixelsPerSwipe;
      pointer_in(w.widget(), in.x, in.y);
      return true;
    default:
      return false;
  }
}

bool to_input(Application& app, GdkEvent* event, InputEvent& in) {
  Window* w = viewer_window_of(app, event);
  if (!w || !to_window_input(*w, event, in)) return false;
  in.label = w->label();
  into_view(*w, in.x, in.y);
  return true;
}

}  // namespace

void dispatch_gdk_event(GdkEvent* event, void* data) {
  auto& app = *static_cast<Application*>(data);
  InputEvent in;
  if (app.input_monitor_) {
    // Double and triple clicks of a side button are extra events after the
    // presses the monitor already saw.
    if ((event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) && event->button.button >= 8 &&
        viewer_window_of(app, event)) {
      return;
    }
    if (to_input(app, event, in) && app.input_monitor_(in)) return;
  }
  gtk_main_do_event(event);
}

void Application::set_input_monitor(std::function<bool(const InputEvent&)> monitor) {
  input_monitor_ = std::move(monitor);
  gdk_event_handler_set(reinterpret_cast<GdkEventFunc>(dispatch_gdk_event), this, nullptr);
}

}  // namespace clv::shell
