// The application menus: the framework's standard bar with the program's
// entries added, and what a chosen entry does.
#pragma once

#include <string>

#include "ipc/result.h"
#include "shell/application.h"

namespace clv::app {

// Settings… and Check for Updates… after About in the application menu, the
// two ways of opening another viewer window at the top of File, and the
// guide, feedback and agreement entries in Help; installed for every window.
Status build_app_menus(shell::Application& app);

// "guide" opens the user guide; the program's other entries go to the
// focused viewer window (else the target window) as `clv-menu` with the id.
void on_menu_event(shell::Application& app, const std::string& id);

}  // namespace clv::app
