// Mouse side buttons, the back and forward keys and horizontal swipes become
// one event for the page, `clv-side-button`; the page decides what back and
// forward do. Input handled here never reaches the web view.
#pragma once

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "ipc/call.h"
#include "shell/input.h"

namespace clv::windows {

struct SideButtonEvent {
  std::string phase;  // "down", "up", "move" or "swipe"
  int button = 0;     // 3 back, 4 forward; a mouse's own number from 3 up
  double x = 0;
  double y = 0;
  bool key = false;
  ipc::Json to_json() const;
};

class SideButtonMonitor {
 public:
  // The events to send for one input, and whether the input is swallowed.
  struct Outcome {
    bool swallow = false;
    std::vector<SideButtonEvent> events;
  };
  Outcome on_input(const shell::InputEvent& input);

 private:
  Outcome on_key_down(const shell::InputEvent& input, int button);
  Outcome on_key_up(const shell::InputEvent& input, int button);

  // The key-button held down (3 or 4), or 0.
  std::atomic<int> held_key_button_{0};
  // The back and forward keys down now (main thread only): GDK marks no
  // automatic repeats, which come as presses without a release between.
  std::set<unsigned> keys_down_;
  // Mouse side buttons held down (main thread only), for drags.
  std::set<int> held_mouse_buttons_;
};

// Sends `clv-side-button` to the window with `label` only.
void emit_side_button(ipc::Host& host, const std::string& label, const SideButtonEvent& event);

}  // namespace clv::windows
