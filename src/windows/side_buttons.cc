#include "windows/side_buttons.h"

namespace clv::windows {

namespace {

// Hardware key codes (X11, evdev): matched by position, so a Thai layout works.
constexpr unsigned kBracketLeft = 34, kBracketRight = 35, kLeft = 113, kRight = 114;
constexpr unsigned kBrowserBack = 166, kBrowserForward = 167;

// The key-button of a key, or 0. Back is Ctrl+"[", Ctrl+Left or Alt+Left, and
// the keyboard's own back key; forward likewise. On key up the modifiers are
// not asked for: they may have been let go first.
int key_button(const shell::InputEvent& in, bool check_modifiers) {
  bool ctrl = !check_modifiers || in.ctrl;
  bool ctrl_or_alt = !check_modifiers || in.ctrl || in.alt;
  switch (in.keycode) {
    case kBracketLeft: return ctrl ? 3 : 0;
    case kBracketRight: return ctrl ? 4 : 0;
    case kLeft: return ctrl_or_alt ? 3 : 0;
    case kRight: return ctrl_or_alt ? 4 : 0;
    case kBrowserBack: return 3;
    case kBrowserForward: return 4;
    default: return 0;
  }
}

// GDK numbers the back and forward buttons 8 and 9; the page counts them 3 and 4.
int page_button(unsigned gdk_button) { return gdk_button >= 8 ? static_cast<int>(gdk_button) - 5 : 0; }

SideButtonEvent event(const char* phase, int button, const shell::InputEvent& in, bool key) {
  return SideButtonEvent{phase, button, in.x, in.y, key};
}

}  // namespace

ipc::Json SideButtonEvent::to_json() const {
  return ipc::Json{{"phase", phase}, {"button", button}, {"x", x}, {"y", y}, {"key", key}};
}

SideButtonMonitor::Outcome SideButtonMonitor::on_key_down(const shell::InputEvent& in, int button) {
  Outcome out{true, {}};
  int old = held_key_button_.exchange(button);
  if (old != 0) out.events.push_back(event("up", old, in, true));
  out.events.push_back(event("down", button, in, true));
  return out;
}

SideButtonMonitor::Outcome SideButtonMonitor::on_key_up(const shell::InputEvent& in, int button) {
  int expected = button;
  if (!held_key_button_.compare_exchange_strong(expected, 0)) return {};
  return {true, {event("up", button, in, true)}};
}

SideButtonMonitor::Outcome SideButtonMonitor::on_input(const shell::InputEvent& in) {
  switch (in.kind) {
    case shell::InputEvent::KeyDown: {
      if (!key_button(in, false)) return {};
      bool repeat = !keys_down_.insert(in.keycode).second;
      int button = key_button(in, true);
      if (!button) return {};
      if (repeat) return {true, {}};
      return on_key_down(in, button);
    }
    case shell::InputEvent::KeyUp: {
      int button = key_button(in, false);
      if (!button) return {};
      keys_down_.erase(in.keycode);
      return on_key_up(in, button);
    }
    case shell::InputEvent::ButtonDown:
    case shell::InputEvent::ButtonUp: {
      int button = page_button(in.button);
      if (button < 3) return {};
      bool down = in.kind == shell::InputEvent::ButtonDown;
      if (down) {
        held_mouse_buttons_.insert(button);
      } else {
        held_mouse_buttons_.erase(button);
      }
      return {true, {event(down ? "down" : "up", button, in, false)}};
    }
    case shell::InputEvent::Motion: {
      if (held_mouse_buttons_.empty()) return {};
      return {true, {event("move", *held_mouse_buttons_.begin(), in, false)}};
    }
    case shell::InputEvent::Swipe: {
      int button = in.swipe_dx > 0.5 ? 3 : in.swipe_dx < -0.5 ? 4 : 0;
      if (!button) return {};
      return {true, {event("swipe", button, in, false)}};
    }
    case shell::InputEvent::FocusOut: {
      // A key let go in another window never reaches this one: release it here.
      keys_down_.clear();
      int old = held_key_button_.exchange(0);
      if (!old) return {};
      return {false, {event("up", old, in, true)}};
    }
  }
  return {};
}

void emit_side_button(ipc::Host& host, const std::string& label, const SideButtonEvent& event) {
  host.emit_to(label, "clv-side-button", event.to_json());
}

}  // namespace clv::windows
