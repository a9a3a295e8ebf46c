// The compiled-in application configuration: identity, the main window, the
// updater's settings and the permissions of the viewer windows. Built once at
// start, on a thread of its own, and never changed.
#pragma once

#include <string_view>

#include "ipc/call.h"

namespace clv::app {

struct AppConfig {
  ipc::Json conf;          // calvora.conf.json
  ipc::Json capabilities;  // capabilities.json
};

// Parses the embedded configuration files; throws when they are malformed.
AppConfig build_config();

std::string_view embedded_conf_json();
std::string_view embedded_capabilities_json();

}  // namespace clv::app
