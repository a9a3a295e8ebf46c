// The plugins the application registers, and the framework's own command
// groups that every application gets.
#pragma once

#include <memory>

#include "shell/application.h"
#include "shell/capabilities.h"

namespace clv::shell {

// "fs": read_file and write_file within the permissions' path scope.
std::unique_ptr<Plugin> fs_plugin();
// "dialog": native open and save dialogs.
std::unique_ptr<Plugin> dialog_plugin();
// "clipboard-manager": write_text and write_image.
std::unique_ptr<Plugin> clipboard_plugin();
// "updater": registered so its commands exist; the application's own update
// commands do the work.
std::unique_ptr<Plugin> updater_plugin();

// Built in: "event" (emit, emit_to, listen, unlisten), "app" (identity) and
// "window" (the calling window's state).
std::unique_ptr<Plugin> event_group();
std::unique_ptr<Plugin> app_group();
std::unique_ptr<Plugin> window_group();

}  // namespace clv::shell
