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

// Never returns: the run is marked cleanly ended, a new instance is started
// and this process exits with 0 whether that start worked or not. Staying
// would leave a page that shows its restart as under way, over a folder an
// update may have replaced.
CommandResult restart_app(ipc::Call&) {
  improve::mark_clean_exit();
  std::string exe = restart_target();
  auto args = own_arguments();
  if (args.empty()) args.push_back(exe);
  // The new instance waits for this process to end; until then it would find
  // the single-instance name taken and hand its arguments to this one.
  int gone[2];
  if (pipe2(gone, O_CLOEXEC) != 0) gone[0] = gone[1] = -1;
  if (gone[0] >= 0) fcntl(gone[0], F_SETFD, 0);
  std::vector<std::string> env;
  if (gone[0] >= 0) env.push_back(std::string(kRestartFdVariable) + "=" + std::to_string(gone[0]));
  auto child = exe.empty() ? Result<pid_t>(fail("the program's path is unknown")) : start_process(exe, args, env);
  if (!child) std::fprintf(stderr, "calvora: the new instance could not be started: %s\n", child.error().text.c_str());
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
