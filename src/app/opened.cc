/*
 * Turns URLs handed over by the desktop into document texts and queues them per window under the
 * Opened state's mutex, where take_opened fetches them. Texts with no open window wait in the
 * common queue. A destroyed window's untaken texts return to that queue.
 */
#include "app/opened.h"

#include "app/state.h"
#include "base/file_url.h"
#include "windows/focus.h"
#include "windows/window_commands.h"
#include "windows/window_sets.h"

namespace clv::app {

namespace {

constexpr std::string_view kFileScheme = "file";
constexpr std::string_view kOwnScheme = "calvora";

}  // namespace

std::vector<std::string> opened_paths(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (const auto& url : urls) {
    auto scheme = base::url_scheme(url);
    if (!scheme) continue;
    if (*scheme == kFileScheme) {
      if (auto path = base::local_file_path(url)) out.push_back(std::move(*path));
    } else if (*scheme == kOwnScheme) {
      out.push_back(*scheme + url.substr(scheme->size()));
    }
  }
  return out;
}

std::optional<std::string> target_window(ipc::WindowOps& windows) {
  std::string focused = windows::last_focused();
  // The remembered focus may name a window that has since closed, so it is used only while that
  // window is still open.
  if (!focused.empty() && windows.is_open(focused)) return focused;
  // Patient slot n yields a pair of labels. The first slot with either window open wins, its first
  // label before its second.
  for (int n = 0; n < windows::kMaxPatients; ++n) {
    auto [first, second] = windows::window_labels(static_cast<std::uint32_t>(n));
    if (windows.is_open(first)) return first;
    if (windows.is_open(second)) return second;
  }
  return std::nullopt;
}

void on_opened(ipc::Host& host, const std::vector<std::string>& urls) {
  auto texts = opened_paths(urls);
  if (texts.empty()) return;
  auto* opened = host.states().get<Opened>();
  if (!opened) return;
  ipc::WindowOps* windows = host.windows();
  auto target = windows ? target_window(*windows) : std::nullopt;
  {
    std::lock_guard lock(opened->mu);
    // Texts queue under the target's label when there is one, else in the common queue that the
    // next take_opened call drains.
    auto& queue = target ? opened->by_window[*target] : opened->waiting;
    queue.insert(queue.end(), texts.begin(), texts.end());
  }
  // With no target, nothing is raised or notified; the texts wait until some page asks for them.
  if (!target) return;
  (void)windows->unminimize(*target);
  (void)windows->focus(*target);
  host.emit_to(*target, "clv-opened", ipc::Json(nullptr));
}

void release_opened(ipc::Host& host, const std::string& label) {
  auto* opened = host.states().get<Opened>();
  if (!opened) return;
  std::lock_guard lock(opened->mu);
  auto it = opened->by_window.find(label);
  if (it == opened->by_window.end()) return;
  opened->waiting.insert(opened->waiting.end(), it->second.begin(), it->second.end());
  opened->by_window.erase(it);
}

}  // namespace clv::app
