#include "app/opened.h"

#include "app/state.h"
#include "base/text.h"
#include "windows/focus.h"
#include "windows/window_commands.h"
#include "windows/window_sets.h"

namespace clv::app {

namespace {

constexpr std::string_view kFileScheme = "file";
constexpr std::string_view kOwnScheme = "calvora";

// RFC 3986 scheme, lower-cased; none when `url` has none.
std::optional<std::string> scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool more = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && !(i > 0 && more)) return std::nullopt;
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return scheme;
}

std::optional<std::string> local_path(std::string_view url) {
  std::string_view rest = url.substr(kFileScheme.size() + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !base::ascii_iequals(host, "localhost")) return std::nullopt;
  std::string_view path = rest.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  std::string decoded = base::percent_decode(path);
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return base::utf8_lossy(decoded);
}

}  // namespace

std::vector<std::string> opened_paths(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (const auto& url : urls) {
    auto scheme = scheme_of(url);
    if (!scheme) continue;
    if (*scheme == kFileScheme) {
      if (auto path = local_path(url)) out.push_back(std::move(*path));
    } else if (*scheme == kOwnScheme) {
      out.push_back(*scheme + url.substr(scheme->size()));
    }
  }
  return out;
}

std::optional<std::string> target_window(ipc::WindowOps& windows) {
  std::string focused = windows::last_focused();
  if (!focused.empty() && windows.is_open(focused)) return focused;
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
    auto& queue = target ? opened->by_window[*target] : opened->waiting;
    queue.insert(queue.end(), texts.begin(), texts.end());
  }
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
