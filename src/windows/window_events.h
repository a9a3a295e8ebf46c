// What happens when a viewer window is gone.
#pragma once

#include <string>

#include "ipc/call.h"

namespace clv::windows {

// Releases what the back end holds for the window's page: the set's cached
// gateway images, the received images its windows took (but a pushed image
// this window took while the set's other window stays open) and the archives
// it opened. Also when the page reloads or its web process ends.
void free_window_state(ipc::Host& host, const std::string& label);

// Releases what the window's set kept and tells every window that it closed.
void on_window_destroyed(ipc::Host& host, const std::string& label);

}  // namespace clv::windows
