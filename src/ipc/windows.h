// The window operations that commands ask of the application, on the main
// thread. The desktop shell does them with real windows; tests stand a
// record of windows in their place.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ipc/result.h"

namespace clv::ipc {

struct Monitor {
  std::string name;
  int x = 0;           // top-left corner, physical pixels
  int y = 0;
  double scale = 1.0;  // physical pixels per logical point
};

struct WindowSettings {
  std::string label;
  std::string title;
  // false: the window manager is asked not to focus the window when it appears.
  bool focused = true;
};

// Every method runs on the main thread.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  // The configured main window's title; none when no window is configured.
  virtual std::optional<std::string> configured_title() = 0;
  // Builds a viewer window from the configured main window with this label and title.
  virtual Status build_window(const WindowSettings& settings) = 0;
  virtual bool is_open(const std::string& label) = 0;
  virtual std::vector<Monitor> monitors(const std::string& label) = 0;
  virtual std::optional<Monitor> current_monitor(const std::string& label) = 0;
  // The window frame's top-left corner in physical pixels.
  virtual std::optional<std::pair<int, int>> outer_position(const std::string& label) = 0;
  virtual std::optional<double> scale_factor(const std::string& label) = 0;
  // Moves the window to a position in logical points.
  virtual Status move(const std::string& label, double x, double y) = 0;
  virtual Status maximize(const std::string& label) = 0;
  virtual Status unminimize(const std::string& label) = 0;
  virtual Status focus(const std::string& label) = 0;
};

}  // namespace clv::ipc
