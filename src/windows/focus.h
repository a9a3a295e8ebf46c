// The label of the viewer window that last gained focus, for the run.
#pragma once

#include <string>

namespace clv::windows {

void remember_focused(const std::string& label);
// Empty until a window has gained focus.
std::string last_focused();

}  // namespace clv::windows
