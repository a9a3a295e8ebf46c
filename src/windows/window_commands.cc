/*
 * Runs the window commands: each one resolves the calling window's label, then does its choosing
 * and building as a single job on the main thread through the window operations. start_windows
 * acts once per run, and only for "main". It records the start, and when two or more distinct
 * monitors are seen it maximizes "main" and opens the set's companion. The companion goes
 * maximized onto another monitor when one is found, and otherwise just beside the caller.
 * new_window takes the lowest set with neither window open, and open_windows lists every window
 * that exists. The only shared state is the windows_started flag.
 */
#include "windows/window_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "improve/counters.h"
#include "improve/machine_tags.h"
#include "ipc/args.h"
#include "ipc/on_main.h"
#include "windows/window_sets.h"

namespace clv::windows {

namespace {

// Offsets of a placed window, in logical points.
constexpr double kOtherMonitorInset = 40;
// Both offsets are added to a position already converted to logical points, so they are the same
// visible distance on any display scale.
constexpr double kBesideCaller = 48;

// Set by the first start_windows from "main", for the whole run.
std::atomic<bool> windows_started{false};

// The caller's outer position is in physical pixels; dividing it by the scale factor gives logical
// points for move. For example, (1920, 100) at scale 2 becomes (1008, 98). Nothing moves when the
// position or scale is unknown or the scale is not positive, so there is no division by zero.
void place_beside(ipc::WindowOps& ops, const std::string& caller, const std::string& label) {
  auto pos = ops.outer_position(caller);
  auto scale = ops.scale_factor(caller);
  if (!pos || !scale || *scale <= 0) return;
  (void)ops.move(label, pos->first / *scale + kBesideCaller, pos->second / *scale + kBesideCaller);
}

// Every window command runs its choosing and building as one job on the main
// thread, so two requests can never pick the same set or label.
template <class F>
rt::Task<CommandResult> on_windows(ipc::Call call, F body) {
  // A call whose window label cannot be found fails here, before any hop to the main thread.
  auto label = ipc::calling_window_label(call);
  if (!label) co_return label.error();
  ipc::Host* host = call.host;
  // The host pointer, a copy of the caller label and the body are captured by value, because the
  // job runs later on the main thread after this frame has suspended.
  co_return co_await ipc::on_main(*host, [host, caller = *label, body]() -> CommandResult {
    ipc::WindowOps* ops = host->windows();
    if (!ops) return fail("windows are not available here");
    return body(*ops, caller);
  });
}

// Turns a plain status into a command answer: JSON null on success, otherwise the status's error.
CommandResult null_or(const Status& s) {
  if (!s) return s.error();
  return ipc::Json(nullptr);
}

}  // namespace

// Monitors are told apart only by origin, and the first one seen at an origin is kept. For
// example, origins (0,0), (0,0) and (1920,0) give two monitors. The extended-desktop checks depend
// on this count.
std::vector<ipc::Monitor> list_monitors(ipc::WindowOps& ops, const std::string& label) {
  std::vector<ipc::Monitor> kept;
  for (auto& m : ops.monitors(label)) {
    bool seen = false;
    for (const auto& k : kept) seen = seen || (k.x == m.x && k.y == m.y);
    if (!seen) kept.push_back(m);
  }
  return kept;
}

void count_start(std::size_t monitors) {
  improve::count_usage("start");
  // The monitor count is clamped into 1..3, so 0 records "displays.1" and 5 records "displays.3".
  improve::count_usage(fmt::format("displays.{}", std::clamp<std::size_t>(monitors, 1, 3)));
  improve::start_machine_tags();
}

Status build_viewer_window(ipc::WindowOps& ops, const std::string& label, bool focused) {
  auto title = ops.configured_title();
  if (!title) return fail("no window settings");
  // Set 0 keeps the configured title unchanged; set n appends n + 1 in brackets. Both "p2" and
  // "p2-second" therefore show 3.
  std::uint32_t n = patient_number(label);
  ipc::WindowSettings settings{label, n == 0 ? *title : fmt::format("{} (คนไข้อีกคน {})", *title, n + 1), focused};
  return ops.build_window(settings);
}

Status open_companion_window(ipc::WindowOps& ops, const std::string& caller) {
  // A caller that is neither window of its set still maps to set 0 here, and then gets "main" as
  // its target.
  auto [first, second] = window_labels(patient_number(caller));
  const std::string& target = caller == first ? second : first;
  // An existing companion is unminimized, with that result ignored, and then focused; only the
  // focus status is returned.
  if (ops.is_open(target)) {
    (void)ops.unminimize(target);
    return ops.focus(target);
  }
  // The companion comes up beside the user's work without taking their next key.
  auto built = build_viewer_window(ops, target, false);
  if (!built) return built;
  auto here = ops.current_monitor(caller);
  if (here) {
    // The first monitor whose origin differs from the caller's gets the companion. For example,
    // x=3840, scale 2 puts it at logical (1960, 40) before maximizing.
    for (const auto& m : list_monitors(ops, caller)) {
      if (m.x == here->x && m.y == here->y) continue;
      (void)ops.move(target, m.x / m.scale + kOtherMonitorInset, m.y / m.scale + kOtherMonitorInset);
      (void)ops.maximize(target);
      return done();
    }
  }
  place_beside(ops, caller, target);
  return done();
}

rt::Task<CommandResult> start_windows(ipc::Call call) {
  return on_windows(std::move(call), [](ipc::WindowOps& ops, const std::string& caller) -> CommandResult {
    // Because of the ||, a caller other than "main" never sets the flag. Only the first call from
    // "main" goes past this line; every later call answers null.
    if (caller != "main" || windows_started.exchange(true)) return ipc::Json(nullptr);
    count_start(list_monitors(ops, caller).size());
    // With fewer than two distinct monitor origins, the start is recorded but no companion opens.
    if (list_monitors(ops, caller).size() < 2) return ipc::Json(nullptr);
    (void)ops.maximize(caller);
    return null_or(open_companion_window(ops, caller));
  });
}

rt::Task<CommandResult> second_window(ipc::Call call) {
  return on_windows(std::move(call), [](ipc::WindowOps& ops, const std::string& caller) -> CommandResult {
    return null_or(open_companion_window(ops, caller));
  });
}

rt::Task<CommandResult> new_window(ipc::Call call) {
  return on_windows(std::move(call), [](ipc::WindowOps& ops, const std::string& caller) -> CommandResult {
    // Sets 0 to kMaxPatients - 1 are tried in order, set 0 included. When "main" and "second" are
    // both closed, "main" itself is rebuilt.
    for (std::uint32_t n = 0; n < kMaxPatients; ++n) {
      auto [first, second] = window_labels(n);
      if (ops.is_open(first) || ops.is_open(second)) continue;
      auto built = build_viewer_window(ops, first, true);
      if (!built) return built.error();
      place_beside(ops, caller, first);
      return null_or(ops.focus(first));
    }
    // The failure is reached only when every set has at least one window open; the message carries
    // kMaxPatients.
    return fail(fmt::format("เปิดได้ไม่เกิน {} คนไข้พร้อมกัน: ปิดหน้าต่างที่อ่านเสร็จแล้วก่อน", kMaxPatients));
  });
}

rt::Task<CommandResult> extended_desktop(ipc::Call call) {
  return on_windows(std::move(call), [](ipc::WindowOps& ops, const std::string& caller) -> CommandResult {
    // The answer is true when two or more distinct monitor origins are seen.
    return ipc::Json(list_monitors(ops, caller).size() >= 2);
  });
}

// This command runs on the calling thread rather than through on_windows, and asks the host
// directly. A null host yields an empty array. Labels come set by set, the first window of each
// set before the second.
CommandResult open_windows(ipc::Call& call) {
  ipc::Json labels = ipc::Json::array();
  for (std::uint32_t n = 0; n < kMaxPatients; ++n) {
    auto [first, second] = window_labels(n);
    for (const auto& label : {first, second})
      if (call.host && call.host->has_window(label)) labels.push_back(label);
  }
  return labels;
}

}  // namespace clv::windows
