// What happens when a viewer window is gone.
#pragma once

#include <string>

#include "ipc/call.h"

namespace clv::windows {

// Releases what the window's set kept and tells every window that it closed.
void on_window_destroyed(ipc::Host& host, const std::string& label);

}  // namespace clv::windows
