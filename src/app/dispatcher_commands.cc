/*
 * Two sync commands work on state shared across windows. One drains queued opened documents; the
 * other grants the update prompt once per run.
 */
#include "app/dispatcher_commands.h"

#include <atomic>

#include "ipc/args.h"
#include "app/state.h"

namespace clv::app {

namespace {

// Set once per run, by the first prompt question from the window "main".
std::atomic<bool> update_prompt_asked{false};

}  // namespace

CommandResult take_opened(ipc::Call& call) {
  auto* opened = call.host->states().get<Opened>();
  if (!opened) return fail("state not managed for field `opened` on command `take_opened`. You must call `.manage()` before using this command");
  std::vector<std::string> taken;
  {
    std::lock_guard lock(opened->mu);
    // Swapping empties the common queue under the lock, so each waiting entry goes to exactly one
    // caller; this window's own queue is appended after it and dropped.
    taken.swap(opened->waiting);
    if (call.label) {
      auto mine = opened->by_window.find(*call.label);
      if (mine != opened->by_window.end()) {
        taken.insert(taken.end(), mine->second.begin(), mine->second.end());
        opened->by_window.erase(mine);
      }
    }
  }
  return ipc::Json(taken);
}

CommandResult update_start_prompt(ipc::Call& call) {
  auto label = ipc::calling_window_label(call);
  if (!label) return label.error();
  if (*label != "main") return ipc::Json(false);
  // exchange returns the previous value, so the first question from main gets true and every later
  // one gets false.
  return ipc::Json(!update_prompt_asked.exchange(true));
}

}  // namespace clv::app
