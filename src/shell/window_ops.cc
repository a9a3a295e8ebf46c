// Window operations for the commands, on GTK. GDK reports monitor geometry in
// logical pixels; positions are handed out in physical pixels (logical times
// the scale), as the commands expect.
#include <gtk/gtk.h>

#include "shell/application.h"

namespace clv::shell {

namespace {

// Converts a GDK monitor to the commands' record: only the origin is multiplied by the integer
// scale, so a monitor at logical x=1280 with scale 2 is reported at x=2560; a monitor with no
// model gets an empty name.
ipc::Monitor record_of(GdkMonitor* m) {
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return ipc::Monitor{model ? model : "", g.x * scale, g.y * scale, static_cast<double>(scale)};
}

// The failure every window command below returns when `label` names no window.
Status no_window(const std::string& label) { return fail("window not found: " + label); }

}  // namespace

// Starts from a copy of the main window's spec, so a new window keeps all of its settings except
// label, title and focus-on-map; only success or the creation error comes back.
Status Application::build_window(const ipc::WindowSettings& settings) {
  WindowSpec spec = main_spec_;
  spec.label = settings.label;
  spec.title = settings.title;
  spec.focus_on_map = settings.focused;
  auto w = create_window(spec);
  if (!w) return w.error();
  return done();
}

// An unknown label gives an empty list, the same as a display with no monitors; otherwise it lists
// every monitor of the display the window is on.
std::vector<ipc::Monitor> Application::monitors(const std::string& label) {
  Window* w = window(label);
  if (!w) return {};
  GdkDisplay* display = gtk_widget_get_display(w->widget());
  std::vector<ipc::Monitor> out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(record_of(m));
  return out;
}

// Needs the window's GdkWindow, so a window that has not been realized yet has no current monitor.
std::optional<ipc::Monitor> Application::current_monitor(const std::string& label) {
  Window* w = window(label);
  GdkWindow* gdk = w ? gtk_widget_get_window(w->widget()) : nullptr;
  if (!gdk) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(w->widget()), gdk);
  if (!m) return std::nullopt;
  return record_of(m);
}

// GTK reports logical pixels; for example, logical (100, 50) at scale 2 comes out as (200, 100).
std::optional<std::pair<int, int>> Application::outer_position(const std::string& label) {
  Window* w = window(label);
  if (!w) return std::nullopt;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w->widget()), &x, &y);
  int scale = gtk_widget_get_scale_factor(w->widget());
  return std::pair{x * scale, y * scale};
}

std::optional<double> Application::scale_factor(const std::string& label) {
  Window* w = window(label);
  if (!w) return std::nullopt;
  return static_cast<double>(gtk_widget_get_scale_factor(w->widget()));
}

// The coordinates are truncated toward zero (10.7 becomes 10) and passed to GTK unscaled.
Status Application::move(const std::string& label, double x, double y) {
  Window* w = window(label);
  if (!w) return no_window(label);
  gtk_window_move(GTK_WINDOW(w->widget()), static_cast<int>(x), static_cast<int>(y));
  return done();
}

Status Application::maximize(const std::string& label) {
  Window* w = window(label);
  if (!w) return no_window(label);
  gtk_window_maximize(GTK_WINDOW(w->widget()));
  return done();
}

Status Application::unminimize(const std::string& label) {
  Window* w = window(label);
  if (!w) return no_window(label);
  gtk_window_deiconify(GTK_WINDOW(w->widget()));
  return done();
}

// gtk_window_present also shows and raises the window, not only focuses it.
Status Application::focus(const std::string& label) {
  Window* w = window(label);
  if (!w) return no_window(label);
  gtk_window_present(GTK_WINDOW(w->widget()));
  return done();
}

}  // namespace clv::shell
