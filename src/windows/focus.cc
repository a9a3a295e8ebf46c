/*
 * Keeps the label last passed to remember_focused in one mutex-guarded string, so any thread may
 * set it or read back a copy.
 */
#include "windows/focus.h"

#include <mutex>

namespace clv::windows {

namespace {

std::mutex focus_mu;
std::string focused;  // guarded by focus_mu

}  // namespace

void remember_focused(const std::string& label) {
  std::lock_guard lock(focus_mu);
  focused = label;
}

std::string last_focused() {
  std::lock_guard lock(focus_mu);
  return focused;
}

}  // namespace clv::windows
