// Input as the application's input monitor sees it, before any web view.
#pragma once

#include <string>

namespace clv::shell {

struct InputEvent {
  enum Kind { KeyDown, KeyUp, ButtonDown, ButtonUp, Motion, Swipe, FocusOut } kind = KeyDown;
  std::string label;       // the viewer window it happened in
  unsigned keycode = 0;    // keys: the hardware key code, the same on every keyboard layout
  bool ctrl = false;       // keys: Control held
  bool alt = false;        // keys: Alt held
  unsigned button = 0;     // mouse: the GDK button number (1 left, 2 middle, 3 right, 8 back, 9 forward)
  double x = 0;            // in the window's web view, logical pixels from its left
  double y = 0;            // in the window's web view, logical pixels from its top
  double swipe_dx = 0;     // swipe: horizontal travel of the finished swipe (about 1 per 100 pixels; > 0 to the right)
};

}  // namespace clv::shell
