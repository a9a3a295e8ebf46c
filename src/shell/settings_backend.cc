#include "shell/settings_backend.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace clv::shell {

namespace {

bool session_bus_reachable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  // GLib's other way to the session bus: the socket in the runtime folder.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

void settings_in_memory_without_session_bus() {
  if (!session_bus_reachable()) setenv("GSETTINGS_BACKEND", "memory", 0);
}

}  // namespace clv::shell
