// Commands that open and place viewer windows: start_windows, second_window,
// new_window and extended_desktop.
#pragma once

#include <string>
#include <vector>

#include "ipc/call.h"
#include "app/commands.h"

namespace clv::windows {

using app::CommandResult;

inline constexpr int kMaxPatients = 3;

// Main thread: the monitors the window sees, first of each position only.
std::vector<ipc::Monitor> list_monitors(ipc::WindowOps& ops, const std::string& label);
// Main thread: a new viewer window with `label`, titled for its set.
// Counts a program start with its monitor count in the usage record and
// starts the machine-tags thread.
void count_start(std::size_t monitors);

Status build_viewer_window(ipc::WindowOps& ops, const std::string& label, bool focused);
// Main thread: shows the other window of the caller's set, building and placing it when needed.
Status open_companion_window(ipc::WindowOps& ops, const std::string& caller);

rt::Task<CommandResult> start_windows(ipc::Call call);
rt::Task<CommandResult> second_window(ipc::Call call);
rt::Task<CommandResult> new_window(ipc::Call call);
rt::Task<CommandResult> extended_desktop(ipc::Call call);

// The labels of the viewer windows open now, set by set: the page asks every
// one of them before feedback leaves the computer.
CommandResult open_windows(ipc::Call& call);

}  // namespace clv::windows
