#include "app/lifecycle.h"

#include <unistd.h>

#include <cstdio>

#include "base/text.h"
#include "app/process.h"

namespace clv::app {

namespace {

// An executable replaced by an update while running reads "... (deleted)".
std::string restart_target() {
  std::string path = executable_path();
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

}  // namespace

CommandResult quit_app(ipc::Call& call) {
  call.host->exit(0);
  return ipc::Json(nullptr);
}

CommandResult restart_app(ipc::Call&) {
  // Start the new instance first: if it cannot start, this one keeps running
  // and says so instead of vanishing.
  std::string exe = restart_target();
  if (exe.empty()) return fail("เริ่มโปรแกรมใหม่ไม่ได้: ไม่พบที่อยู่ของโปรแกรม");
  auto args = own_arguments();
  if (args.empty()) args.push_back(exe);
  auto child = start_process(exe, args);
  if (!child) return fail("เริ่มโปรแกรมใหม่ไม่ได้: " + child.error().text);
  std::fflush(nullptr);
  _exit(0);
}

CommandResult program_file(ipc::Call&) { return ipc::Json(base::utf8_lossy(executable_path())); }

std::string user_guide_url(const ipc::Json& config) {
  return "https://" + config.value("makerServer", std::string()) + "/calvora/guide.pdf";
}

void open_user_guide(const ipc::Json& config) {
  auto child = start_process("xdg-open", {"xdg-open", user_guide_url(config)});
  if (child) reap_in_background(*child);
}

CommandResult open_guide(ipc::Call& call) {
  open_user_guide(call.host->config());
  return ipc::Json(nullptr);
}

}  // namespace clv::app
