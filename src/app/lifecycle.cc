#include "app/lifecycle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/text.h"
#include "app/process.h"
#include "improve/store.h"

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
  improve::mark_clean_exit();
  // The new instance waits for this process to end; until then it would find
  // the single-instance name taken and hand its arguments to this one.
  int gone[2];
  if (pipe2(gone, O_CLOEXEC) != 0) gone[0] = gone[1] = -1;
  if (gone[0] >= 0) fcntl(gone[0], F_SETFD, 0);
  std::vector<std::string> env;
  if (gone[0] >= 0) env.push_back(std::string(kRestartFdVariable) + "=" + std::to_string(gone[0]));
  auto child = start_process(exe, args, env);
  if (gone[0] >= 0) close(gone[0]);
  if (!child) {
    if (gone[1] >= 0) close(gone[1]);
    improve::mark_running();
    return fail("เริ่มโปรแกรมใหม่ไม่ได้: " + child.error().text);
  }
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
