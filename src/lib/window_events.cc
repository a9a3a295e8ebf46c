/*
 * Emits a clv-link bye to every window, its pair being patient_number of the destroyed window's
 * label.
 */
#include "lib/window_events.h"

#include "lib/window_sets.h"

namespace clv::app {

void on_window_destroyed(ipc::Host& host, const std::string& label) {
  std::uint32_t set = patient_number(label);
  host.emit("clv-link", ipc::Json{{"from", "app"}, {"pair", set}, {"message", {{"type", "bye"}}}});
}

}  // namespace clv::app
